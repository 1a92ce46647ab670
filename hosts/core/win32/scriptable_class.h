// A host's creatable class for scripts, served by a DLL of its own: the module the code is in,
// and registration of the class, its ProgIDs and the DLL's type library as regsvr32 asks for it.
// DllRegisterServer registers for the machine (HKEY_CLASSES_ROOT); DllInstall with the command
// line "user" (regsvr32 /n /i:user) for the current user only (HKEY_CURRENT_USER\Software\Classes),
// which needs no elevation.
#pragma once

#include "hosts/core/host_text.h"
#include "platform/com/com.h"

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

}  // namespace qv::hostcore
