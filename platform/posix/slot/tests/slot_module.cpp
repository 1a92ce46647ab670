// A shared object with a private copy of the COM layer, as the component's library has: only
// the functions below are exported (slot_module.map).
#include "platform/com/com.h"
#include "platform/com/owners.h"

// Leaves an error-information object with this description on the calling thread.
extern "C" HRESULT SlotModulePublish(const OLECHAR* description) {
  qv::ComPtr<ICreateErrorInfo> spCreate;
  HRESULT hr = CreateErrorInfo(spCreate.Receive());
  if (FAILED(hr)) return hr;
  spCreate->SetDescription(const_cast<OLECHAR*>(description));
  qv::ComPtr<IErrorInfo> spInfo;
  hr = spCreate.As(IID_IErrorInfo, &spInfo);
  if (FAILED(hr)) return hr;
  return SetErrorInfo(0, spInfo.Get());
}

// Takes the calling thread's error information and hands back its description (null for none).
extern "C" BSTR SlotModuleTakeDescription() {
  qv::ComPtr<IErrorInfo> spInfo;
  if (GetErrorInfo(0, spInfo.Receive()) != S_OK) return nullptr;
  BSTR text = nullptr;
  spInfo->GetDescription(&text);
  return text;
}

// An automation string of cch characters made by the module's copy of the layer.
extern "C" BSTR SlotModuleAllocate(UINT cch) { return SysAllocStringLen(nullptr, cch); }

// Frees an automation string with the module's copy of the layer.
extern "C" void SlotModuleFree(BSTR text) { SysFreeString(text); }
