// The object frame of the component's classes: the single-threaded object root, the interface
// map, plain and aggregated objects, and their creation.
//
// A class T of the component derives, in this order, from ObjectRoot, CoClass<T, &CLSID_T>,
// SupportErrorInfoFor<&IID_own> and DispatchImpl<own dual interface>, and declares
//
//   static constexpr bool kAggregatable;          // may be created inside an aggregate
//   static const InterfaceMapEntry<T>* InterfaceMap() noexcept;   // ends with {nullptr, nullptr}
//   HRESULT FinalConstruct() noexcept;            // optional: the fallible part of construction
//
// T leaves IUnknown to the frame: ComObject<T> counts its own references, ContainedObject<T>
// hands every call to the outer object of its aggregate.
#pragma once

#include <new>

#include "platform/com/com.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/module/module_lock.h"

namespace qv {

// One interface a class answers: its identifier and how to reach it from the object.
template <class T>
struct InterfaceMapEntry {
  const IID* iid;
  IUnknown* (*cast)(T* object) noexcept;
};

// The interface I of an object of class T, for an interface map.
template <class T, class I>
IUnknown* InterfaceOf(T* object) noexcept {
  return static_cast<I*>(object);
}

// The root of every object: a reference count that is not interlocked (all calls on one object
// come from the thread of its apartment) and a lock on the module for the object's whole life,
// so that the library stays loaded while any object exists.
class ObjectRoot {
 public:
  ObjectRoot(const ObjectRoot&) = delete;
  ObjectRoot& operator=(const ObjectRoot&) = delete;

  // The construction step that can fail; a class hides it with its own.
  HRESULT FinalConstruct() noexcept { return S_OK; }

  ULONG InternalAddRef() noexcept { return ++refs_; }
  ULONG InternalRelease() noexcept { return --refs_; }

  // Looks riid up in the class's interface map: IUnknown is the map's first interface. The
  // interface found is counted through itself (so an aggregated object counts on its outer
  // object). E_POINTER for a null ppv; E_NOINTERFACE, with *ppv null, for any other interface.
  template <class T>
  static HRESULT QueryInterfaceOf(T* object, REFIID riid, void** ppv) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const InterfaceMapEntry<T>* map = T::InterfaceMap();
    const InterfaceMapEntry<T>* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
      found = map;
    } else {
      for (const InterfaceMapEntry<T>* entry = map; entry->iid != nullptr; ++entry) {
        if (IsEqualIID(riid, *entry->iid)) {
          found = entry;
          break;
        }
      }
    }
    if (found == nullptr || found->iid == nullptr) return E_NOINTERFACE;
    IUnknown* punk = found->cast(object);
    punk->AddRef();
    *ppv = punk;
    return S_OK;
  }

 protected:
  ObjectRoot() noexcept { LockModule(); }
  ~ObjectRoot() { UnlockModule(); }

 private:
  ULONG refs_ = 0;
};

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

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    return ObjectRoot::QueryInterfaceOf<T>(this, riid, ppv);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return this->InternalAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG refs = this->InternalRelease();
    if (refs == 0) delete this;
    return refs;
  }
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
      return ObjectRoot::QueryInterfaceOf<T>(&contained_, riid, ppv);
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
