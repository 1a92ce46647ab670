// The registry-script interpreter, over an in-memory registry: the language, the qualifiers in
// both modes, the variables, and the component's own two scripts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com/module_file.h"
#include "userservices/qvcfilesvcs/module/custom_module.h"
#include "userservices/qvcfilesvcs/module/registrar.h"
#include "userservices/qvcfilesvcs/module/registry_scripts.h"
#include "userservices/qvcfilesvcs/module/tests/fake_registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using qv::OleText;
using qv::RegistryVariable;
using qv::testing::FakeRegistry;

// Runs registry scripts against a FakeRegistry and compares its dump with the expected entries.
// Almost every test goes through RunScript, which uses these fixed variables unless a test passes
// its own, so expected texts do not depend on the machine. The first group covers the script
// language and its errors, the second what each qualifier does when registering and unregistering.
// The last group takes the component's real variables and its two built-in scripts and checks them
// against a table. Each test makes its own registry, so none depends on the order they run in.
const std::vector<RegistryVariable> kVariables = {
    {OLESTR("Module"), OLESTR("/opt/qv/QVCFileSvcs.so")},
    {OLESTR("Version"), OLESTR("380")},
    {OLESTR("CLSID_X"), OLESTR("{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}")},
};

// Passes the text with its length and supplies a throwaway string when the caller does not ask for
// the problem text.
HRESULT RunScript(const std::string& script, bool bRegister, FakeRegistry* registry,
            OleText* problem = nullptr, const std::vector<RegistryVariable>& variables = kVariables) {
  OleText ignored;
  return qv::RunRegistryScript(script.data(), script.size(), variables, bRegister, registry,
                               problem != nullptr ? problem : &ignored);
}

// Cuts each character down to a char, so it suits ASCII text only; FakeRegistry's own version
// writes '?' for the rest.
std::string Narrow(const OleText& text) { return std::string(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------------
// The language

TEST(RegistrarTest, KeysValuesAndNamedValues) {
  FakeRegistry registry;
  // A value after '=' goes to the key's default value and "val" makes a named one. A key with no
  // value, like Empty, is still created.
  ASSERT_EQ(S_OK, RunScript("HKCR\n{\n  A.B = s 'Text'\n  {\n    Sub = s 'x'\n    val Named = s 'y'\n"
                      "    val Count = d 42\n    val Mask = d 0x10\n  }\n  Empty\n}\n",
                      true, &registry));
  // Values come in name order and not script order: the default value has an empty name and so
  // leads, then Count, Mask and Named. The hexadecimal 0x10 is shown as 16.
  EXPECT_THAT(registry.Dump(), ElementsAre("A.B|@=Text", "A.B|Count=dword:42", "A.B|Mask=dword:16",
                                           "A.B|Named=y", "A.B\\Sub|@=x", "Empty|"));
}

TEST(RegistrarTest, QuotedTextsAndWords) {
  FakeRegistry registry;
  // A doubled apostrophe stands for one, and a GUID in braces is read as a single word, not as a
  // block. Quoting 'NoRemove' turns it from a qualifier into a plain key name, so hkcr after it is
  // a separate key.
  ASSERT_EQ(S_OK, RunScript("HKEY_CLASSES_ROOT { 'two words' = s 'it''s here' {38000201-0000-0000-0000-000000000000} "
                      "'NoRemove' hkcr = s '' }",
                      true, &registry));
  EXPECT_THAT(registry.Dump(),
              ElementsAre("hkcr|@=", "NoRemove|", "two words|@=it's here",
                          "{38000201-0000-0000-0000-000000000000}|"));
}

// Variables match without regard to case and are replaced inside tokens after the split, so a
// value with apostrophes, braces or percent signs is taken as it stands.
TEST(RegistrarTest, VariablesAreReplacedInsideTokens) {
  // The names differ in case from their uses in the script. The path is built from characters that
  // would end a text, open a block or start a variable if it were scanned again after replacement.
  const std::vector<RegistryVariable> variables = {
      {OLESTR("MODULE"), OLESTR("C:\\it's {odd} 100% = s 'x'\\QVCFileSvcs.dll")},
      {OLESTR("Id"), OLESTR("{1}")},
  };
  FakeRegistry registry;
  // %% gives a single percent sign, as the value P shows.
  ASSERT_EQ(S_OK, RunScript("HKCR { K%id% = s '%Module% and %module%' { val P = s '%%' } }", true,
                      &registry, nullptr, variables));
  EXPECT_THAT(registry.Dump(),
              ElementsAre("K{1}|@=C:\\it's {odd} 100% = s 'x'\\QVCFileSvcs.dll and C:\\it's {odd} "
                          "100% = s 'x'\\QVCFileSvcs.dll",
                          "K{1}|P=%"));
}

// problemPart is searched for within the message, so the rest of the wording may change freely.
struct BadScriptRow {
  const char* what;
  std::string script;
  const char* problemPart;
};

// A script that cannot be read changes nothing at all, and says where it went wrong.
TEST(RegistrarTest, MalformedScriptsChangeNothing) {
  const BadScriptRow rows[] = {
      {"unterminated text", "HKCR { A = s 'open }", "line 1: unterminated"},
      {"missing closing brace", "HKCR {\n A = s 'x'\n", "without its }"},
      {"unknown variable", "HKCR {\n\n A = s '%Nope%' }", "line 3: unknown variable Nope"},
      {"another root", "HKLM { A }", "the only root key is HKCR"},
      {"named value outside a key", "HKCR { val A = s 'x' }", "outside a key"},
      {"unknown value type", "HKCR { A = b '00' }", "unknown value type b"},
      {"number that is none", "HKCR { A { val N = d 12x } }", "not a number"},
      {"number beyond 32 bits", "HKCR { A { val N = d 4294967296 } }", "not a number"},
      {"a lone percent sign", "HKCR { A = s '50% off' }", "closing %"},
      {"text that is not ASCII", "HKCR { A = s 'M\xc3\xbcller' }", "ASCII"},
      {"a key name with a separator", "HKCR { 'A\\B' }", "backslash"},
      {"value without type", "HKCR { A = 'x' }", "expected"},
      {"a stray closing brace", "HKCR { A } }", "the only root key is HKCR"},
  };
  for (const BadScriptRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Unregistering must refuse a broken script too, before it deletes anything.
    for (bool bRegister : {true, false}) {
      FakeRegistry registry;
      OleText problem;
      EXPECT_EQ(qv::kRegistryScriptError, RunScript(row.script, bRegister, &registry, &problem));
      // Zero changes means the whole script is read before the first one is made. The stray
      // closing brace shows it best: the error comes after a complete and valid block, and even
      // that block is not applied.
      EXPECT_EQ(0, registry.changes);
      EXPECT_NE(std::string::npos, Narrow(problem).find(row.problemPart)) << Narrow(problem);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Qualifiers in both modes

const char kQualifiedScript[] =
    "HKCR {\n"
    "  Plain = s 'p' { Child = s 'c' }\n"
    "  NoRemove Shared { Ours = s 'o' }\n"
    "  ForceRemove Owned = s 'f' { Inner = s 'i' }\n"
    "  Delete Gone\n"
    "}\n";

TEST(RegistrarTest, RegisterWritesAndForceRemoveStartsAfresh) {
  FakeRegistry registry;
  // Leftovers from before, one for each qualifier. Owned\Stale must go because ForceRemove clears
  // the tree first, Gone\Deep must go with its parent, and Shared\Foreign must survive. CreateKey
  // makes the parents as well.
  registry.CreateKey(OLESTR("Owned\\Stale"));
  registry.CreateKey(OLESTR("Gone\\Deep"));
  registry.CreateKey(OLESTR("Shared\\Foreign"));
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, true, &registry));
  EXPECT_THAT(registry.Dump(), ElementsAre("Owned|@=f", "Owned\\Inner|@=i", "Plain|@=p",
                                           "Plain\\Child|@=c", "Shared|", "Shared\\Foreign|",
                                           "Shared\\Ours|@=o"));
}

TEST(RegistrarTest, RegisteringTwiceGivesTheSameEntries) {
  FakeRegistry registry;
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, true, &registry));
  // The full dump is kept, so a second run that added, lost or respelled an entry would show.
  const std::vector<std::string> once = registry.Dump();
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, true, &registry));
  EXPECT_EQ(once, registry.Dump());
}

// Unregistering removes what the script wrote and keeps what others put next to it.
TEST(RegistrarTest, UnregisterRemovesOnlyWhatIsOurs) {
  FakeRegistry registry;
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, true, &registry));
  // Added after registration, as another program might do, so that unregistering meets keys the
  // script does not know.
  registry.CreateKey(OLESTR("Shared\\Foreign"));
  // Keeps Plain from being a leaf once Child is gone, so Plain stays, and its default value with
  // it.
  registry.CreateKey(OLESTR("Plain\\Foreign"));
  registry.CreateKey(OLESTR("Owned\\Extra"));
  // Registering deleted this key, so it is put back to show that a Delete line does nothing when
  // unregistering.
  registry.CreateKey(OLESTR("Gone"));
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, false, &registry));
  // Plain stays while a foreign subkey lives below it; ForceRemove takes the whole tree; Delete
  // keys are not touched; NoRemove keys stay.
  EXPECT_THAT(registry.Dump(),
              ElementsAre("Gone|", "Plain|@=p", "Plain\\Foreign|", "Shared|", "Shared\\Foreign|"));
}

TEST(RegistrarTest, UnregisterOfNothingIsNoError) {
  FakeRegistry registry;
  // Every key the script names is missing here, and none of them may turn into an error.
  ASSERT_EQ(S_OK, RunScript(kQualifiedScript, false, &registry));
  EXPECT_TRUE(registry.Dump().empty());
  ASSERT_EQ(S_OK, RunScript("HKCR { A { val V = s 'x' } }", true, &registry));
  // The key A has only a named value; the value and the emptied key must both go.
  ASSERT_EQ(S_OK, RunScript("HKCR { A { val V = s 'x' } }", false, &registry));
  EXPECT_TRUE(registry.Dump().empty());
}

TEST(RegistrarTest, FailingChangeStopsAndNamesTheKey) {
  FakeRegistry registry;
  // The script reaches Plain and its child first, then Shared, then this key, and Owned only after
  // it.
  registry.failKey = OLESTR("Shared\\Ours");
  OleText problem;
  // The registry's own HRESULT comes back unchanged, not the script error code.
  EXPECT_EQ(E_ACCESSDENIED, RunScript(kQualifiedScript, true, &registry, &problem));
  // For a failed change the problem text is the key path alone, where a malformed script gives a
  // line and a reason.
  EXPECT_EQ("Shared\\Ours", Narrow(problem));
  // Keys after the failing one were not touched.
  EXPECT_FALSE(registry.KeyExists(OLESTR("Owned")));
}

// ---------------------------------------------------------------------------------------------
// The component's scripts

TEST(ComponentScriptsTest, ReplacementVariablesInOrder) {
  std::vector<RegistryVariable> variables;
  ASSERT_EQ(S_OK, qv::CCustomModule::ReplacementVariables(&variables));
  qv::Bstr bstrModule;
  // The expected path is asked for at run time, since it depends on where the test program lies.
  ASSERT_EQ(S_OK, qv::plat::GetModuleFilePath(&bstrModule));
  // A vector of pairs and not a map, so that the comparison checks the order as well.
  std::vector<std::pair<std::string, OleText>> got;
  for (const RegistryVariable& v : variables) got.emplace_back(Narrow(v.name), v.value);
  const std::vector<std::pair<std::string, OleText>> expected = {
      {"ThreadingModel", OLESTR("Apartment")},
      {"MajorVersion", OLESTR("380")},
      {"MinorVersion", OLESTR("0")},
      {"LIBID", OLESTR("{38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}")},
      {"CLSID_Main", OLESTR("{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}")},
      {"CLSID_QVCCheckoutFolderDlg", OLESTR("{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}")},
      {"Module", bstrModule.Text()},
      {"Module_Raw", bstrModule.Text()},
  };
  EXPECT_EQ(expected, got);
}

// A script id with the dump lines it must produce, written for the module path that
// ScriptsWriteTheTableEntries puts in.
struct ComponentScriptRow {
  uint16_t id;
  std::vector<std::string> entries;
};

// The entries of REGISTRY 103 and 201, as the registration tables list them.
const ComponentScriptRow kComponentScripts[] = {
    {103,
     {"CLSID|",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}|@=QVCFileSvcs Main Class",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32|@=/opt/qv/QVCFileSvcs.so",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32|ThreadingModel=Apartment",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\ProgID|@=QVCFileSvcs.Main.380",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\Programmable|",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\TypeLib|@={38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}",
      "CLSID\\{38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}\\VersionIndependentProgID|@=QVCFileSvcs.Main",
      "QVCFileSvcs.Main|@=QVCFileSvcs Main Class",
      "QVCFileSvcs.Main\\CLSID|@={38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}",
      "QVCFileSvcs.Main\\CurVer|@=QVCFileSvcs.Main.380",
      "QVCFileSvcs.Main.380|@=QVCFileSvcs Main Class",
      "QVCFileSvcs.Main.380\\CLSID|@={38000201-5E2B-4C1D-9A47-3F0E8B61D2C5}"}},
    {201,
     {"CLSID|",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}|@=QVCCheckoutFolderDlg Class",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32|@=/opt/qv/QVCFileSvcs.so",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\InprocServer32|ThreadingModel=Apartment",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\ProgID|@=QVCFileSvcs.QVCCheckoutFolderDlg.380",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\Programmable|",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\TypeLib|@={38000000-5E2B-4C1D-9A47-3F0E8B61D2C5}",
      "CLSID\\{38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}\\VersionIndependentProgID|@="
      "QVCFileSvcs.QVCCheckoutFolderDlg",
      "QVCFileSvcs.QVCCheckoutFolderDlg|@=QVCCheckoutFolderDlg Class",
      "QVCFileSvcs.QVCCheckoutFolderDlg\\CLSID|@={38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}",
      "QVCFileSvcs.QVCCheckoutFolderDlg\\CurVer|@=QVCFileSvcs.QVCCheckoutFolderDlg.380",
      "QVCFileSvcs.QVCCheckoutFolderDlg.380|@=QVCCheckoutFolderDlg Class",
      "QVCFileSvcs.QVCCheckoutFolderDlg.380\\CLSID|@={38000202-5E2B-4C1D-9A47-3F0E8B61D2C5}"}},
};

// The file carries both scripts (as REGISTRY resources on Windows, compiled in elsewhere); run
// with the component's variables they give exactly the table's entries, twice the same, and
// unregistering leaves only the never-removed CLSID key.
TEST(ComponentScriptsTest, ScriptsWriteTheTableEntries) {
  std::vector<RegistryVariable> variables;
  ASSERT_EQ(S_OK, qv::CCustomModule::ReplacementVariables(&variables));
  for (RegistryVariable& v : variables) {
    // The prefix matches both Module and Module_Raw and no other name in the list. Both get the
    // fixed path that the table's InprocServer32 lines expect.
    if (Narrow(v.name).compare(0, 6, "Module") == 0) v.value = OLESTR("/opt/qv/QVCFileSvcs.so");
  }
  for (const ComponentScriptRow& row : kComponentScripts) {
    SCOPED_TRACE(row.id);
    qv::RegistryScript script{};
    ASSERT_EQ(S_OK, qv::LoadRegistryScript(row.id, &script));
    // Copied by length, so the script text need not end in a null character.
    const std::string text(script.text, script.length);
    FakeRegistry registry;
    ASSERT_EQ(S_OK, RunScript(text, true, &registry, nullptr, variables));
    // The dump and the table order keys differently: the dump puts QVCFileSvcs.Main.380 before
    // QVCFileSvcs.Main\CLSID, because '.' sorts before the backslash, while the table has them the
    // other way round. Sorting both sides leaves only the content to compare.
    std::vector<std::string> sorted = registry.Dump();
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected = row.entries;
    std::sort(expected.begin(), expected.end());
    EXPECT_THAT(sorted, ElementsAreArray(expected));
    // Taken unsorted, since two dumps of the same registry already share one order.
    const std::vector<std::string> once = registry.Dump();
    ASSERT_EQ(S_OK, RunScript(text, true, &registry, nullptr, variables));
    EXPECT_EQ(once, registry.Dump());
    ASSERT_EQ(S_OK, RunScript(text, false, &registry, nullptr, variables));
    // The one line left is the shared CLSID key, now without subkeys.
    EXPECT_THAT(registry.Dump(), ElementsAre("CLSID|"));
  }
  qv::RegistryScript none{};
  // An id with no script must fail; the test does not fix which error it gives.
  EXPECT_TRUE(FAILED(qv::LoadRegistryScript(102, &none)));
}

}  // namespace
