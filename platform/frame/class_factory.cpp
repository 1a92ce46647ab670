/*
 * Passes creation on to the map entry and ties the factory's reference count to the module lock.
 */
#include "platform/frame/class_factory.h"

#include "platform/frame/module_lock.h"

namespace qv {

HRESULT ClassFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
    return E_NOINTERFACE;
  }
  *ppv = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ClassFactory::AddRef() {
  ULONG refs = refs_.fetch_add(1) + 1;
  // A single lock covers the clients together: it is taken as the count goes from 1 to 2, and
  // Release drops it on the way back to 1.
  if (refs == 2) LockModule();
  return refs;
}

ULONG ClassFactory::Release() {
  ULONG refs = refs_.fetch_sub(1) - 1;
  if (refs == 1) UnlockModule();
  if (refs == 0) delete this;
  return refs;
}

HRESULT ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  return entry_.createInstance(pUnkOuter, riid, ppvObject);
}

HRESULT ClassFactory::LockServer(BOOL fLock) { return LockModuleServer(fLock != FALSE); }

}  // namespace qv
