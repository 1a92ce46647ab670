// Owners for the resources portable code holds: counted interface references, automation
// strings, file handles and heap blocks.
//
// Every owner is move-only and releases what it holds when it is destroyed or reset. Each offers
// the same four operations: Get (borrow the value), Reset (release it, optionally taking another),
// Release (hand the raw value over to the caller, leaving the owner empty) and Receive (empty the
// owner and give a callee the place to fill as its out-parameter).
#pragma once

#include <new>
#include <utility>

#include "platform/com/com.h"

namespace qv {

// The exception the automation-string owner throws when it cannot allocate: the HRESULT of the
// failure and, when the failing call left one, its error-information object, so that whoever
// turns it back into a result can hand both to its caller.
class ComError {
 public:
  explicit ComError(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false) noexcept
      : hr_(hr), perrinfo_(perrinfo) {
    if (perrinfo_ != nullptr && fAddRef) perrinfo_->AddRef();
  }
  ComError(const ComError& other) noexcept : hr_(other.hr_), perrinfo_(other.perrinfo_) {
    if (perrinfo_ != nullptr) perrinfo_->AddRef();
  }
  ComError& operator=(const ComError& other) noexcept {
    if (this != &other) {
      if (other.perrinfo_ != nullptr) other.perrinfo_->AddRef();
      if (perrinfo_ != nullptr) perrinfo_->Release();
      hr_ = other.hr_;
      perrinfo_ = other.perrinfo_;
    }
    return *this;
  }
  ~ComError() {
    if (perrinfo_ != nullptr) perrinfo_->Release();
  }

  HRESULT Error() const noexcept { return hr_; }
  // The error-information object, with a new reference for the caller (null when none).
  IErrorInfo* ErrorInfo() const noexcept {
    if (perrinfo_ != nullptr) perrinfo_->AddRef();
    return perrinfo_;
  }

 private:
  HRESULT hr_;
  IErrorInfo* perrinfo_;
};

// The HRESULT a ComError stands for: its own when that is a failure, else E_UNEXPECTED, since an
// operation that was cut short never reports success.
inline HRESULT ResultOfComError(const ComError& error) noexcept {
  return FAILED(error.Error()) ? error.Error() : E_UNEXPECTED;
}

// The HRESULT of the exception being handled: the one place where an exception becomes an
// HRESULT, so that none leaves an automation method or an exported function. Call it only from
// inside a handler.
//   std::bad_alloc   E_OUTOFMEMORY
//   ComError         ResultOfComError
//   anything else    E_UNEXPECTED
inline HRESULT ResultOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const ComError& error) {
    return ResultOfComError(error);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// Runs body, which returns an HRESULT, and answers its result or that of the exception that
// left it.
template <typename Body>
HRESULT ReturnResultOf(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ResultOfCurrentException();
  }
}

// A counted reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller already owns.
  // NOTE: this does not AddRef; use ComPtr::Copy to share a borrowed pointer.
  explicit ComPtr(T* p) noexcept : p_(p) {}
  ComPtr(ComPtr&& other) noexcept : p_(other.Release()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  // A new owner of a borrowed pointer: its count is raised.
  static ComPtr Copy(T* p) noexcept {
    if (p != nullptr) p->AddRef();
    return ComPtr(p);
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the held reference and takes over p.
  void Reset(T* p = nullptr) noexcept {
    T* old = p_;
    p_ = p;
    if (old != nullptr) old->Release();
  }
  // Hands the held reference to the caller; the owner is empty afterwards.
  T* Release() noexcept {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  // Empties the owner and returns a place for a callee to store a new reference in.
  T** Receive() noexcept {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

  // Queries the held object for another interface into *ppv.
  template <typename U>
  HRESULT As(REFIID iid, ComPtr<U>* ppv) const noexcept {
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(iid, ppv->ReceiveVoid());
  }

 private:
  T* p_ = nullptr;
};

// The resource owners that are not counted references: one template, one traits struct a kind.
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() noexcept = default;
  explicit UniqueResource(Value v) noexcept : v_(v) {}
  UniqueResource(UniqueResource&& other) noexcept : v_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { Reset(); }

  Value Get() const noexcept { return v_; }
  bool IsValid() const noexcept { return v_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }

  void Reset(Value v = Traits::Invalid()) noexcept {
    Value old = v_;
    v_ = v;
    if (old != Traits::Invalid()) Traits::Close(old);
  }
  Value Release() noexcept {
    Value v = v_;
    v_ = Traits::Invalid();
    return v;
  }
  Value* Receive() noexcept {
    Reset();
    return &v_;
  }

 private:
  Value v_ = Traits::Invalid();
};

struct BstrTraits {
  using Value = BSTR;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept { SysFreeString(v); }
};

template <typename T>
struct HeapArrayTraits {
  using Value = T*;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept { delete[] v; }
};

// A heap block of T, allocated with new[] and freed with delete[].
template <typename T>
using HeapArray = UniqueResource<HeapArrayTraits<T>>;

// An owned automation string. Null is a valid, empty value.
class Bstr : public UniqueResource<BstrTraits> {
 public:
  Bstr() noexcept = default;
  // Takes over a BSTR the caller owns.
  // NOTE: do not pass a borrowed BSTR here expecting a copy; use Bstr::Copy.
  explicit Bstr(BSTR b) noexcept : UniqueResource(b) {}

  // A new automation string holding a copy of the text. Throws ComError(E_OUTOFMEMORY) when the
  // text is not null and cannot be allocated.
  static Bstr Copy(const OLECHAR* psz) {
    if (psz == nullptr) return Bstr();
    BSTR b = SysAllocString(psz);
    if (b == nullptr) throw ComError(E_OUTOFMEMORY);
    return Bstr(b);
  }
  static Bstr Copy(const OLECHAR* pch, UINT cch) {
    BSTR b = SysAllocStringLen(pch, cch);
    if (b == nullptr) throw ComError(E_OUTOFMEMORY);
    return Bstr(b);
  }

  UINT Length() const noexcept { return SysStringLen(Get()); }
  // The text, or an empty text for null: never null.
  const OLECHAR* Text() const noexcept {
    static const OLECHAR kEmpty[1] = {0};
    return Get() != nullptr ? Get() : kEmpty;
  }
};

}  // namespace qv
