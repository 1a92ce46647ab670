// QVCFileSvcs.so as clients load it: its exports, registration into the registry file, class
// lookup by ProgID, and unloading.
//
// This program links only the platform layer: everything of the component comes from the
// shared object, as it would for any client.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/com/class_lookup.h"
#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace {

namespace fs = std::filesystem;
using qv::ComPtr;
using qv::testing::ReadBytes;
using qv::testing::ScopedEnv;
using qv::testing::WriteBytes;

using NoArguments = HRESULT (*)();
using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

// Loads the built shared object with dlopen and drives it through its exported functions, as a
// client would. One Component serves the whole program, while each test gets a fresh folder and
// points QVCFILESVCS_REGISTRY at a registry file inside it. Registration tests call the exported
// functions and compare that file byte for byte. Lookup tests go from a ProgID through the same
// file to a factory and an object. The fixture checks before and after each test that nothing of
// the component is still held. The path itself comes from the build through QV_COMPONENT_FILE.
constexpr char kComponent[] = QV_COMPONENT_FILE;

// The component, loaded once for the whole program, as a client's first request loads it.
class Component {
 public:
  // Loaded at the first call and never closed, so the function pointers stay valid for every test.
  static Component& Get() {
    static Component component;
    return component;
  }
  // Declared first because members are initialised in order and each Find below reads it. RTLD_NOW
  // makes an unresolved symbol fail the load instead of a later call, and RTLD_LOCAL keeps the
  // component's symbols from resolving references elsewhere in the program.
  void* handle = dlopen(kComponent, RTLD_NOW | RTLD_LOCAL);
  NoArguments canUnloadNow = Find<NoArguments>("DllCanUnloadNow");
  GetClassObjectFunction getClassObject = Find<GetClassObjectFunction>("DllGetClassObject");
  NoArguments registerServer = Find<NoArguments>("DllRegisterServer");
  NoArguments unregisterServer = Find<NoArguments>("DllUnregisterServer");

 private:
  template <typename F>
  F Find(const char* name) {
    // The check matters because a null handle can mean RTLD_DEFAULT, and dlsym would then search
    // the whole program instead of the component.
    return handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
};

// The entries of both registry scripts and the type library, as the registry file holds them
// after registration; @MODULE@ is the component's path.
constexpr char kRegisteredText[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}]\n"
    "@=\"QVCFileSvcs Main Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32]\n"
    "@=\"@MODULE@\"\n"
    "\"ThreadingModel\"=\"Apartment\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\ProgID]\n"
    "@=\"QVCFileSvcs.Main.380\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\Programmable]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\TypeLib]\n"
    "@=\"{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\VersionIndependentProgID]\n"
    "@=\"QVCFileSvcs.Main\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}]\n"
    "@=\"QVCCheckoutFolderDlg Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32]\n"
    "@=\"@MODULE@\"\n"
    "\"ThreadingModel\"=\"Apartment\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\ProgID]\n"
    "@=\"QVCFileSvcs.QVCCheckoutFolderDlg.380\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\Programmable]\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\TypeLib]\n"
    "@=\"{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\VersionIndependentProgID]\n"
    "@=\"QVCFileSvcs.QVCCheckoutFolderDlg\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.Main]\n"
    "@=\"QVCFileSvcs Main Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.Main\\CLSID]\n"
    "@=\"{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.Main\\CurVer]\n"
    "@=\"QVCFileSvcs.Main.380\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.Main.380]\n"
    "@=\"QVCFileSvcs Main Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.Main.380\\CLSID]\n"
    "@=\"{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.QVCCheckoutFolderDlg]\n"
    "@=\"QVCCheckoutFolderDlg Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.QVCCheckoutFolderDlg\\CLSID]\n"
    "@=\"{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.QVCCheckoutFolderDlg\\CurVer]\n"
    "@=\"QVCFileSvcs.QVCCheckoutFolderDlg.380\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.QVCCheckoutFolderDlg.380]\n"
    "@=\"QVCCheckoutFolderDlg Class\"\n\n"
    "[HKEY_CLASSES_ROOT\\QVCFileSvcs.QVCCheckoutFolderDlg.380\\CLSID]\n"
    "@=\"{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\"\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib]\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}]\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\\17c.0]\n"
    "@=\"QVCFileSvcs Version 38.0\"\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\\17c.0\\0]\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\\17c.0\\0\\posix]\n"
    "@=\"@MODULE@\"\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}\\17c.0\\FLAGS]\n"
    "@=\"0\"\n\n";

std::string Registered() {
  // The type library key 17c.0 in this text is version 380.0 with the major number in hexadecimal:
  // 1*256 + 7*16 + 12 = 380.
  std::string text = kRegisteredText;
  // Made absolute and free of symbolic links, the form expected in the file; it throws if the
  // component does not exist.
  const std::string module = fs::canonical(kComponent).string();
  // Replaces the eight characters of @MODULE@ at each of its three places: two InprocServer32 keys
  // and the type library's posix key. Each search starts again at the front, so the loop ends only
  // because the path does not contain the placeholder itself.
  for (size_t at; (at = text.find("@MODULE@")) != std::string::npos;) text.replace(at, 8, module);
  return text;
}

class SharedLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlerror still gives the loader's reason, since Find makes no dlsym call after a failed load.
    ASSERT_NE(nullptr, component_.handle) << dlerror();
    ASSERT_NE(nullptr, component_.registerServer);
    // Stops a test from starting while objects of an earlier one are alive.
    ASSERT_EQ(S_OK, component_.canUnloadNow());
  }
  void TearDown() override { EXPECT_EQ(S_OK, component_.canUnloadNow()); }

  // Not created by the fixture: a test either writes it first or lets registration make it.
  fs::path File() const { return temp_.Path() / "registry.reg"; }

  // The library is already loaded when file_ sets the variable, and it stays loaded while the
  // folder changes from test to test. The tests therefore depend on the component reading the
  // variable at each use and not once at load.
  Component& component_ = Component::Get();
  qv::testing::TempFolder temp_;
  // Declared after temp_ because its initialiser asks temp_ for the path. Destruction runs the
  // other way, so the variable is dealt with before the folder.
  ScopedEnv file_{"QVCFILESVCS_REGISTRY", (temp_.Path() / "registry.reg").string()};
};

// What the version script leaves visible: the four entry points and nothing of the inside.
TEST_F(SharedLibraryTest, ExportsTheFourEntryPointsOnly) {
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                           "DllUnregisterServer"}) {
    EXPECT_NE(nullptr, dlsym(component_.handle, name)) << name;
  }
  // The first two are the mangled names of qv::ModuleLockCount() and qv::RegisterModule(). They
  // have to be spelled this way because dlsym knows nothing of C++ names.
  for (const char* name : {"_ZN2qv15ModuleLockCountEv", "_ZN2qv14RegisterModuleEv",
                           "SysAllocString", "IID_IDispatch", "DllMain"}) {
    // A lookup by handle covers the component and its dependencies but not this program, so the
    // platform functions linked in here cannot make the check fail.
    EXPECT_EQ(nullptr, dlsym(component_.handle, name)) << name;
  }
}

TEST_F(SharedLibraryTest, RegistrationWritesTheTablesEntries) {
  ASSERT_EQ(S_OK, component_.registerServer());
  const std::string once = ReadBytes(File());
  // Compares the whole file, so key order, blank lines and quoting count as well as the entries.
  EXPECT_EQ(Registered(), once);
  // The class keys are removed before they are written again: the same file, byte for byte.
  ASSERT_EQ(S_OK, component_.registerServer());
  EXPECT_EQ(once, ReadBytes(File()));

  // Unregistration removes every entry it wrote; only the never-removed keys stay.
  ASSERT_EQ(S_OK, component_.unregisterServer());
  // CLSID and TypeLib are shared by all components, so they stay even when they are left empty.
  EXPECT_EQ("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n[HKEY_CLASSES_ROOT\\TypeLib]\n\n",
            ReadBytes(File()));
  // Unregistering with nothing left to remove must succeed too.
  ASSERT_EQ(S_OK, component_.unregisterServer());
}

// Another program's entries are not touched by either direction.
TEST_F(SharedLibraryTest, OthersEntriesStay) {
  // Already holds the CLSID and TypeLib keys and is laid out as the component writes it.
  // Registration followed by unregistration can therefore be compared with it exactly, without
  // allowing for shared keys that stay behind.
  const std::string others =
      "REGEDIT4\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID]\n\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}]\n"
      "@=\"Other Class\"\n\n"
      "[HKEY_CLASSES_ROOT\\Other.Class]\n"
      "@=\"Other Class\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib]\n\n";
  WriteBytes(File(), others);
  ASSERT_EQ(S_OK, component_.registerServer());
  // Checked between the two steps as well, since the final comparison alone would not show an
  // entry that was lost and later restored.
  EXPECT_NE(std::string::npos, ReadBytes(File()).find("[HKEY_CLASSES_ROOT\\Other.Class]\n@=\"Other Class\""));
  ASSERT_EQ(S_OK, component_.unregisterServer());
  EXPECT_EQ(others, ReadBytes(File()));
}

TEST_F(SharedLibraryTest, UnreadableRegistryFileIsLeftAlone) {
  // Differs from the component's own output in its root key, which is not HKEY_CLASSES_ROOT.
  const std::string broken = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n@=\"x\"\n";
  WriteBytes(File(), broken);
  // Both directions must report the read error and stop. Going on as if the file were empty would
  // replace its contents with the component's entries.
  EXPECT_EQ(REGDB_E_READREGDB, component_.registerServer());
  EXPECT_EQ(REGDB_E_READREGDB, component_.unregisterServer());
  EXPECT_EQ(broken, ReadBytes(File()));
}

// ProgID to CLSID to InprocServer32 to the shared object's class object, then late binding.
TEST_F(SharedLibraryTest, ClassLookupByProgID) {
  ASSERT_EQ(S_OK, component_.registerServer());
  // A ProgID with the class it must lead to, and one member of that class with its dispatch id.
  struct Row {
    const OLECHAR* progId;
    const CLSID* clsid;
    const OLECHAR* member;
    DISPID dispid;
  };
  // Covers both the versioned and the version-independent ProgID of each class. The lower-case
  // "filesummary" and the lower-case last ProgID show that neither lookup depends on case.
  const Row rows[] = {
      {u"QVCFileSvcs.Main", &qv::CLSID_Main, u"CheckoutFile", 0x60020102},
      {u"QVCFileSvcs.Main.380", &qv::CLSID_Main, u"filesummary", 0x60020001},
      {u"QVCFileSvcs.QVCCheckoutFolderDlg", &qv::CLSID_QVCCheckoutFolderDlg, u"SelectedFolder",
       0x60020001},
      {u"qvcfilesvcs.qvccheckoutfolderdlg.380", &qv::CLSID_QVCCheckoutFolderDlg, u"ShowDialog",
       0x60020101},
  };
  for (const Row& row : rows) {
    // Narrows each char16_t to a char for the trace, which works because the ProgIDs are ASCII.
    SCOPED_TRACE(std::string(row.progId, row.progId + std::char_traits<char16_t>::length(row.progId)));
    CLSID clsid{};
    ASSERT_EQ(S_OK, qv::plat::ClassIdFromProgID(row.progId, &clsid));
    EXPECT_TRUE(IsEqualCLSID(*row.clsid, clsid));
    ComPtr<IClassFactory> spFactory;
    ASSERT_EQ(S_OK, qv::plat::GetClassObjectByProgID(row.progId, IID_IClassFactory,
                                                     spFactory.ReceiveVoid()));
    ComPtr<IDispatch> spObject;
    ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IDispatch, spObject.ReceiveVoid()));
    // Asked of the handle the fixture loaded: S_FALSE shows that the lookup reached the same
    // loaded instance and not a second copy with its own count.
    EXPECT_EQ(S_FALSE, component_.canUnloadNow());
    // GetIDsOfNames takes non-const strings, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(row.member)};
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(S_OK, spObject->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(row.dispid, id);
  }
  // A class without a registered ProgID, a name cut short, an empty name, and a key that exists
  // but has no CLSID subkey all end in the same error.
  for (const OLECHAR* unknown : {u"QVCFileSvcs.QVCFileSummary", u"QVCFileSvcs", u"", u"CLSID"}) {
    void* p = reinterpret_cast<void*>(0xdeadbeef);
    EXPECT_EQ(qv::plat::kUnknownProgID,
              qv::plat::GetClassObjectByProgID(unknown, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
  }
  ASSERT_EQ(S_OK, component_.unregisterServer());
  // The ProgID that worked above must now fail, so the lookup may not answer from an earlier
  // result.
  void* p = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(qv::plat::kUnknownProgID,
            qv::plat::GetClassObjectByProgID(u"QVCFileSvcs.Main", IID_IClassFactory, &p));
}

// A late-bound call with no workspace: the operation's E_INVALIDARG comes back as the script
// error's code.
TEST_F(SharedLibraryTest, LateBoundCallWithoutWorkspace) {
  ComPtr<IClassFactory> spFactory;
  ASSERT_EQ(S_OK, component_.getClassObject(qv::CLSID_Main, IID_IClassFactory, spFactory.ReceiveVoid()));
  ComPtr<IDispatch> spMain;
  ASSERT_EQ(S_OK, spFactory->CreateInstance(nullptr, IID_IDispatch, spMain.ReceiveVoid()));
  // DISPPARAMS holds arguments last to first: args[1], the number 7, is the first parameter and
  // args[0], the null object, the second.
  VARIANT args[2];
  VariantInit(&args[0]);
  args[0].vt = VT_DISPATCH;
  args[0].pdispVal = nullptr;
  VariantInit(&args[1]);
  args[1].vt = VT_I2;
  args[1].iVal = 7;
  DISPPARAMS params = {args, nullptr, 2, 0};
  // Zeroed so that the three strings freed below are null if Invoke does not fill them.
  EXCEPINFO excep{};
  VARIANT result;
  VariantInit(&result);
  // 0x60020102 is the id that ClassLookupByProgID finds for CheckoutFile. The failure arrives in
  // two layers: Invoke returns the general DISP_E_EXCEPTION and the operation's own code stands in
  // excep.scode.
  EXPECT_EQ(DISP_E_EXCEPTION, spMain->Invoke(0x60020102, IID_NULL, LOCALE_USER_DEFAULT,
                                             DISPATCH_METHOD, &params, &result, &excep, nullptr));
  EXPECT_EQ(E_INVALIDARG, excep.scode);
  // The caller owns the strings of an EXCEPINFO. SysFreeString accepts null, so no check is
  // needed.
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
}

// The exported class objects: cached, only for the object map, and counted for unloading.
TEST_F(SharedLibraryTest, ClassObjectsAndUnloading) {
  ComPtr<IClassFactory> spFirst;
  ComPtr<IClassFactory> spSecond;
  ASSERT_EQ(S_OK, component_.getClassObject(qv::CLSID_Main, IID_IClassFactory, spFirst.ReceiveVoid()));
  ASSERT_EQ(S_OK, component_.getClassObject(qv::CLSID_Main, IID_IClassFactory, spSecond.ReceiveVoid()));
  EXPECT_EQ(spFirst.Get(), spSecond.Get());
  EXPECT_EQ(S_FALSE, component_.canUnloadNow());
  // Dropping one of two references leaves the factory held through spFirst, which is still needed
  // to create the object.
  spSecond.Reset();
  ComPtr<IUnknown> spObject;
  ASSERT_EQ(S_OK, spFirst->CreateInstance(nullptr, IID_IUnknown, spObject.ReceiveVoid()));
  spFirst.Reset();
  // Only the object is left now, so it must keep the component loaded without its factory.
  EXPECT_EQ(S_FALSE, component_.canUnloadNow());
  spObject.Reset();
  EXPECT_EQ(S_OK, component_.canUnloadNow());

  void* p = reinterpret_cast<void*>(0xdeadbeef);
  // The class has an id in the interface headers but no entry in the object map, so no client can
  // create it directly.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
            component_.getClassObject(qv::CLSID_QVCFileSummary, IID_IClassFactory, &p));
  EXPECT_EQ(nullptr, p);
}

}  // namespace
