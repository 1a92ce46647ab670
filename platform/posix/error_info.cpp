// The per-thread error-information slot (one for the process: slot/thread_error_slot.h) and the
// error-information object.
//
// The rules are Windows' own: setting releases the held object and holds the new one; taking
// hands the reference to the caller and empties the slot; an empty slot answers S_FALSE and null.
#include <atomic>
#include <new>

#include "platform/com/com.h"
#include "platform/com/testing_hooks.h"
#include "platform/posix/slot/thread_error_slot.h"

namespace {

// One error-information object: a GUID, a source, a description, a help file and context.
class ErrorInfoObject final : public IErrorInfo, public ICreateErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IErrorInfo)) {
      *ppv = static_cast<IErrorInfo*>(this);
    } else if (IsEqualIID(riid, IID_ICreateErrorInfo)) {
      *ppv = static_cast<ICreateErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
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

 private:
  ~ErrorInfoObject() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }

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

  std::atomic<ULONG> refs_{1};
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
  auto* obj = new (std::nothrow) ErrorInfoObject();
  *pperrinfo = obj;
  return obj != nullptr ? S_OK : E_OUTOFMEMORY;
}

extern "C" HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit) { return S_OK; }
extern "C" void CoUninitialize() {}
