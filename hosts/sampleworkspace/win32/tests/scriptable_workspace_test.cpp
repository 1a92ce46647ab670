// The reference workspace as scripts meet it: registered with the DLL's own exports, created by
// ProgID through COM, driven late-bound through its type library, and handed on as the
// IHostWorkspace the component asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hosts/sampleworkspace/win32/sampleworkspace_idl.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace {

using qv::Bstr;
using qv::ComPtr;

using DllFunction = HRESULT(STDAPICALLTYPE*)();

// The DLL loaded beside the test, registered for the test's duration.
class RegisteredServer {
 public:
  // A constructor cannot use the fatal ASSERT macros, which return from the function, so failures
  // here are recorded and the test goes on.
  RegisteredServer() : module_(LoadLibraryW(L"qvsampleworkspace.dll")) {
    EXPECT_NE(nullptr, module_);
    EXPECT_EQ(S_OK, Call("DllRegisterServer"));
  }
  // Unregistering has to come first, since the export it calls lives in the DLL that FreeLibrary
  // may unload.
  ~RegisteredServer() {
    EXPECT_EQ(S_OK, Call("DllUnregisterServer"));
    FreeLibrary(module_);
  }
  // Fits only exports that take no parameters; DllInstall needs its own function type. A missing
  // export comes back as a failure code, so a comparison with S_OK or S_FALSE reports it.
  HRESULT Call(const char* name) {
    auto function = reinterpret_cast<DllFunction>(
        reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return function != nullptr ? function() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }

 private:
  HMODULE module_;
};

// The process id in the folder's name keeps test programs running at the same time apart. A
// database left under this name is deleted, so the returned path names no file: one test needs a
// new workspace, the other a missing one.
std::wstring ScratchDatabase(const wchar_t* name) {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (L"qvsample-com-" + std::to_wstring(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::filesystem::remove(folder / name);
  return (folder / name).wstring();
}

// A name that is not found is recorded as a failure and yields DISPID_UNKNOWN, with which the
// caller still goes on to Invoke.
DISPID IdOf(IDispatch* pDispatch, const wchar_t* name) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  EXPECT_EQ(S_OK, pDispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)) << name;
  return id;
}

// A late-bound call as a script makes it; arguments in script order.
HRESULT Call(IDispatch* pDispatch, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
             VARIANT* result, EXCEPINFO* excep) {
  // IDispatch takes its arguments last to first: for Open with a path and true, element 0 is true
  // and element 1 the path. The copy is shallow and shares its strings with args.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // A property put must name its value argument DISPID_PROPERTYPUT, or Invoke does not recognise
  // it as the new value.
  if (flags == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  UINT argErr = 0;
  HRESULT hr = pDispatch->Invoke(IdOf(pDispatch, name), IID_NULL, LOCALE_USER_DEFAULT, flags,
                                 &params, result, excep, &argErr);
  // Call takes over the arguments and frees their strings here, once Invoke is done with them.
  // Clearing the reversed copy as well would free the same strings twice.
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
}

// The string is allocated for the caller to free; passing the result to Call hands over that duty.
VARIANT Text(const wchar_t* text) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text);
  return v;
}

VARIANT Flag(bool value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  // Automation's true is -1, not 1, so the value is chosen explicitly and not converted from bool.
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

std::wstring GetText(IDispatch* pDispatch, const wchar_t* name) {
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(S_OK, Call(pDispatch, name, DISPATCH_PROPERTYGET, {}, &result, nullptr)) << name;
  // The text is copied out before VariantClear frees the string. Any other type gives a marker
  // that no expected value matches.
  std::wstring text = V_VT(&result) == VT_BSTR ? V_BSTR(&result) : L"<not a string>";
  VariantClear(&result);
  return text;
}

class ScriptableWorkspaceTest : public ::testing::Test {
 protected:
  ScriptableWorkspaceTest() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ScriptableWorkspaceTest() override {
    // Lets go of an error object that a refused call may have left on this thread, while COM is
    // still initialized and the DLL still loaded.
    SetErrorInfo(0, nullptr);
    CoUninitialize();
  }

  // Goes the way a script's CreateObject does, from ProgID to CLSID to an in-process object, so it
  // depends on the registry entries that server_ has written.
  ComPtr<IDispatch> Create() {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(L"QVSampleWorkspace.Workspace", &clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_Workspace, clsid));
    ComPtr<IDispatch> spDispatch;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                     spDispatch.ReceiveVoid()));
    return spDispatch;
  }

  // As a member it is built before the constructor's body and destroyed after the destructor's
  // body. The DLL is therefore registered before COM starts on this thread, and unregistered and
  // freed only after CoUninitialize.
  RegisteredServer server_;
};

TEST_F(ScriptableWorkspaceTest, AScriptOpensAWorkspaceSetsTheUserAndPassesItOn) {
  ComPtr<IDispatch> spWorkspace = Create();
  ASSERT_TRUE(spWorkspace);
  // The file's stem becomes part of the identifier checked below: "sqlite:" and "script:" make 14
  // characters, and the random digits after them are left out of the comparison.
  const std::wstring path = ScratchDatabase(L"script.db");
  EXPECT_EQ(S_OK, Call(spWorkspace.Get(), L"Open", DISPATCH_METHOD, {Text(path.c_str()), Flag(true)},
                       nullptr, nullptr));
  EXPECT_EQ(S_OK, Call(spWorkspace.Get(), L"CurrentUser", DISPATCH_PROPERTYPUT, {Text(L"alice")},
                       nullptr, nullptr));
  EXPECT_EQ(L"alice", GetText(spWorkspace.Get(), L"CurrentUser"));
  // The identity kept inside the new database, not its path.
  EXPECT_EQ(L"sqlite:script:", GetText(spWorkspace.Get(), L"Identifier").substr(0, 14));

  // What the component does with pWorkspace.
  ComPtr<qv::IHostWorkspace> spWsp;
  // The same object answers for both interfaces, so the user set through IDispatch is the one the
  // command runs as and GetCurrentUser returns.
  ASSERT_EQ(S_OK, spWorkspace.As(qv::IID_IHostWorkspace, &spWsp));
  ComPtr<qv::IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp->CreateCommand(spCall.Receive()));
  Bstr service = Bstr::Copy(L"System.FileServices");
  Bstr command = Bstr::Copy(L"AddFile");
  spCall->SetFlags(0);
  spCall->SetServiceName(service.Get());
  spCall->SetCommandName(command.Get());
  ASSERT_EQ(S_OK, spCall->SetRequestText(
                      L"AddFile Filename='a.txt' LinkPath='C:\\s\\a.txt' Checksum='25287' "
                      L"IsLinked='0'\rYWJj"));
  ASSERT_EQ(S_OK, spCall->Execute(0));
  BSTR response = nullptr;
  ASSERT_EQ(S_OK, spCall->GetResponseText(&response));
  Bstr owned(response);
  // The response to AddFile is the new file's OID, which is 1 in a new database.
  EXPECT_EQ(std::wstring(L"1"), std::wstring(owned.Text()));
  BSTR user = nullptr;
  ASSERT_EQ(S_OK, spWsp->GetCurrentUser(&user));
  Bstr ownedUser(user);
  EXPECT_EQ(std::wstring(L"alice"), std::wstring(ownedUser.Text()));
}

TEST_F(ScriptableWorkspaceTest, RefusalsReachTheScriptAsExceptions) {
  ComPtr<IDispatch> spWorkspace = Create();
  ASSERT_TRUE(spWorkspace);
  const std::wstring missing = ScratchDatabase(L"missing.db");

  // Invoke itself returns DISP_E_EXCEPTION for a refusal; the host's own result, message and
  // source travel in this structure. Leaving out the second argument of Open also shows that
  // Create is optional.
  EXCEPINFO excep{};
  // Without Create, a missing database is refused and not made.
  EXPECT_EQ(DISP_E_EXCEPTION, Call(spWorkspace.Get(), L"Open", DISPATCH_METHOD,
                                   {Text(missing.c_str())}, nullptr, &excep));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), excep.scode);
  EXPECT_EQ(L"There is no workspace database at '" + missing + L"'.",
            std::wstring(excep.bstrDescription != nullptr ? excep.bstrDescription : L""));
  EXPECT_EQ(std::wstring(L"SampleWorkspace"),
            std::wstring(excep.bstrSource != nullptr ? excep.bstrSource : L""));
  // The caller owns the three strings of an EXCEPINFO. SysFreeString accepts null, so a field left
  // unset needs no check.
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Cleared before reuse, so that the pointers just freed cannot be read or freed again if the
  // next call fills nothing in.
  excep = EXCEPINFO{};
  EXPECT_EQ(DISP_E_EXCEPTION, Call(spWorkspace.Get(), L"CurrentUser", DISPATCH_PROPERTYPUT,
                                   {Text(L"d'Arcy")}, nullptr, &excep));
  EXPECT_EQ(E_INVALIDARG, excep.scode);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);

  // No database was opened in this test, so there is no identity to return and reading the
  // property is refused too.
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(DISP_E_EXCEPTION, Call(spWorkspace.Get(), L"Identifier", DISPATCH_PROPERTYGET, {},
                                   &result, nullptr));
  VariantClear(&result);
}

TEST_F(ScriptableWorkspaceTest, TheServerUnloadsOnlyWhenNothingIsAlive) {
  ComPtr<IDispatch> spWorkspace = Create();
  ASSERT_TRUE(spWorkspace);
  EXPECT_EQ(S_FALSE, server_.Call("DllCanUnloadNow"));
  // The order matters: the workspace object must be gone, and any error object on the thread let
  // go, before the DLL can report that nothing holds it.
  spWorkspace.Reset();
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(S_OK, server_.Call("DllCanUnloadNow"));
}

// Looks into one hive's Software\Classes directly. HKEY_CLASSES_ROOT shows a merged view of both
// hives and could not tell a user's registration from the machine's.
bool ClassKeyExists(HKEY root, const wchar_t* key) {
  HKEY hKey = nullptr;
  const std::wstring path = std::wstring(L"Software\\Classes\\") + key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(hKey);
  return true;
}

TEST(ScriptableWorkspaceRegistrationTest, RegistersForTheCurrentUserAlone) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HMODULE module = LoadLibraryW(L"qvsampleworkspace.dll");
  ASSERT_NE(nullptr, module);
  using InstallFunction = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
  auto install = reinterpret_cast<InstallFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllInstall")));
  ASSERT_NE(nullptr, install);

  // Both command lines are refused before anything is written, which the missing key below
  // confirms. That check also requires that no earlier registration for this user is left.
  EXPECT_EQ(E_INVALIDARG, install(TRUE, L"machine"));
  EXPECT_EQ(E_INVALIDARG, install(TRUE, nullptr));
  EXPECT_FALSE(ClassKeyExists(HKEY_CURRENT_USER, L"QVSampleWorkspace.Workspace"));

  ASSERT_EQ(S_OK, install(TRUE, L"user"));
  EXPECT_TRUE(ClassKeyExists(HKEY_CURRENT_USER, L"QVSampleWorkspace.Workspace"));
  // The literal has to match CLSID_Workspace in the form registration writes it, braces included.
  EXPECT_TRUE(ClassKeyExists(HKEY_CURRENT_USER,
                             L"CLSID\\{4E74D5D3-690B-4FC8-AC9C-C4DE8487559D}\\InprocServer32"));
  EXPECT_FALSE(ClassKeyExists(HKEY_LOCAL_MACHINE, L"QVSampleWorkspace.Workspace"));
  // Creating the object through the per-user class is not checked here: Wine's class lookup
  // reads only the machine's classes.

  EXPECT_EQ(S_OK, install(FALSE, L"user"));
  EXPECT_FALSE(ClassKeyExists(HKEY_CURRENT_USER, L"QVSampleWorkspace.Workspace"));
  FreeLibrary(module);
  CoUninitialize();
}

TEST(ScriptableWorkspaceRegistrationTest, UnregisteringRemovesTheProgId) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  { RegisteredServer server; }
  // The server object's scope has already ended, so registration and unregistration have both run
  // and the ProgID must no longer resolve.
  CLSID clsid{};
  EXPECT_NE(S_OK, CLSIDFromProgID(L"QVSampleWorkspace.Workspace", &clsid));
  CoUninitialize();
}

}  // namespace
