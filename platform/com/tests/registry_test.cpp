// The classes-registry seam: the same contract on both builds (the real registry of the test
// prefix on Windows, a registry file of the test's own on POSIX), under a key of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/com/registry.h"
#if !defined(_WIN32)
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#endif

namespace {

using qv::Bstr;
using qv::plat::RegistryEditor;
using OleString = std::basic_string<OLECHAR>;

// All keys of these tests lie below this one, so deleting its tree clears everything they wrote.
const OleString kRoot = OLESTR("QVCFileSvcs.RegistryTest");

// Under of "A" gives the root, one backslash, then "A". Paths passed in therefore start without a
// backslash.
OleString Under(const OLECHAR* path) { return kRoot + OLESTR("\\") + path; }

// Each test gets a fresh fixture with its own editor, which starts with the root key absent and
// removes it again afterwards.
class RegistryContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor_));
    // Clears what an interrupted run may have left. Deleting a tree that isn't there also gives
    // S_OK, so a first run passes too.
    ASSERT_EQ(S_OK, editor_->DeleteTree(kRoot.c_str()));
  }
  void TearDown() override {
    // The editor is null if opening it failed in SetUp, and TearDown still runs then. The commit
    // makes the removal last beyond this editor.
    if (editor_) {
      editor_->DeleteTree(kRoot.c_str());
      editor_->Commit();
    }
  }

  // Turns failures into marker texts, so one string comparison covers both value and outcome:
  // "<missing>" for an absent key or value, "<failed>" for any other error.
  OleString Read(const OleString& key, const OLECHAR* name) {
    Bstr value;
    HRESULT hr = editor_->GetStringValue(key.c_str(), name, &value);
    return SUCCEEDED(hr) ? OleString(value.Text()) : OLESTR("<") + OleString(hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? OLESTR("missing") : OLESTR("failed")) + OLESTR(">");
  }

#if !defined(_WIN32)
  // The order of these members matters: file_ builds its path from temp_, and the variable must be
  // set before SetUp opens the registry.
  qv::testing::TempFolder temp_;
  qv::testing::ScopedEnv file_{"QVCFILESVCS_REGISTRY", (temp_.Path() / "registry.reg").string()};
#endif
  // Declared last and so destroyed first, while the folder and the environment variable are still
  // in place.
  std::unique_ptr<RegistryEditor> editor_;
};

TEST_F(RegistryContractTest, KeysAndValues) {
  const OleString deep = Under(OLESTR("A\\B\\C"));
  // Creating the deepest key also creates the missing ones above it, as the checks for A and A\B
  // show.
  ASSERT_EQ(S_OK, editor_->CreateKey(deep.c_str()));
  EXPECT_TRUE(editor_->KeyExists(Under(OLESTR("A")).c_str()));
  // Key paths match without regard to case, and so do value names further down.
  EXPECT_TRUE(editor_->KeyExists(Under(OLESTR("a\\b")).c_str()));
  ASSERT_EQ(S_OK, editor_->SetStringValue(deep.c_str(), nullptr, OLESTR("default")));
  // Quotes and backslashes must come back exactly as written, whatever escaping the store behind
  // the editor needs.
  ASSERT_EQ(S_OK, editor_->SetStringValue(deep.c_str(), OLESTR("Named"), OLESTR("with \"quotes\" and \\")));
  ASSERT_EQ(S_OK, editor_->SetDwordValue(deep.c_str(), OLESTR("Number"), 0x1234));
  EXPECT_EQ(OLESTR("default"), Read(deep, nullptr));
  // A null name and an empty name both mean the key's default value.
  EXPECT_EQ(OLESTR("default"), Read(deep, OLESTR("")));
  EXPECT_EQ(OLESTR("with \"quotes\" and \\"), Read(Under(OLESTR("a\\B\\c")), OLESTR("NAMED")));
  EXPECT_EQ(OLESTR("<missing>"), Read(deep, OLESTR("Absent")));
  EXPECT_EQ(OLESTR("<missing>"), Read(Under(OLESTR("Nowhere")), nullptr));
  // A value of another key than an existing one cannot be set.
  EXPECT_TRUE(FAILED(editor_->SetStringValue(Under(OLESTR("Nowhere")).c_str(), nullptr, OLESTR("x"))));

  // The name differs from "Named" only in case, so this replaces the existing value and doesn't
  // add a second one.
  ASSERT_EQ(S_OK, editor_->SetStringValue(deep.c_str(), OLESTR("named"), OLESTR("replaced")));
  EXPECT_EQ(OLESTR("replaced"), Read(deep, OLESTR("Named")));
  ASSERT_EQ(S_OK, editor_->DeleteValue(deep.c_str(), OLESTR("Named")));
  EXPECT_EQ(OLESTR("<missing>"), Read(deep, OLESTR("Named")));
  // Deleting is repeatable: a value that is already gone, or whose key never existed, still gives
  // S_OK.
  EXPECT_EQ(S_OK, editor_->DeleteValue(deep.c_str(), OLESTR("Named")));
  EXPECT_EQ(S_OK, editor_->DeleteValue(Under(OLESTR("Nowhere")).c_str(), OLESTR("x")));
}

TEST_F(RegistryContractTest, DeletingKeys) {
  ASSERT_EQ(S_OK, editor_->CreateKey(Under(OLESTR("Tree\\Leaf")).c_str()));
  ASSERT_EQ(S_OK, editor_->CreateKey(Under(OLESTR("TreeSibling")).c_str()));
  // Tree still has a child, so nothing is deleted. S_FALSE is a success code, so a caller that
  // tests with SUCCEEDED can't tell this from a deletion.
  EXPECT_EQ(S_FALSE, editor_->DeleteKeyIfLeaf(Under(OLESTR("Tree")).c_str()));
  EXPECT_TRUE(editor_->KeyExists(Under(OLESTR("Tree")).c_str()));
  EXPECT_EQ(S_OK, editor_->DeleteKeyIfLeaf(Under(OLESTR("Tree\\Leaf")).c_str()));
  EXPECT_FALSE(editor_->KeyExists(Under(OLESTR("Tree\\Leaf")).c_str()));
  // The leaf is already gone, and deleting it again gives S_OK, not S_FALSE.
  EXPECT_EQ(S_OK, editor_->DeleteKeyIfLeaf(Under(OLESTR("Tree\\Leaf")).c_str()));

  ASSERT_EQ(S_OK, editor_->CreateKey(Under(OLESTR("Tree\\X\\Y")).c_str()));
  // A value on a middle key makes sure that tree deletion copes with keys that hold both values
  // and subkeys.
  ASSERT_EQ(S_OK, editor_->SetStringValue(Under(OLESTR("Tree\\X")).c_str(), nullptr, OLESTR("v")));
  // The lower-case path must still find the key created as "Tree".
  EXPECT_EQ(S_OK, editor_->DeleteTree(Under(OLESTR("tree")).c_str()));
  EXPECT_FALSE(editor_->KeyExists(Under(OLESTR("Tree")).c_str()));
  EXPECT_FALSE(editor_->KeyExists(Under(OLESTR("Tree\\X\\Y")).c_str()));
  // Only the tree itself: a sibling whose name starts the same way stays.
  EXPECT_TRUE(editor_->KeyExists(Under(OLESTR("TreeSibling")).c_str()));
  // Deleting an absent tree succeeds, which SetUp relies on.
  EXPECT_EQ(S_OK, editor_->DeleteTree(Under(OLESTR("Tree")).c_str()));
}

TEST_F(RegistryContractTest, CommittedChangesAreSeenByTheNextEditor) {
  ASSERT_EQ(S_OK, editor_->CreateKey(Under(OLESTR("Kept")).c_str()));
  ASSERT_EQ(S_OK, editor_->SetStringValue(Under(OLESTR("Kept")).c_str(), nullptr, OLESTR("yes")));
  ASSERT_EQ(S_OK, editor_->Commit());
  // The first editor is dropped before the next one opens, so the value read below can't come from
  // its memory and must have been stored by Commit.
  editor_.reset();
  ASSERT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor_));
  EXPECT_EQ(OLESTR("yes"), Read(Under(OLESTR("Kept")), nullptr));
}

// An editor opened for reading reads what was committed and refuses every change.
TEST_F(RegistryContractTest, AReadingEditorRefusesChanges) {
  const OleString key = Under(OLESTR("Read"));
  ASSERT_EQ(S_OK, editor_->CreateKey(key.c_str()));
  ASSERT_EQ(S_OK, editor_->SetStringValue(key.c_str(), nullptr, OLESTR("yes")));
  // The reading editor sees the key because it was committed before the writing editor was
  // dropped.
  ASSERT_EQ(S_OK, editor_->Commit());
  editor_.reset();
  ASSERT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor_, qv::plat::RegistryAccess::kRead));
  EXPECT_EQ(OLESTR("yes"), Read(key, nullptr));
  // Each changing call is refused with the same E_ACCESSDENIED, including Commit, even though
  // there is nothing to store.
  EXPECT_EQ(E_ACCESSDENIED, editor_->CreateKey(Under(OLESTR("New")).c_str()));
  EXPECT_EQ(E_ACCESSDENIED, editor_->SetStringValue(key.c_str(), nullptr, OLESTR("no")));
  EXPECT_EQ(E_ACCESSDENIED, editor_->SetDwordValue(key.c_str(), OLESTR("n"), 1));
  EXPECT_EQ(E_ACCESSDENIED, editor_->DeleteValue(key.c_str(), nullptr));
  EXPECT_EQ(E_ACCESSDENIED, editor_->DeleteTree(key.c_str()));
  EXPECT_EQ(E_ACCESSDENIED, editor_->DeleteKeyIfLeaf(key.c_str()));
  EXPECT_EQ(E_ACCESSDENIED, editor_->Commit());
  // The refusals must also leave no trace: the new key doesn't exist and the old value still reads
  // "yes".
  EXPECT_FALSE(editor_->KeyExists(Under(OLESTR("New")).c_str()));
  EXPECT_EQ(OLESTR("yes"), Read(key, nullptr));
  // The key of the test goes with a writing editor.
  editor_.reset();
  // TearDown ignores the results of its calls, so with a reading editor its deletion would be
  // refused unnoticed and the committed key would stay behind.
  ASSERT_EQ(S_OK, qv::plat::OpenClassesRegistry(&editor_));
}

}  // namespace
