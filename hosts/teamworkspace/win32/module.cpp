// The DLL's exports: the class object of the team workspace, unloading, and registration of the
// class, its ProgIDs and its type library, as regsvr32 calls them (scriptable_class.h).
#include "hosts/core/live_objects.h"
#include "hosts/core/win32/scriptable_class.h"
#include "hosts/teamworkspace/win32/scriptable_team_workspace.h"
#include "hosts/teamworkspace/win32/teamworkspace_idl.h"
#include "platform/frame/class_factory.h"
#include "platform/frame/module_lock.h"

namespace qv::team {
namespace {

const hostcore::ScriptableClass kScriptableClass = {
    &CLSID_TeamWorkspace,
    &LIBID_QVTeamWorkspaceLib,
    L"QVTeamWorkspace.Workspace",
    L"QVTeamWorkspace.Workspace.1",
    L"Team workspace",
    kTeamWorkspaceSource,
};

HRESULT CreateWorkspaceInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  return CreateScriptableTeamWorkspace(riid, ppv);
}

const ObjectMapEntry kWorkspaceClass = {&CLSID_TeamWorkspace, &CreateWorkspaceInstance, 0};

// The class object, made on the first request and kept while the DLL is loaded; a client's
// reference to it, and LockServer, count as locks on the DLL.
IClassFactory* WorkspaceClassObject() {
  static ClassFactory* factory = new ClassFactory(kWorkspaceClass);
  return factory;
}

}  // namespace
}  // namespace qv::team

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_TeamWorkspace)) return CLASS_E_CLASSNOTAVAILABLE;
  return qv::team::WorkspaceClassObject()->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
  return qv::hostcore::LiveHostObjects() == 0 && qv::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() {
  return qv::hostcore::InstallScriptableClass(qv::team::kScriptableClass,
                                              qv::hostcore::RegistrationScope::kMachine, true);
}

STDAPI DllUnregisterServer() {
  return qv::hostcore::InstallScriptableClass(qv::team::kScriptableClass,
                                              qv::hostcore::RegistrationScope::kMachine, false);
}

// regsvr32 /n /i:user registers for the current user; any other command line is refused.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  return qv::hostcore::InstallScriptableClassFor(qv::team::kScriptableClass, bInstall, pszCmdLine);
}
