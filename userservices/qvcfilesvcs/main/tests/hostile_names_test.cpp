// Names the host supplies never lead outside the checkout tree: a stored file name that is not one
// safe path component is refused and writes nothing; a workspace identifier always becomes one
// folder inside the tree.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::ComPtr;
using qv::FileHeader;
using qv::IHostCommand;
using qv::testhost::OleString;
using qv::testhost::TestHost;
using qv::testing::CheckoutTree;

// One character more than the longest path, which leaves room for the terminating NUL that the
// assignment to lastPath_ depends on.
constexpr uint32_t kPathBufChars = qv::kMaxPathChars + 1;
// "QUJD": the bytes "ABC".
const OLECHAR kContents[] = OLESTR("\rQUJD");

// Where IsSafeFileName must refuse a name. On Windows both kinds are refused; elsewhere a
// kOnWindows name must be accepted, so the tests also catch a check that is too strict.
enum class Refused { kEverywhere, kOnWindows };

// The name is a counted string rather than a pointer, because some of the names contain a NUL in
// the middle.
struct HostileName {
  OleString name;
  Refused refused;
};

// A literal with an embedded NUL would be cut at it when converted through a pointer, so the
// string is joined from pieces. "a" and "b" give three characters; two empty parts give a single
// NUL, which is a different case from the empty name.
OleString WithNul(const OLECHAR* before, const OLECHAR* after) {
  return OleString(before) + OLECHAR(0) + OleString(after);
}

// Several entries mark a boundary. 256 characters are refused while the tests accept 255. One
// letter before a colon ("a:b") is refused on all platforms like a drive, whereas "ab:c" is
// refused on Windows only.
std::vector<HostileName> HostileNames() {
  const Refused kAll = Refused::kEverywhere;
  const Refused kWin = Refused::kOnWindows;
  return {
      {OLESTR(".."), kAll},
      {OLESTR("."), kAll},
      {OLESTR("..."), kAll},
      {OLESTR(". "), kAll},
      {OLESTR(" .."), kAll},
      {OLESTR(".. "), kAll},
      {OLESTR("a/b"), kAll},
      {OLESTR("a\\b"), kAll},
      {OLESTR("..\\..\\x"), kAll},
      {OLESTR("../../x"), kAll},
      {OLESTR("..\\..\\..\\..\\x"), kAll},
      {OLESTR("../../../../x"), kAll},
      {OLESTR("..\\ZEVureRazovedud\\x"), kAll},
      {OLESTR("/etc/passwd"), kAll},
      {OLESTR("\\x"), kAll},
      {OLESTR("/x"), kAll},
      {OLESTR("x\\"), kAll},
      {OLESTR("x/"), kAll},
      {OLESTR("./x"), kAll},
      {OLESTR(".\\x"), kAll},
      {OLESTR("x/.."), kAll},
      {OLESTR("x\\.."), kAll},
      {OLESTR("a/../../b"), kAll},
      {OLESTR("~\\x"), kAll},
      {OLESTR("C:x"), kAll},
      {OLESTR("C:\\x"), kAll},
      {OLESTR("c:"), kAll},
      {OLESTR("Z:..\\x"), kAll},
      {OLESTR("\\\\srv\\s"), kAll},
      {OLESTR("//srv/s"), kAll},
      {OLESTR("\\\\?\\C:\\x"), kAll},
      {OLESTR("\\\\.\\pipe\\x"), kAll},
      {WithNul(OLESTR("a"), OLESTR("b")), kAll},
      {WithNul(OLESTR(""), OLESTR("")), kAll},
      {WithNul(OLESTR("ok.txt"), OLESTR("\\..\\x")), kAll},
      {OLESTR(""), kAll},
      {OleString(256, OLESTR('a')), kAll},
      {OleString(600, OLESTR('a')), kAll},
      {OLESTR("../") + OleString(300, OLESTR('a')), kAll},
      {OLESTR("CON"), kWin},
      {OLESTR("nul.txt"), kWin},
      {OLESTR("COM1"), kWin},
      {OLESTR("lpt9.log"), kWin},
      {OLESTR("AUX "), kWin},
      {OLESTR("a:b"), kAll},
      {OLESTR("ab:c"), kWin},
      {OLESTR("report.xls:evil"), kWin},
  };
}

// Turns the table's marking into the answer expected on the platform the test was built for.
bool RefusedHere(Refused refused) {
#if defined(_WIN32)
  (void)refused;
  return true;
#else
  return refused == Refused::kEverywhere;
#endif
}

// Names a case in a failure message. Only the first 40 characters are shown, and the full length
// is added when something was cut, so the name of 256 letters ends in "(256 characters)".
std::string What(const OleString& name) {
  return "\"" + qv::testhost::Readable(name.substr(0, 40)) + "\"" +
         (name.size() > 40 ? " (" + std::to_string(name.size()) + " characters)" : "");
}

// Starts each entry on a new indented line, so the text can follow directly after " made" in a
// message.
std::string Describe(const std::set<fs::path>& entries) {
  std::string text;
  for (const fs::path& entry : entries) text += "\n  " + entry.string();
  return text;
}

class HostileNameTest : public ::testing::Test {
 protected:
  // Runs after the test body, when the local owners in FetchStoredFile have let go of their
  // pointers. A reference still counted here was leaked by one of the steps.
  void TearDown() override {
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }

  // The steps of fetching a stored file into its checkout path: the file-header query, the
  // checkout path, and the contents written there.
  HRESULT FetchStoredFile(LONG OID) {
    Bstr bstrService(SysAllocString(qv::kFileServicesName));
    FileHeader header;
    HRESULT hr = qv::QueryFileHeader(bstrService.Get(), host_.HostWorkspace(), OID, &header);
    if (FAILED(hr)) return hr;
    OLECHAR strPath[kPathBufChars];
    // The header comes first because its Filename is an input here. A failure at this step returns
    // before lastPath_ is set and before a command for the contents is opened.
    hr = qv::BuildCheckoutPath(strPath, kPathBufChars, host_.HostWorkspace(), OID,
                               header.Filename);
    if (FAILED(hr)) return hr;
    // Recorded before the write, so a test can tell a fetch that got no path (still empty) from
    // one whose path was built but could not be written.
    lastPath_ = strPath;
    ComPtr<IHostCommand> spCall;
    hr = qv::OpenWorkspaceCommand(host_.Workspace(), bstrService.Get(), nullptr, spCall.Receive());
    if (FAILED(hr)) return hr;
    spCall->Execute(0);
    return qv::WriteContentToFile(strPath, spCall.Get());
  }

  // Removes what a case made under its workspace folder. Windows drops a folder name's trailing
  // dots and blanks, and an empty folder puts the OID folder directly in the tree.
  void RemoveWorkspaceFolder(OleString folder) {
    const OleString tree = tree_.Tree() + qv::plat::kPathSeparator;
    // Tries each spelling the system may have used. For "x. " the loop clears "x. " and "x.", and
    // the line after it clears "x".
    while (!folder.empty() && (folder.back() == OLESTR('.') || folder.back() == OLESTR(' '))) {
      tree_.RemoveNewEntriesUnder(tree + folder);
      folder.pop_back();
    }
    // With nothing left of the name, the tree itself would be the target, so the OID folder is
    // named instead. The 42 must match the OID that the identifier test fetches.
    tree_.RemoveNewEntriesUnder(tree + (folder.empty() ? OleString(OLESTR("42")) : folder));
  }

  // The new entries, without those in other tests' own workspace folders: on Windows the tree is
  // shared with every suite running at the same time. No hostile name leads into such a folder.
  std::set<fs::path> NewEntriesOfThisTest() const {
    const fs::path tree(tree_.Tree());
    const fs::path own = tree / fs::path(tree_.OwnWorkspace());
    std::set<fs::path> entries;
    for (const fs::path& entry : tree_.NewEntries()) {
      // Compares component by component. If the tree is used up, the entry lies in it and
      // mismatch.second is the component directly below: for tree /t/c and entry /t/c/qvtest-7/5/f
      // that is "qvtest-7".
      const auto mismatch = std::mismatch(tree.begin(), tree.end(), entry.begin(), entry.end());
      // The test against end() must come before the iterator is read, since the entry may be the
      // tree itself. Entries outside the tree are not filtered out.
      const bool inOtherTestsFolder = mismatch.first == tree.end() &&
                                      mismatch.second != entry.end() &&
                                      mismatch.second->string().rfind("qvtest-", 0) == 0 &&
                                      *mismatch.second != own.filename();
      if (!inOtherTestsFolder) entries.insert(entry);
    }
    return entries;
  }

  CheckoutTree tree_;
  TestHost host_;
  // FetchStoredFile does not reset this on failure, so a test clears it before each fetch.
  OleString lastPath_;
};

TEST_F(HostileNameTest, IsSafeFileNameRefusesEveryHostileName) {
  const std::vector<HostileName> names = HostileNames();
  // Keeps the loop from passing on a list that was emptied or cut down by mistake.
  ASSERT_GE(names.size(), 40u);
  for (const HostileName& c : names) {
    // The length is passed along, so a name with a NUL is judged as a whole and not just up to the
    // NUL.
    EXPECT_EQ(!RefusedHere(c.refused), qv::IsSafeFileName(c.name.data(), c.name.size()))
        << What(c.name);
  }
  // Harmless neighbours of refused names: "a..b" beside "..", "~$temp.doc" beside "~\x", "cone.d"
  // beside CON and "COM10" beside COM1.
  const OLECHAR* kSafe[] = {OLESTR("report.xls"), OLESTR(".profile"), OLESTR("a..b"),
                            OLESTR("x."),         OLESTR("~$temp.doc"), OLESTR("cone.d"),
                            OLESTR("COM10"),      OLESTR("naïve 漢字.txt")};
  for (const OLECHAR* name : kSafe) {
    EXPECT_TRUE(qv::IsSafeFileName(name, OleStrLen(name))) << What(name);
  }
  EXPECT_TRUE(qv::IsSafeFileName(OleString(255, OLESTR('a')).c_str(), 255));
  EXPECT_FALSE(qv::IsSafeFileName(nullptr, 0));
}

TEST_F(HostileNameTest, AStoredFileNameThatIsNoSafeComponentWritesNothing) {
  host_.SetIdentifier(tree_.OwnWorkspace());
  LONG OID = 100;
  for (const HostileName& c : HostileNames()) {
    // A separate OID for each name, from 101 on, keeps one case's folder from being taken for
    // another's.
    ++OID;
    const auto before = NewEntriesOfThisTest();
    host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='") + c.name + OLESTR("'"));
    host_.OnAnyCommand().Respond(kContents);
    lastPath_.clear();
    HRESULT hr = FetchStoredFile(OID);

    EXPECT_TRUE(tree_.NewEntriesOutsideTree().empty())
        << What(c.name) << " made" << Describe(tree_.NewEntriesOutsideTree());
    if (RefusedHere(c.refused)) {
      EXPECT_TRUE(FAILED(hr)) << What(c.name);
      // Comparing the whole set also catches an empty OID folder left behind by a refused name.
      EXPECT_EQ(before, NewEntriesOfThisTest()) << What(c.name) << " made" << Describe(NewEntriesOfThisTest());
    } else {
      // Accepted here: then it is one file directly in its OID folder.
      ASSERT_EQ(S_OK, hr) << What(c.name);
      // Passing c_str() loses nothing here, because the names with a NUL are refused on all
      // platforms and do not reach this branch.
      EXPECT_EQ(tree_.PathOf(tree_.OwnWorkspace(), OID, c.name.c_str()), lastPath_);
    }
    tree_.RemoveNewEntriesUnder(tree_.Tree() + qv::plat::kPathSeparator + tree_.OwnWorkspace());
  }
}

TEST_F(HostileNameTest, AHostileIdentifierBecomesOneFolderInsideTheTree) {
  for (const HostileName& c : HostileNames()) {
    const auto before = NewEntriesOfThisTest();
    host_.SetIdentifier(c.name);
    host_.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='f.txt'"));
    host_.OnAnyCommand().Respond(kContents);
    lastPath_.clear();
    HRESULT hr = FetchStoredFile(42);

    EXPECT_TRUE(tree_.NewEntriesOutsideTree().empty())
        << What(c.name) << " made" << Describe(tree_.NewEntriesOutsideTree());
    // A path that grew too long is the one failure allowed to leave lastPath_ empty, and it must
    // leave nothing on the disk.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) {
      EXPECT_EQ(before, NewEntriesOfThisTest()) << What(c.name);
    } else if (!lastPath_.empty()) {
      // The path is the tree, one workspace folder, the OID folder and the file.
      const OleString tree = tree_.Tree() + qv::plat::kPathSeparator;
      ASSERT_EQ(tree, lastPath_.substr(0, tree.size())) << What(c.name);
      const OleString tail = OleString(1, qv::plat::kPathSeparator) + OLESTR("42") +
                             qv::plat::kPathSeparator + OLESTR("f.txt");
      // Guards the unsigned subtractions below, which would wrap around on a shorter path. Equal
      // sizes are allowed and mean an empty folder name.
      ASSERT_GE(lastPath_.size(), tree.size() + tail.size()) << What(c.name);
      ASSERT_EQ(tail, lastPath_.substr(lastPath_.size() - tail.size())) << What(c.name);
      // What remains between tree and tail. With tree "/t/" and path "/t/ws/42/f.txt" that is 14 -
      // 3 - 9 = 2 characters, "ws".
      OleString folder = lastPath_.substr(tree.size(), lastPath_.size() - tree.size() - tail.size());
      for (OLECHAR ch : folder) {
        EXPECT_FALSE(qv::IsPathSeparator(ch) || ch == 0) << What(c.name);
      }
      // These two names contain no separator and would pass the loop above, yet they lead to the
      // tree itself or out of it.
      EXPECT_NE(OleString(OLESTR(".")), folder) << What(c.name);
      EXPECT_NE(OleString(OLESTR("..")), folder) << What(c.name);
      // Where the platform accepts the folder name, the file is there and nowhere else.
      if (SUCCEEDED(hr)) {
        EXPECT_TRUE(fs::exists(CheckoutTree::ToPath(lastPath_))) << What(c.name);
      }
      RemoveWorkspaceFolder(folder);
    } else {
      // An identifier may not simply be refused: any failure before a path exists, other than
      // excessive length, counts as an error.
      ADD_FAILURE() << What(c.name) << " gave no path: 0x" << std::hex << hr;
    }
  }
}

}  // namespace
