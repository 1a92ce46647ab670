// IDispatch through the component's type library, as the automation runtime provides it.
#include "platform/com/type_info.h"

#include <windows.h>
#include <oleauto.h>

#include "platform/com/module_file.h"

namespace qv::plat {
namespace {

// The registered library first, as automation clients find it; the module's own TYPELIB 1
// when it is not registered (before registration, or in a process that loaded the file
// directly).
HRESULT LoadTypeLibrary(const TypeLibDesc& library, ITypeLib** pptlib) {
  HRESULT hr = LoadRegTypeLib(*library.libid, library.majorVersion, library.minorVersion,
                              LOCALE_NEUTRAL, pptlib);
  if (SUCCEEDED(hr)) return hr;
  Bstr bstrModule;
  HRESULT hrPath = GetModuleFilePath(&bstrModule);
  // Without a module path the registry lookup's error is returned, as the more telling one.
  if (FAILED(hrPath)) return hr;
  // REGKIND_NONE loads the library without registering it.
  return LoadTypeLibEx(bstrModule.Get(), REGKIND_NONE, pptlib);
}

}  // namespace

DispatchServer::~DispatchServer() {
  // Drops the cache's own reference; callers of GetTypeInfo hold separate ones.
  if (typeInfo_ != nullptr) typeInfo_->Release();
}

HRESULT DispatchServer::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT DispatchServer::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  // The type library is loaded on first use only; a failure caches nothing, so the next call tries
  // again.
  if (typeInfo_ == nullptr) {
    ITypeLib* ptlib = nullptr;
    HRESULT hr = LoadTypeLibrary(library_, &ptlib);
    if (FAILED(hr)) return hr;
    hr = ptlib->GetTypeInfoOfGuid(*iface_.iid, &typeInfo_);
    // The library can be released at once because a type info keeps its containing library alive.
    ptlib->Release();
    if (FAILED(hr)) return hr;
  }
  // One reference stays with the cache and this one goes to the caller, which is why GetIDsOfNames
  // and Invoke release theirs.
  typeInfo_->AddRef();
  *ppTInfo = typeInfo_;
  return S_OK;
}

HRESULT DispatchServer::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                      DISPID* rgDispId) {
  // Automation reserves this parameter and requires IID_NULL.
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* pti = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &pti);
  if (FAILED(hr)) return hr;
  hr = pti->GetIDsOfNames(rgszNames, cNames, rgDispId);
  pti->Release();
  return hr;
}

HRESULT DispatchServer::Invoke(IDispatch* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                               WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                               EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* pti = nullptr;
  HRESULT hr = GetTypeInfo(0, lcid, &pti);
  if (FAILED(hr)) return hr;
  // Clears the thread's error object, so that one left by an earlier call is not taken for this
  // call's.
  SetErrorInfo(0, nullptr);
  // The type info turns the DISPID into a call on self, which must therefore implement the
  // interface that iface_ describes.
  hr = pti->Invoke(self, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  pti->Release();
  return hr;
}

}  // namespace qv::plat
