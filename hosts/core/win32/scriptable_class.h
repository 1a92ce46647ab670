// A host's creatable class for scripts, served by a DLL of its own: the module the code is in,
// and registration of the class, its ProgIDs and the DLL's type library as regsvr32 asks for it.
// DllRegisterServer registers for the machine (HKEY_CLASSES_ROOT); DllInstall with the command
// line "user" (regsvr32 /n /i:user) for the current user only (HKEY_CURRENT_USER\Software\Classes),
// which needs no elevation.
//
// ScriptableWorkspaceOf is the scriptable side such a class shares: its interface map and the
// IDispatch of its own dual interface, served from the DLL's type library.
#pragma once

#include <utility>

#include "hosts/core/host_failure.h"
#include "hosts/core/host_text.h"
#include "hosts/core/host_workspace.h"
#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"

namespace qv::hostcore {

struct ScriptableClass {
  const CLSID* clsid;
  const GUID* libid;  // the type library the DLL carries as resource TYPELIB 1, version 1.0
  const wchar_t* progId;           // "QVSampleWorkspace.Workspace"
  const wchar_t* versionedProgId;  // "QVSampleWorkspace.Workspace.1"
  const wchar_t* className;        // "Reference workspace"
  const OLECHAR* host;             // the source of the host's refusals
};

enum class RegistrationScope { kMachine, kCurrentUser };

// Registers the class in `scope` (a failed registration is undone), or with !install removes
// what registration wrote. Never raises.
HRESULT InstallScriptableClass(const ScriptableClass& scriptable, RegistrationScope scope,
                               bool install) noexcept;

// DllInstall's contract: the command line "user" (any case) installs or removes for the current
// user; any other is refused with E_INVALIDARG.
HRESULT InstallScriptableClassFor(const ScriptableClass& scriptable, BOOL bInstall,
                                  LPCWSTR pszCmdLine) noexcept;

// The DLL (or program) this code is linked into, and its full path.
HMODULE ThisModule() noexcept;
HostText ThisModulePath();

// The type information of the interface `iid` in the type library of this DLL (resource
// TYPELIB 1); the failure of loading the library or of finding the interface in it. Raises
// HostFailure when the DLL's path cannot be found.
HRESULT LoadModuleTypeInfo(REFIID iid, ComPtr<ITypeInfo>* spTypeInfo);

// A host workspace class Workspace (a HostWorkspace) that scripts create: it also implements the
// dual interface I, whose identifier is *Iid, and every late-bound call on it goes through the
// type information of I it was made with. IUnknown answers with the first entry, the workspace
// interface, as for every host workspace; IDispatch with I. The properties every host's I has
// (CurrentUser, Identifier) are served here; the class derived from it implements the rest of
// I's members and is made by CreateScriptableWorkspace.
template <class Workspace, class I, const IID* Iid>
class ScriptableWorkspaceOf : public Workspace, public I {
 public:
  static const InterfaceMapEntry<ScriptableWorkspaceOf>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<ScriptableWorkspaceOf> kMap[] = {
        {&IID_IHostWorkspace, &InterfaceOf<ScriptableWorkspaceOf, IHostWorkspace>},
        {Iid, &InterfaceOf<ScriptableWorkspaceOf, I>},
        {&IID_IDispatch, &InterfaceOf<ScriptableWorkspaceOf, I>},
        {&IID_ISupportErrorInfo, &InterfaceOf<ScriptableWorkspaceOf, ISupportErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG STDMETHODCALLTYPE AddRef() override = 0;
  ULONG STDMETHODCALLTYPE Release() override = 0;

  // Late-bound calls on either interface are those of I.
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
    return spTypeInfo_->Invoke(static_cast<I*>(this), dispIdMember, wFlags, pDispParams,
                               pVarResult, pExcepInfo, puArgErr);
  }

  HRESULT STDMETHODCALLTYPE get_CurrentUser(BSTR* pbstrUser) override {
    return Workspace::GetCurrentUser(pbstrUser);
  }
  HRESULT STDMETHODCALLTYPE put_CurrentUser(BSTR bstrUser) override {
    return Guard([&] {
      this->SetCurrentUser(HostText(bstrUser, SysStringLen(bstrUser)));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Identifier(BSTR* pbstrIdentifier) override {
    return Workspace::GetIdentifier(pbstrIdentifier);
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, *Iid) ? S_OK : Workspace::InterfaceSupportsErrorInfo(riid);
  }

  static const IID& ScriptIid() noexcept { return *Iid; }

 protected:
  explicit ScriptableWorkspaceOf(ComPtr<ITypeInfo> spTypeInfo)
      : spTypeInfo_(std::move(spTypeInfo)) {}
  ~ScriptableWorkspaceOf() override = default;

  // Runs an automation method's body: what it raises becomes the method's HRESULT and the
  // thread's error information, the host named as the source of its own refusals.
  template <typename Action>
  HRESULT Guard(Action action) noexcept {
    try {
      return action();
    } catch (...) {
      return HostFailureToResult(this->HostName());
    }
  }

 private:
  ComPtr<ITypeInfo> spTypeInfo_;
};

// A new object of class T (a ScriptableWorkspaceOf), without a database, queried for riid.
// E_OUTOFMEMORY, the failure of loading the type library, or that of the query; *ppv is null on
// failure. `host` is the source of the host's refusals.
template <class T>
HRESULT CreateScriptableWorkspace(const HostText& host, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  try {
    ComPtr<ITypeInfo> spTypeInfo;
    HRESULT hr = LoadModuleTypeInfo(T::ScriptIid(), &spTypeInfo);
    if (FAILED(hr)) return hr;
    ComPtr<IHostWorkspace> spObject =
        ComPtr<IHostWorkspace>::Copy(new ComObject<T>(std::move(spTypeInfo)));
    return spObject->QueryInterface(riid, ppv);
  } catch (...) {
    return HostFailureToResult(host);
  }
}

}  // namespace qv::hostcore
