// The DLL's exports: the class object of the reference workspace, unloading, and registration of
// the class, its ProgIDs and its type library, as regsvr32 calls them: DllRegisterServer for the
// machine (HKEY_CLASSES_ROOT), DllInstall with the command line "user" (regsvr32 /n /i:user) for
// the current user only (HKEY_CURRENT_USER\Software\Classes), which needs no elevation.
#include <string>
#include <utility>

#include <olectl.h>

#include "hosts/core/host_text.h"
#include "hosts/core/live_objects.h"
#include "hosts/sampleworkspace/win32/sampleworkspace_idl.h"
#include "hosts/sampleworkspace/win32/scriptable_workspace.h"
#include "platform/frame/class_factory.h"
#include "platform/frame/module_lock.h"

// oleaut32 exports these (Windows Vista and later); the toolchain's headers do not declare them.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath,
                                                 OLECHAR* szHelpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum,
                                                   WORD wMinorVerNum, LCID lcid, SYSKIND syskind);

namespace qv::sample {

using hostcore::HostFailureToResult;
namespace {

constexpr const wchar_t* kProgId = L"QVSampleWorkspace.Workspace";
constexpr const wchar_t* kVersionedProgId = L"QVSampleWorkspace.Workspace.1";
constexpr const wchar_t* kClassName = L"Reference workspace";

HRESULT CreateWorkspaceInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  return CreateScriptableWorkspace(riid, ppv);
}

const ObjectMapEntry kWorkspaceClass = {&CLSID_Workspace, &CreateWorkspaceInstance, 0};

// The class object, made on the first request and kept while the DLL is loaded; a client's
// reference to it, and LockServer, count as locks on the DLL.
IClassFactory* WorkspaceClassObject() {
  static ClassFactory* factory = new ClassFactory(kWorkspaceClass);
  return factory;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Where registration writes: the machine's classes or the current user's.
struct ClassesRoot {
  HKEY root;
  const wchar_t* prefix;
};
const ClassesRoot kMachineClasses{HKEY_CLASSES_ROOT, L""};
const ClassesRoot kUserClasses{HKEY_CURRENT_USER, L"Software\\Classes\\"};

HRESULT SetKeyValue(const ClassesRoot& classes, const std::wstring& key, const wchar_t* name,
                    const std::wstring& value) {
  HKEY hKey = nullptr;
  LONG rc = RegCreateKeyExW(classes.root, (classes.prefix + key).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hKey, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(hKey);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteKeyTree(const ClassesRoot& classes, const std::wstring& key) {
  const std::wstring path = classes.prefix + key;
  LONG rc = RegDeleteTreeW(classes.root, path.c_str());
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) rc = RegDeleteKeyW(classes.root, path.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT Register(const ClassesRoot& classes) {
  const std::wstring path = ThisModulePath();
  const std::wstring classKey = L"CLSID\\" + GuidText(CLSID_Workspace);
  const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> kValues[] = {
      {classKey, {nullptr, kClassName}},
      {classKey + L"\\InprocServer32", {nullptr, path}},
      {classKey + L"\\InprocServer32", {L"ThreadingModel", L"Apartment"}},
      {classKey + L"\\ProgID", {nullptr, kVersionedProgId}},
      {classKey + L"\\VersionIndependentProgID", {nullptr, kProgId}},
      {classKey + L"\\TypeLib", {nullptr, GuidText(LIBID_QVSampleWorkspaceLib)}},
      {kVersionedProgId, {nullptr, kClassName}},
      {std::wstring(kVersionedProgId) + L"\\CLSID", {nullptr, GuidText(CLSID_Workspace)}},
      {kProgId, {nullptr, kClassName}},
      {std::wstring(kProgId) + L"\\CLSID", {nullptr, GuidText(CLSID_Workspace)}},
      {std::wstring(kProgId) + L"\\CurVer", {nullptr, kVersionedProgId}},
  };
  for (const auto& [key, value] : kValues) {
    HRESULT hr = SetKeyValue(classes, key, value.first, value.second);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITypeLib> spLib;
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, spLib.Receive());
  if (SUCCEEDED(hr)) {
    OLECHAR* pszPath = const_cast<OLECHAR*>(path.c_str());
    hr = classes.root == HKEY_CURRENT_USER ? RegisterTypeLibForUser(spLib.Get(), pszPath, nullptr)
                                           : RegisterTypeLib(spLib.Get(), pszPath, nullptr);
  }
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT Unregister(const ClassesRoot& classes) {
  HRESULT hr = S_OK;
  for (const std::wstring& key : {L"CLSID\\" + GuidText(CLSID_Workspace),
                                  std::wstring(kVersionedProgId), std::wstring(kProgId)}) {
    HRESULT hrKey = DeleteKeyTree(classes, key);
    if (FAILED(hrKey)) hr = hrKey;
  }
  HRESULT hrLib =
      classes.root == HKEY_CURRENT_USER
          ? UnRegisterTypeLibForUser(LIBID_QVSampleWorkspaceLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64)
          : UnRegisterTypeLib(LIBID_QVSampleWorkspaceLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
  // A type library that is not registered is no failure; Wine answers E_INVALIDARG for it.
  if (FAILED(hrLib) && hrLib != TYPE_E_REGISTRYACCESS && hrLib != TYPE_E_LIBNOTREGISTERED &&
      hrLib != E_INVALIDARG) {
    hr = hrLib;
  }
  return hr;
}

// Registration as one call: a failed registration is undone.
HRESULT Install(const ClassesRoot& classes, bool install) noexcept {
  try {
    if (!install) return Unregister(classes);
    HRESULT hr = Register(classes);
    if (FAILED(hr)) Unregister(classes);
    return hr;
  } catch (...) {
    return HostFailureToResult(kSampleWorkspaceSource);
  }
}

}  // namespace
}  // namespace qv::sample

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, CLSID_Workspace)) return CLASS_E_CLASSNOTAVAILABLE;
  return qv::sample::WorkspaceClassObject()->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
  return qv::hostcore::LiveHostObjects() == 0 && qv::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer() { return qv::sample::Install(qv::sample::kMachineClasses, true); }

STDAPI DllUnregisterServer() { return qv::sample::Install(qv::sample::kMachineClasses, false); }

// regsvr32 /n /i:user registers for the current user; any other command line is refused.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  if (pszCmdLine == nullptr || _wcsicmp(pszCmdLine, L"user") != 0) return E_INVALIDARG;
  return qv::sample::Install(qv::sample::kUserClasses, bInstall != FALSE);
}
