// The per-thread error-information slot (one for the process: slot/thread_error_slot.h) and the
// error-information object.
//
// The rules are Windows' own: setting releases the held object and holds the new one; taking
// hands the reference to the caller and empties the slot; an empty slot answers S_FALSE and null.
#include <new>

#include "platform/com/com.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/com_object.h"
#include "platform/posix/slot/thread_error_slot.h"

namespace {

// One error-information object: a GUID, a source, a description, a help file and context. Any
// thread may hold it (it travels in the error slot), and no module counts it.
class ErrorInfoObject : public qv::SharedObjectRoot, public IErrorInfo, public ICreateErrorInfo {
 public:
  // IErrorInfo (also the IUnknown face), then ICreateErrorInfo.
  static const qv::InterfaceMapEntry<ErrorInfoObject>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<ErrorInfoObject> kMap[] = {
        {&IID_IErrorInfo, &qv::InterfaceOf<ErrorInfoObject, IErrorInfo>},
        {&IID_ICreateErrorInfo, &qv::InterfaceOf<ErrorInfoObject, ICreateErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override { return CopyOut(source_, p); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override { return CopyOut(description_, p); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override { return CopyOut(helpFile_, p); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override {
    if (p == nullptr) return E_INVALIDARG;
    *p = helpContext_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
    guid_ = rguid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR sz) override { return Store(&source_, sz); }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR sz) override {
    return Store(&description_, sz);
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR sz) override { return Store(&helpFile_, sz); }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dw) override {
    helpContext_ = dw;
    return S_OK;
  }

 protected:
  ErrorInfoObject() noexcept = default;
  ~ErrorInfoObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

 private:
  static HRESULT CopyOut(BSTR value, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (value == nullptr) return S_OK;
    *out = SysAllocStringLen(value, SysStringLen(value));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  static HRESULT Store(BSTR* field, LPOLESTR sz) {
    BSTR fresh = nullptr;
    if (sz != nullptr) {
      fresh = SysAllocString(sz);
      if (fresh == nullptr) return E_OUTOFMEMORY;
    }
    SysFreeString(*field);
    *field = fresh;
    return S_OK;
  }

  GUID guid_{};
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

}  // namespace

extern "C" HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
  if (dwReserved != 0) return E_INVALIDARG;
  if (perrinfo != nullptr) perrinfo->AddRef();
  IErrorInfo** slot = QvThreadErrorSlot();
  IErrorInfo* old = *slot;
  *slot = perrinfo;
  if (old != nullptr) old->Release();
  return S_OK;
}

extern "C" HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  if (dwReserved != 0) {
    *pperrinfo = nullptr;
    return E_INVALIDARG;
  }
  IErrorInfo** slot = QvThreadErrorSlot();
  *pperrinfo = *slot;
  *slot = nullptr;
  return *pperrinfo != nullptr ? S_OK : S_FALSE;
}

extern "C" HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (pperrinfo == nullptr) return E_INVALIDARG;
  if (!qv::testing::AllocationMayProceed()) {
    *pperrinfo = nullptr;
    return E_OUTOFMEMORY;
  }
  auto* obj = new (std::nothrow) qv::ComObject<ErrorInfoObject>();
  *pperrinfo = obj;
  if (obj == nullptr) return E_OUTOFMEMORY;
  obj->AddRef();
  return S_OK;
}

extern "C" HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) { return S_OK; }
extern "C" void CoUninitialize() {}
