/*
 * Writes and removes the registry entries through which COM finds a script class, and locates the
 * module and type library that serve it. InstallScriptableClass turns the scope into a registry
 * root and prefix, which every key write and delete below goes through. Registration stops at its
 * first failure and is then rolled back by the removal path, whereas removal carries on past
 * failures. The module's own path links the parts: it is stored as the in-process server,
 * registered as the type library and loaded again for type information.
 */
#include "hosts/core/win32/scriptable_class.h"

#include <olectl.h>

#include <string>
#include <utility>

#include "hosts/core/host_failure.h"
#include "platform/com/owners.h"

// oleaut32 exports these (Windows Vista and later); the toolchain's headers do not declare them.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath,
                                                 OLECHAR* szHelpDir);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum,
                                                   WORD wMinorVerNum, LCID lcid, SYSKIND syskind);

namespace qv::hostcore {
namespace {

// The braced form takes 38 characters and a terminator, 39 in all, so the buffer of 40 holds any
// GUID.
std::wstring GuidText(REFGUID guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Where registration writes: the machine's classes or the current user's.
struct ClassesRoot {
  // Register and Unregister also compare this with HKEY_CURRENT_USER to choose the per-user type
  // library call, so keys and library stay in one scope.
  HKEY root;
  // Joined directly in front of each key, so it is either empty or ends in a backslash.
  const wchar_t* prefix;
};

ClassesRoot RootOf(RegistrationScope scope) {
  return scope == RegistrationScope::kCurrentUser
             ? ClassesRoot{HKEY_CURRENT_USER, L"Software\\Classes\\"}
             : ClassesRoot{HKEY_CLASSES_ROOT, L""};
}

// Creates the key if it is missing and writes one string value; a null name writes the key's
// default value.
HRESULT SetKeyValue(const ClassesRoot& classes, const std::wstring& key, const wchar_t* name,
                    const std::wstring& value) {
  HKEY hKey = nullptr;
  LONG rc = RegCreateKeyExW(classes.root, (classes.prefix + key).c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hKey, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  // The size is in bytes and counts the terminator: "Apartment" is (9 + 1) * 2 = 20 bytes.
  rc = RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(hKey);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteKeyTree(const ClassesRoot& classes, const std::wstring& key) {
  const std::wstring path = classes.prefix + key;
  LONG rc = RegDeleteTreeW(classes.root, path.c_str());
  // The key itself goes in a second step, tried even if the first call found nothing. A key that
  // is already gone counts as success, so removal can be repeated.
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) rc = RegDeleteKeyW(classes.root, path.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

// Returns at the first failed write and leaves the earlier keys in place; the caller does the
// undoing.
HRESULT Register(const ScriptableClass& scriptable, const ClassesRoot& classes) {
  const std::wstring path = ThisModulePath();
  const std::wstring clsid = GuidText(*scriptable.clsid);
  const std::wstring classKey = L"CLSID\\" + clsid;
  const std::wstring progId = scriptable.progId;
  const std::wstring versionedProgId = scriptable.versionedProgId;
  const std::pair<std::wstring, std::pair<const wchar_t*, std::wstring>> kValues[] = {
      {classKey, {nullptr, scriptable.className}},
      {classKey + L"\\InprocServer32", {nullptr, path}},
      {classKey + L"\\InprocServer32", {L"ThreadingModel", L"Apartment"}},
      {classKey + L"\\ProgID", {nullptr, versionedProgId}},
      {classKey + L"\\VersionIndependentProgID", {nullptr, progId}},
      {classKey + L"\\TypeLib", {nullptr, GuidText(*scriptable.libid)}},
      {versionedProgId, {nullptr, scriptable.className}},
      {versionedProgId + L"\\CLSID", {nullptr, clsid}},
      {progId, {nullptr, scriptable.className}},
      {progId + L"\\CLSID", {nullptr, clsid}},
      {progId + L"\\CurVer", {nullptr, versionedProgId}},
  };
  for (const auto& [key, value] : kValues) {
    HRESULT hr = SetKeyValue(classes, key, value.first, value.second);
    if (FAILED(hr)) return hr;
  }
  ComPtr<ITypeLib> spLib;
  // REGKIND_NONE only loads the library, leaving its registration to the call for the chosen scope
  // below.
  HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, spLib.Receive());
  if (SUCCEEDED(hr)) {
    OLECHAR* pszPath = const_cast<OLECHAR*>(path.c_str());
    hr = classes.root == HKEY_CURRENT_USER ? RegisterTypeLibForUser(spLib.Get(), pszPath, nullptr)
                                           : RegisterTypeLib(spLib.Get(), pszPath, nullptr);
  }
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

// Tries every key and the type library whatever fails on the way, and returns the last failure it
// met.
HRESULT Unregister(const ScriptableClass& scriptable, const ClassesRoot& classes) {
  HRESULT hr = S_OK;
  for (const std::wstring& key :
       {L"CLSID\\" + GuidText(*scriptable.clsid), std::wstring(scriptable.versionedProgId),
        std::wstring(scriptable.progId)}) {
    HRESULT hrKey = DeleteKeyTree(classes, key);
    if (FAILED(hrKey)) hr = hrKey;
  }
  HRESULT hrLib =
      classes.root == HKEY_CURRENT_USER
          ? UnRegisterTypeLibForUser(*scriptable.libid, 1, 0, LOCALE_NEUTRAL, SYS_WIN64)
          : UnRegisterTypeLib(*scriptable.libid, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
  // A type library that is not registered is no failure; Wine answers E_INVALIDARG for it.
  if (FAILED(hrLib) && hrLib != TYPE_E_REGISTRYACCESS && hrLib != TYPE_E_LIBNOTREGISTERED &&
      hrLib != E_INVALIDARG) {
    hr = hrLib;
  }
  return hr;
}

}  // namespace

HRESULT InstallScriptableClass(const ScriptableClass& scriptable, RegistrationScope scope,
                               bool install) noexcept {
  try {
    const ClassesRoot classes = RootOf(scope);
    if (!install) return Unregister(scriptable, classes);
    HRESULT hr = Register(scriptable, classes);
    // The result of the rollback is dropped so that the caller sees why registration failed. The
    // keys are deleted whole, so entries of an earlier registration under the same names go too.
    if (FAILED(hr)) Unregister(scriptable, classes);
    return hr;
  } catch (...) {
    return HostFailureToResult(scriptable.host);
  }
}

HRESULT InstallScriptableClassFor(const ScriptableClass& scriptable, BOOL bInstall,
                                  LPCWSTR pszCmdLine) noexcept {
  if (pszCmdLine == nullptr || _wcsicmp(pszCmdLine, L"user") != 0) return E_INVALIDARG;
  return InstallScriptableClass(scriptable, RegistrationScope::kCurrentUser, bInstall != FALSE);
}

HMODULE ThisModule() noexcept {
  HMODULE module = nullptr;
  // An address inside this code picks out the module containing it, not the program that loaded
  // it. The reference count is unchanged, so the handle must not be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

HostText ThisModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(ThisModule(), path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) Refuse(HRESULT_FROM_WIN32(GetLastError()), OLESTR("The DLL has no path."));
    // A truncated path returns the full buffer size, so only a smaller length means it fitted.
    // Otherwise the buffer doubles: 260, 520, 1040 and so on.
    if (length < path.size()) return HostText(path.data(), length);
    path.resize(path.size() * 2);
  }
}

HRESULT LoadModuleTypeInfo(REFIID iid, ComPtr<ITypeInfo>* spTypeInfo) {
  ComPtr<ITypeLib> spLib;
  // Loads from the module's file, not through the registry, so the class need not be registered
  // for this to work.
  HRESULT hr = LoadTypeLibEx(ThisModulePath().c_str(), REGKIND_NONE, spLib.Receive());
  if (FAILED(hr)) return hr;
  return spLib->GetTypeInfoOfGuid(iid, spTypeInfo->Receive());
}

}  // namespace qv::hostcore
