#include "hosts/sampleworkspace/win32/scriptable_workspace.h"

#include "hosts/core/win32/scriptable_class.h"
#include "hosts/sampleworkspace/win32/sampleworkspace_idl.h"

namespace qv::sample {

using hostcore::HostFailureToResult;
using hostcore::HostText;
using hostcore::Refuse;
using hostcore::ThisModulePath;
namespace {

template <typename Action>
HRESULT Guard(Action action) noexcept {
  try {
    return action();
  } catch (...) {
    return HostFailureToResult(kSampleWorkspaceSource);
  }
}

HRESULT LoadScriptTypeInfo(ComPtr<ITypeInfo>* spTypeInfo) {
  ComPtr<ITypeLib> spLib;
  HRESULT hr = LoadTypeLibEx(ThisModulePath().c_str(), REGKIND_NONE, spLib.Receive());
  if (FAILED(hr)) return hr;
  return spLib->GetTypeInfoOfGuid(IID_IQVSampleWorkspace, spTypeInfo->Receive());
}

class ScriptableWorkspace : public SampleWorkspace, public IQVSampleWorkspace {
 public:
  explicit ScriptableWorkspace(ComPtr<ITypeInfo> spTypeInfo) : spTypeInfo_(std::move(spTypeInfo)) {}

  // IUnknown answers with the first entry, the workspace interface, as for every host workspace;
  // late binding goes to the scriptable interface.
  static const InterfaceMapEntry<ScriptableWorkspace>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<ScriptableWorkspace> kMap[] = {
        {&IID_IHostWorkspace, &InterfaceOf<ScriptableWorkspace, IHostWorkspace>},
        {&IID_IQVSampleWorkspace, &InterfaceOf<ScriptableWorkspace, IQVSampleWorkspace>},
        {&IID_IDispatch, &InterfaceOf<ScriptableWorkspace, IQVSampleWorkspace>},
        {&IID_ISupportErrorInfo, &InterfaceOf<ScriptableWorkspace, ISupportErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG STDMETHODCALLTYPE AddRef() override = 0;
  ULONG STDMETHODCALLTYPE Release() override = 0;

  // Late-bound calls on either interface are those of IQVSampleWorkspace.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_INVALIDARG;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    *ppTInfo = ComPtr<ITypeInfo>::Copy(spTypeInfo_.Get()).Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(spTypeInfo_.Get(), rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return spTypeInfo_->Invoke(static_cast<IQVSampleWorkspace*>(this), dispIdMember, wFlags,
                               pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  HRESULT STDMETHODCALLTYPE Open(BSTR Path, VARIANT_BOOL Create) override {
    return Guard([&] {
      OpenDatabase(HostText(Path, SysStringLen(Path)),
                   Create != VARIANT_FALSE ? OpenMode::kCreateIfMissing : OpenMode::kOpenExisting);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_CurrentUser(BSTR* pbstrUser) override {
    return SampleWorkspace::GetCurrentUser(pbstrUser);
  }
  HRESULT STDMETHODCALLTYPE put_CurrentUser(BSTR bstrUser) override {
    return Guard([&] {
      SetCurrentUser(HostText(bstrUser, SysStringLen(bstrUser)));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Identifier(BSTR* pbstrIdentifier) override {
    return SampleWorkspace::GetIdentifier(pbstrIdentifier);
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, IID_IQVSampleWorkspace) ? S_OK
                                                    : SampleWorkspace::InterfaceSupportsErrorInfo(riid);
  }

 protected:
  ~ScriptableWorkspace() override = default;

 private:
  ComPtr<ITypeInfo> spTypeInfo_;
};

}  // namespace

HRESULT CreateScriptableWorkspace(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<ITypeInfo> spTypeInfo;
  HRESULT hr = LoadScriptTypeInfo(&spTypeInfo);
  if (FAILED(hr)) return hr;
  return Guard([&] {
    ComPtr<IQVSampleWorkspace> spObject = ComPtr<IQVSampleWorkspace>::Copy(
        new ComObject<ScriptableWorkspace>(std::move(spTypeInfo)));
    return spObject->QueryInterface(riid, ppv);
  });
}

}  // namespace qv::sample
