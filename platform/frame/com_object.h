// The object frame every COM object stands on: the object root, the interface map, plain,
// aggregated and scope-owned objects, and their creation.
//
// A class T derives from an object root and from the interfaces it implements, and declares
//
//   static const InterfaceMapEntry<T>* InterfaceMap() noexcept;   // ends with {nullptr, nullptr}
//
// or, for an object that passes every interface its map does not name to an inner object (the
// outer object of an aggregate), ends with DelegatingEnd<T, &T::member>(). A class that watches
// its queries hides QueryInterfaceOf with its own, which calls the root's.
//
// A creatable class of a module also derives, in this order, from ObjectRoot,
// CoClass<T, &CLSID_T>, SupportErrorInfoFor<&IID_own> and DispatchImpl<own dual interface>, and
// declares
//
//   static constexpr bool kAggregatable;          // may be created inside an aggregate
//   HRESULT FinalConstruct() noexcept;            // optional: the fallible part of construction
//
// T leaves IUnknown to the frame: ComObject<T> counts its own references and is destroyed with
// the last one, ContainedObject<T> hands every call to the outer object of its aggregate, and
// StackObject<T> counts without ever destroying itself, for objects a scope owns (test fakes).
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/module_lock.h"

namespace qv {

// One interface a class answers: its identifier and how to reach it from the object. On the
// map's last entry (iid null) only, delegate, when set, answers every interface the map does not
// name.
template <class T>
struct InterfaceMapEntry {
  const IID* iid;
  IUnknown* (*cast)(T* object) noexcept;
  HRESULT (*delegate)(T* object, REFIID riid, void** ppv) noexcept = nullptr;
};

// The interface I of an object of class T, for an interface map.
template <class T, class I>
IUnknown* InterfaceOf(T* object) noexcept {
  return static_cast<I*>(object);
}

// Hands a query to the object's inner unknown, object->*Inner; E_NOINTERFACE while there is none.
// The inner object counts the reference it gives out (on its outer object, when aggregated).
template <class T, IUnknown* T::*Inner>
HRESULT DelegateToInner(T* object, REFIID riid, void** ppv) noexcept {
  IUnknown* inner = object->*Inner;
  if (inner == nullptr) return E_NOINTERFACE;
  const HRESULT hr = inner->QueryInterface(riid, ppv);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

// The last entry of a map whose unnamed interfaces go to the inner unknown object->*Inner.
template <class T, IUnknown* T::*Inner>
constexpr InterfaceMapEntry<T> DelegatingEnd() noexcept {
  return {nullptr, nullptr, &DelegateToInner<T, Inner>};
}

// A reference count that is not interlocked: every call on the object comes from the thread of
// its apartment.
class ApartmentCount {
 public:
  ULONG Increment() noexcept { return ++value_; }
  ULONG Decrement() noexcept { return --value_; }
  ULONG Value() const noexcept { return value_; }

 private:
  ULONG value_ = 0;
};

// An interlocked reference count, for objects that any thread may hold (error information).
class SharedCount {
 public:
  ULONG Increment() noexcept { return value_.fetch_add(1) + 1; }
  ULONG Decrement() noexcept { return value_.fetch_sub(1) - 1; }
  ULONG Value() const noexcept { return value_.load(); }

 private:
  std::atomic<ULONG> value_{0};
};

// An object that holds its module loaded for its whole life (module_lock.h).
struct HoldsModule {
  static void Acquire() noexcept { LockModule(); }
  static void Drop() noexcept { UnlockModule(); }
};

// An object that does not count toward its module's lock: one that belongs to no module (the
// platform's own objects) or whose life a scope decides (test fakes).
struct HoldsNoModule {
  static void Acquire() noexcept {}
  static void Drop() noexcept {}
};

// The root of every object: its reference count and its hold on the module.
template <class Count, class ModuleHold>
class ObjectRootEx {
 public:
  ObjectRootEx(const ObjectRootEx&) = delete;
  ObjectRootEx& operator=(const ObjectRootEx&) = delete;

  // The construction step that can fail; a class hides it with its own.
  HRESULT FinalConstruct() noexcept { return S_OK; }

  ULONG InternalAddRef() noexcept { return refs_.Increment(); }
  ULONG InternalRelease() noexcept { return refs_.Decrement(); }
  // The references held now; for tests that prove every one they handed out came back.
  ULONG InternalRefCount() const noexcept { return refs_.Value(); }

  // Looks riid up in the class's interface map: IUnknown is the map's first interface. The
  // interface found is counted through itself (so an aggregated object counts on its outer
  // object). E_POINTER for a null ppv; for any other interface the map's delegate when it has
  // one, else E_NOINTERFACE; *ppv is null on every failure. The map may be a base class's: a
  // family of fakes shares one.
  template <class T>
  static HRESULT QueryInterfaceOf(T* object, REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const auto* entry = T::InterfaceMap();
    if (IsEqualIID(riid, IID_IUnknown)) {
      if (entry->iid == nullptr) return E_NOINTERFACE;
    } else {
      while (entry->iid != nullptr && !IsEqualIID(riid, *entry->iid)) ++entry;
      if (entry->iid == nullptr) {
        return entry->delegate != nullptr ? entry->delegate(object, riid, ppv) : E_NOINTERFACE;
      }
    }
    IUnknown* punk = entry->cast(object);
    punk->AddRef();
    *ppv = punk;
    return S_OK;
  }

 protected:
  ObjectRootEx() noexcept { ModuleHold::Acquire(); }
  ~ObjectRootEx() { ModuleHold::Drop(); }

 private:
  Count refs_;
};

// The root of a module's creatable classes and of the objects they hand out.
using ObjectRoot = ObjectRootEx<ApartmentCount, HoldsModule>;

// The root of an object any thread may hold and no module counts.
using SharedObjectRoot = ObjectRootEx<SharedCount, HoldsNoModule>;

// The root of an object a scope owns: a test fake, counted so that a test can tell how many
// references are left.
using ScopedObjectRoot = ObjectRootEx<ApartmentCount, HoldsNoModule>;

// The class-object side of class T: its identifier and its creation, as the object map and the
// class factory use them.
template <class T, const CLSID* Clsid>
class CoClass {
 public:
  static const CLSID& ClassId() noexcept { return *Clsid; }
  static HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept;
};

// ISupportErrorInfo for a class whose own interface is *Iid: S_OK for it, S_FALSE for any other.
template <const IID* Iid>
class SupportErrorInfoFor : public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, *Iid) ? S_OK : S_FALSE;
  }
};

// An object of class T that stands alone: it counts its own references and is destroyed with
// the last one.
template <class T>
class ComObject final : public T {
 public:
  ComObject() noexcept = default;
  // Hands its arguments to T's constructor (the frame's own creation never passes any).
  template <class First, class... Rest>
  explicit ComObject(First&& first, Rest&&... rest)
      : T(std::forward<First>(first), std::forward<Rest>(rest)...) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return T::QueryInterfaceOf(static_cast<T*>(this), riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG refs = this->InternalRelease();
    if (refs == 0) delete this;
    return refs;
  }
};

// An object of class T that a scope owns: it starts with the owner's one reference, counts the
// others, and is destroyed with its scope, never by Release. Refs() is the count, so that a test
// can prove every reference it handed out came back.
template <class T>
class StackObject final : public T {
 public:
  template <class... Args>
  explicit StackObject(Args&&... args) : T(std::forward<Args>(args)...) {
    this->InternalAddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return T::QueryInterfaceOf(static_cast<T*>(this), riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return this->InternalRelease(); }

  ULONG Refs() const noexcept { return this->InternalRefCount(); }
};

// The inner part of an aggregated object: every IUnknown call on its interfaces goes to the
// outer object, as aggregation requires.
template <class T>
class ContainedObject final : public T {
 public:
  explicit ContainedObject(IUnknown* pUnkOuter) noexcept : pUnkOuter_(pUnkOuter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return pUnkOuter_->QueryInterface(riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return pUnkOuter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return pUnkOuter_->Release(); }

 private:
  // Not counted: the outer object owns this one, not the other way round.
  IUnknown* pUnkOuter_;
};

// An object of class T inside an aggregate: this is its own (non-delegating) IUnknown, which
// only the outer object holds; its other interfaces are those of the contained part.
template <class T>
class AggregatedObject final : public IUnknown {
 public:
  explicit AggregatedObject(IUnknown* pUnkOuter) noexcept : contained_(pUnkOuter) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown)) {
      return T::QueryInterfaceOf(static_cast<T*>(&contained_), riid, ppv);
    }
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return contained_.InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG refs = contained_.InternalRelease();
    if (refs == 0) delete this;
    return refs;
  }

  T& Object() noexcept { return contained_; }

 private:
  ContainedObject<T> contained_;
};

namespace com_object_detail {

// Runs the fallible construction and the interface query with one reference held, so that a
// failure of either destroys the object and a success leaves exactly the caller's reference.
template <class Object, class T>
HRESULT FinishCreation(Object* object, T& part, REFIID riid, void** ppv) noexcept {
  object->AddRef();
  HRESULT hr = part.FinalConstruct();
  if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace com_object_detail

// Creates a new object of class T and queries it for riid into *ppv.
//
// With an outer object the class must be aggregatable (CLASS_E_NOAGGREGATION otherwise) and
// riid must be IUnknown, as aggregation requires (CLASS_E_NOAGGREGATION otherwise); the caller
// then receives the inner IUnknown. E_POINTER for a null ppv, E_OUTOFMEMORY when the object
// cannot be allocated; any failure of FinalConstruct or of the query destroys the half-made
// object. *ppv is null on every failure.
template <class T>
HRESULT CreateComInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) {
    if (!T::kAggregatable || !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    if (!testing::AllocationMayProceed()) return E_OUTOFMEMORY;
    auto* object = new (std::nothrow) AggregatedObject<T>(pUnkOuter);
    if (object == nullptr) return E_OUTOFMEMORY;
    return com_object_detail::FinishCreation(object, object->Object(), riid, ppv);
  }
  if (!testing::AllocationMayProceed()) return E_OUTOFMEMORY;
  auto* object = new (std::nothrow) ComObject<T>();
  if (object == nullptr) return E_OUTOFMEMORY;
  return com_object_detail::FinishCreation(object, static_cast<T&>(*object), riid, ppv);
}

template <class T, const CLSID* Clsid>
HRESULT CoClass<T, Clsid>::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
  return CreateComInstance<T>(pUnkOuter, riid, ppv);
}

}  // namespace qv
