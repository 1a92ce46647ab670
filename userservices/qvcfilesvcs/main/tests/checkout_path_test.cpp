// The checkout path of an OID, and the creation of its folders.
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"
#include "wire/checkout_tree.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testhost::TestHost;
using qv::testing::CheckoutTree;

// Room for the longest accepted path plus its terminator: kMaxPathChars counts characters without
// the terminator, as the limit test below shows with a path of exactly that length.
constexpr uint32_t kPathBufChars = qv::kMaxPathChars + 1;

// Marks every element, the last one included, so the buffer holds no terminator afterwards. It
// must not be read as a string until a successful call has written one.
void FillJunk(OLECHAR (&strPath)[kPathBufChars]) {
  for (OLECHAR& c : strPath) c = OLESTR('#');
}

// Checks the whole buffer and not just its start, so even a lone terminator written at index 0 by
// a refused call makes this false.
bool IsJunk(const OLECHAR (&strPath)[kPathBufChars]) {
  for (OLECHAR c : strPath) {
    if (c != OLESTR('#')) return false;
  }
  return true;
}

// tree_ is declared before host_, so the data folder is already redirected on Linux when the host
// is made, and it is put back only after the host is gone.
class BuildCheckoutPathTest : public ::testing::Test {
 protected:
  // Runs after each test body while host_ is still alive, so a reference leaked on a refusal path
  // fails the test just as one leaked on success does.
  void TearDown() override {
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }
  // The junk is laid down anew for each call. In a loop, the path of the previous case can
  // therefore neither pass for the result of this one nor hide a write by a refused call. A null
  // file asks for the OID folder.
  HRESULT Build(LONG OID, const OLECHAR* file) {
    FillJunk(strPath_);
    return qv::BuildCheckoutPath(strPath_, kPathBufChars, host_.HostWorkspace(), OID, file);
  }
  // Reads up to the first NUL, so call it only after Build has succeeded. A refused call leaves
  // junk without a terminator, and the read would run off the buffer; use IsJunk there.
  OleString Path() const { return OleString(strPath_); }

  CheckoutTree tree_;
  TestHost host_;
  OLECHAR strPath_[kPathBufChars];
};

TEST_F(BuildCheckoutPathTest, JoinsDataFolderTreeWorkspaceOidAndFileName) {
  // The literal is \\srv\data\proj:1 once C++ has read it. The leading pair is dropped, each later
  // backslash becomes ~_~ and the colon, character 58, becomes ~58~.
  host_.SetIdentifier(OLESTR("\\\\srv\\data\\proj:1"));
  ASSERT_EQ(S_OK, Build(42, OLESTR("report.xls")));
  EXPECT_EQ(tree_.PathOf(OLESTR("srv~_~data~_~proj~58~1"), 42, OLESTR("report.xls")), Path());
  // ElementsAre also fixes the count: one request for the identifier and no other host call.
  EXPECT_THAT(host_.CallLog(), ElementsAre("ws.GetIdentifier"));
  // Path().size() is the index of the terminator, so the element after it must still be junk.
  EXPECT_EQ(OLESTR('#'), strPath_[Path().size() + 1]) << "nothing past the terminator";
}

// One leading pair of backslashes is skipped, each other backslash becomes ~_~, a tilde is doubled
// and a forbidden character becomes its decimal code between tildes. Four backslashes and an x
// thus lose two and give ~_~~_~x. Doubling the tilde keeps a literal one apart from the start of
// an escape. Dots are escaped only where the name holds nothing but dots and blanks, so "a." stays
// as it is.
TEST_F(BuildCheckoutPathTest, EscapesTheIdentifierIntoOneFolderName) {
  // Not terminated, and with a NUL in the middle: the table has to pass the length 3, since a
  // string built from the pointer alone would stop after "a".
  const OLECHAR kNulInside[] = {OLESTR('a'), 0, OLESTR('b')};
  const struct {
    OleString identifier;
    OleString folder;
  } kCases[] = {
      {OLESTR("\\\\srv\\data"), OLESTR("srv~_~data")},
      {OLESTR("\\x"), OLESTR("~_~x")},
      {OLESTR("a\\\\b"), OLESTR("a~_~~_~b")},
      {OLESTR("\\\\\\\\x"), OLESTR("~_~~_~x")},
      {OLESTR("x\\\\"), OLESTR("x~_~~_~")},
      {OLESTR("a~b"), OLESTR("a~~b")},
      {OLESTR("p:1|2"), OLESTR("p~58~1~124~2")},
      {OLESTR("\"*/:<>?|\\~"), OLESTR("~34~~42~~47~~58~~60~~62~~63~~124~~_~~~")},
      {OLESTR("a b!c#$%&'()+,;=@[]^_`{}"), OLESTR("a b!c#$%&'()+,;=@[]^_`{}")},
      {OLESTR("\x01\t\x1f\x7f"), OLESTR("\x01\t\x1f\x7f")},
      {OLESTR("\u00e9\u6f22\u00ff"), OLESTR("\u00e9\u6f22\u00ff")},
      {OLESTR("ws"), OLESTR("ws")},
      // An identifier of exactly the skipped pair gives an empty workspace folder.
      {OLESTR("\\\\"), OLESTR("")},
      {OLESTR(""), OLESTR("")},
      // Folder names of dots and blanks only would name the tree or its parent.
      {OLESTR("."), OLESTR("~46~")},
      {OLESTR(".."), OLESTR("~46~~46~")},
      {OLESTR("..."), OLESTR("~46~~46~~46~")},
      {OLESTR("\\\\.."), OLESTR("~46~~46~")},
      {OLESTR(". "), OLESTR("~46~ ")},
      {OLESTR(" .. "), OLESTR(" ~46~~46~ ")},
      {OLESTR("a."), OLESTR("a.")},
      {OLESTR(".a"), OLESTR(".a")},
      {OLESTR("   "), OLESTR("   ")},
      // A NUL inside the identifier must not end the path early.
      {OleString(kNulInside, 3), OLESTR("a~0~b")},
  };
  for (const auto& c : kCases) {
    host_.SetIdentifier(c.identifier);
    std::string what = qv::testhost::Readable(c.identifier);
    // ASSERT rather than EXPECT, because Path() on the next line needs the terminator that only a
    // successful call writes.
    ASSERT_EQ(S_OK, Build(1, OLESTR("f"))) << what;
    EXPECT_EQ(tree_.PathOf(c.folder, 1, OLESTR("f")), Path()) << what;
  }
}

// A null identifier that comes with success counts as an empty one, unlike a failing call, which
// is refused further down. The path then has two separators in a row where the workspace name
// would stand.
TEST_F(BuildCheckoutPathTest, ANullIdentifierGivesAnEmptyFolder) {
  host_.SetIdentifierNull();
  ASSERT_EQ(S_OK, Build(1, OLESTR("f")));
  EXPECT_EQ(tree_.PathOf(OLESTR(""), 1, OLESTR("f")), Path());
}

TEST_F(BuildCheckoutPathTest, WritesTheOidInSignedDecimal) {
  const struct {
    LONG OID;
    const OLECHAR* folder;
  } kCases[] = {{0, OLESTR("0")},
                {-7, OLESTR("-7")},
                {42, OLESTR("42")},
                {INT32_MIN, OLESTR("-2147483648")}};
  for (const auto& c : kCases) {
    ASSERT_EQ(S_OK, Build(c.OID, nullptr));
    // No identifier is set here, so the host answers with its default, test-workspace, which needs
    // no escaping.
    OleString expected = tree_.PathOf(OLESTR("test-workspace"), c.OID, nullptr);
    EXPECT_EQ(expected, Path()) << c.OID;
    EXPECT_EQ(qv::plat::kPathSeparator, Path().back()) << "the OID folder ends in a separator";
  }
}

// Unlike the identifier, the name goes in as given: the tilde in "a b~c.txt" is not doubled.
// Leading or inner dots are accepted too; it is the whole name ".." that the refusal test below
// rejects.
TEST_F(BuildCheckoutPathTest, AppendsTheFileNameUnescaped) {
  const OLECHAR* kNames[] = {OLESTR("report.xls"), OLESTR("a b~c.txt"), OLESTR("\u00e9t\u00e9.doc"),
                             OLESTR(".profile"), OLESTR("x..y"), OLESTR("n'ame")};
  for (const OLECHAR* name : kNames) {
    ASSERT_EQ(S_OK, Build(3, name));
    EXPECT_EQ(tree_.PathOf(OLESTR("test-workspace"), 3, name), Path());
  }
}

// Calls the function directly, since Build always passes a real buffer, its full size and a
// workspace. Each call leaves out one of these three.
TEST_F(BuildCheckoutPathTest, RefusesMissingArgumentsWithoutWriting) {
  OLECHAR strPath[kPathBufChars];
  FillJunk(strPath);
  EXPECT_EQ(E_INVALIDARG, qv::BuildCheckoutPath(nullptr, kPathBufChars, host_.HostWorkspace(), 1,
                                                nullptr));
  EXPECT_EQ(E_INVALIDARG, qv::BuildCheckoutPath(strPath, 0, host_.HostWorkspace(), 1, nullptr));
  EXPECT_EQ(E_INVALIDARG, qv::BuildCheckoutPath(strPath, kPathBufChars, nullptr, 1, nullptr));
  EXPECT_TRUE(IsJunk(strPath));
  EXPECT_TRUE(host_.CallLog().empty());
}

// An empty name is not the same as a null one: null asks for the OID folder, while "" is an error.
// Both kinds of slash and the colon are refused on every platform, since such a name could lead
// out of the OID folder.
TEST_F(BuildCheckoutPathTest, RefusesAnUnsafeFileNameBeforeAskingTheHost) {
  const OLECHAR* kNames[] = {OLESTR(""), OLESTR(".."), OLESTR("a\\b"), OLESTR("a/b"),
                             OLESTR("C:x")};
  for (const OLECHAR* name : kNames) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_NAME), Build(1, name))
        << qv::testhost::Readable(OleString(name));
    EXPECT_TRUE(IsJunk(strPath_));
  }
  // Checked once after the loop, so it covers all five names: the name is judged before the host
  // is asked for anything.
  EXPECT_TRUE(host_.CallLog().empty());
}

TEST_F(BuildCheckoutPathTest, RefusesAPathOverTheLimitInsteadOfCuttingIt) {
  // The identifier length that makes the path of file "f" exactly 260 characters.
  const size_t fixedPart = tree_.PathOf(OLESTR(""), 1, OLESTR("f")).size();
  // Guards the unsigned subtraction below, which would wrap to a huge length if the temporary data
  // folder alone used up the limit.
  ASSERT_LT(fixedPart, qv::kMaxPathChars);
  const size_t fitting = qv::kMaxPathChars - fixedPart;

  // The letter w needs no escape, so each identifier character adds exactly one to the path.
  host_.SetIdentifier(OleString(fitting, OLESTR('w')));
  ASSERT_EQ(S_OK, Build(1, OLESTR("f")));
  EXPECT_EQ(qv::kMaxPathChars, Path().size());

  // One character over, clearly over, and far longer than the buffer itself. In each case nothing
  // may be written, not even the part that would fit.
  const size_t kTooLong[] = {fitting + 1, fitting + 200, 5000};
  for (size_t length : kTooLong) {
    host_.SetIdentifier(OleString(length, OLESTR('w')));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Build(1, OLESTR("f"))) << length;
    EXPECT_TRUE(IsJunk(strPath_)) << length;
  }
  // One escaped character more than fits: the escape's length counts.
  host_.SetIdentifier(OleString(fitting - 2, OLESTR('w')) + OLESTR(":"));
  // The colon becomes the four characters ~58~, so the folder name has fitting - 2 + 4 = fitting +
  // 2 characters and is refused. Counted unescaped it would be fitting - 1 and would pass.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Build(1, OLESTR("f")));
}

TEST_F(BuildCheckoutPathTest, RefusesAPathThatDoesNotFitTheCallersBuffer) {
  const OleString expected = tree_.PathOf(OLESTR("test-workspace"), 1, OLESTR("f"));
  OLECHAR strPath[kPathBufChars];
  FillJunk(strPath);
  // The characters plus the terminator. With exact - 1 all characters would fit and only the
  // terminator would not, which still has to be refused.
  const uint32_t exact = static_cast<uint32_t>(expected.size()) + 1;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
            qv::BuildCheckoutPath(strPath, exact - 1, host_.HostWorkspace(), 1, OLESTR("f")));
  EXPECT_TRUE(IsJunk(strPath));
  EXPECT_EQ(S_OK, qv::BuildCheckoutPath(strPath, exact, host_.HostWorkspace(), 1, OLESTR("f")));
  EXPECT_EQ(expected, OleString(strPath));
  // The terminator sits at exact - 1, so this is the first element beyond the size that was
  // passed.
  EXPECT_EQ(OLESTR('#'), strPath[exact]);
}

TEST_F(BuildCheckoutPathTest, AFailingIdentifierIsRefusedRatherThanSharingAFolder) {
  host_.Answer(HostMethod::GetIdentifier, E_ACCESSDENIED);
  EXPECT_EQ(E_ACCESSDENIED, Build(1, OLESTR("f")));
  EXPECT_TRUE(IsJunk(strPath_));
}

#if !defined(_WIN32)
// Links may be followed to the roaming data folder and no further inside the tree; elsewhere to
// the file's folder, not the file.
TEST_F(BuildCheckoutPathTest, LinksAreFollowedUpToTheTreeOrTheFilesFolder) {
  const OleString data = tree_.DataFolder();
  const uint32_t cchData = static_cast<uint32_t>(data.size());
  const OleString sep(1, qv::plat::kPathSeparator);
  const OleString tree = data + sep + qv::wire::kCheckoutTreeFolder;
  const uint32_t kAll = qv::plat::kFollowAll;
  const struct {
    OleString path;
    uint32_t inTree;   // CheckoutTreeFollowChars
    uint32_t asCopy;   // LocalCopyFollowChars
  } kCases[] = {
      {tree + sep + OLESTR("ws") + sep + OLESTR("42") + sep + OLESTR("f.txt"), cchData, cchData},
      {tree + OLESTR("\\ws/42\\"), cchData, cchData},
      {tree, cchData, cchData},
      {data + sep + OLESTR("ZEVureRazovedudX") + sep + OLESTR("f"), kAll,
       cchData + 18},
      {data, kAll, static_cast<uint32_t>(data.rfind(qv::plat::kPathSeparator) + 1)},
      {OLESTR("f.txt"), kAll, 0},
      {OLESTR("D:f.txt"), kAll, 0},
      {OLESTR("out\\sub/f.txt"), kAll, 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    EXPECT_EQ(c.inTree, qv::CheckoutTreeFollowChars(c.path.c_str()));
    EXPECT_EQ(c.asCopy, qv::LocalCopyFollowChars(c.path.c_str()));
  }
  EXPECT_EQ(kAll, qv::CheckoutTreeFollowChars(nullptr));
  EXPECT_EQ(kAll, qv::LocalCopyFollowChars(nullptr));
}

TEST_F(BuildCheckoutPathTest, ADataFolderEndingInASeparatorGetsNoSecondOne) {
  // The fixture's tree_ has set the variable by now, so getenv does not return null here, which a
  // string could not be built from.
  std::string data = std::getenv("XDG_DATA_HOME");
  setenv("XDG_DATA_HOME", (data + "/").c_str(), 1);
  ASSERT_EQ(S_OK, Build(5, OLESTR("f")));
  // tree_ read the data folder when it was made, so PathOf still uses the spelling without the
  // extra slash. The destructor of tree_ puts the variable back.
  EXPECT_EQ(tree_.PathOf(OLESTR("test-workspace"), 5, OLESTR("f")), Path());
}

TEST_F(BuildCheckoutPathTest, NoDataFolderIsAFailureAndNoRelativePath) {
  // A data folder below a plain file cannot be created.
  fs::path data = CheckoutTree::ToPath(tree_.DataFolder());
  { std::ofstream(data / "plain") << "x"; }
  setenv("XDG_DATA_HOME", (data / "plain" / "data").c_str(), 1);
  HRESULT hr = Build(5, OLESTR("f"));
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_TRUE(IsJunk(strPath_));
  // The data folder is settled before the host is asked, so its failure leaves the host untouched.
  EXPECT_TRUE(host_.CallLog().empty());
}
#endif

// CreateDirectoryPath's requests, recorded instead of made.
std::vector<OleString> Requests(const OLECHAR* path) {
  std::vector<OleString> requests;
  // The callback reports failure for every folder, yet the table below expects the children as
  // well: a folder that could not be made, perhaps because it exists, must not end the walk.
  qv::detail::CreateDirectoryPathWith(
      path,
      [](const OLECHAR* folder, void* context) {
        static_cast<std::vector<OleString>*>(context)->push_back(folder);
        return false;
      },
      &requests);
  return requests;
}

// Each separator of either kind ends a folder, and the text before it is asked for unless it is
// empty or just a drive. In a//b/ the separators at 1, 2 and 4 give "a", "a/" and "a//b". Text
// after the last separator is a file name and is left out.
TEST(CreateDirectoryPathTest, AsksForEachFolderParentBeforeChild) {
  const struct {
    const OLECHAR* path;
    std::vector<OleString> requests;
  } kCases[] = {
      {OLESTR("C:\\a/b\\c\\"), {OLESTR("C:\\a"), OLESTR("C:\\a/b"), OLESTR("C:\\a/b\\c")}},
      {OLESTR("\\\\srv\\share\\dir\\"),
       {OLESTR("\\"), OLESTR("\\\\srv"), OLESTR("\\\\srv\\share"), OLESTR("\\\\srv\\share\\dir")}},
      {OLESTR("C:\\Users\\u\\ZEVureRazovedud\\ws\\42\\"),
       {OLESTR("C:\\Users"), OLESTR("C:\\Users\\u"), OLESTR("C:\\Users\\u\\ZEVureRazovedud"),
        OLESTR("C:\\Users\\u\\ZEVureRazovedud\\ws"), OLESTR("C:\\Users\\u\\ZEVureRazovedud\\ws\\42")}},
      {OLESTR("C:\\Users\\u\\f.txt"), {OLESTR("C:\\Users"), OLESTR("C:\\Users\\u")}},
      {OLESTR("/tmp/x/y/"), {OLESTR("/tmp"), OLESTR("/tmp/x"), OLESTR("/tmp/x/y")}},
      {OLESTR("sub\\dir\\"), {OLESTR("sub"), OLESTR("sub\\dir")}},
      {OLESTR("C:sub/f"), {OLESTR("C:sub")}},
      {OLESTR("a//b/"), {OLESTR("a"), OLESTR("a/"), OLESTR("a//b")}},
      {OLESTR("C:\\"), {}},
      {OLESTR("C:"), {}},
      {OLESTR("\\"), {}},
      {OLESTR("f.txt"), {}},
      {OLESTR(""), {}},
      {nullptr, {}},
  };
  for (const auto& c : kCases) {
    EXPECT_THAT(Requests(c.path), ElementsAreArray(c.requests))
        << qv::testhost::Readable(c.path != nullptr ? OleString(c.path) : OleString());
  }
}

TEST(CreateDirectoryPathTest, AFolderPartOverTheLimitCreatesNothing) {
  OleString path = OLESTR("C:");
  while (path.size() <= qv::kMaxPathChars) path += OLESTR("\\d");
  // Makes the last d a folder instead of a file name, so that it counts towards the folder part.
  // Not even the short parents may be asked for then.
  path += OLESTR("\\");
  EXPECT_TRUE(Requests(path.c_str()).empty());
  // Up to the limit, the chain is asked for.
  OleString fits = OLESTR("C:") + OleString(qv::kMaxPathChars - 3, OLESTR('d')) + OLESTR("\\");
  // 2 + (kMaxPathChars - 3) + 1 characters reach the limit exactly, closing separator included.
  // That separator is the only one, hence one request.
  EXPECT_EQ(1u, Requests(fits.c_str()).size());
}

TEST(CreateDirectoryPathTest, CreatesTheChainOnDiskAndChangesNothingTheSecondTime) {
  CheckoutTree tree;
  const OLECHAR sep = qv::plat::kPathSeparator;
  const OleString base = tree.Tree() + sep + tree.OwnWorkspace();
  // Both separators name folders on every build.
  OleString folders = base + sep + OLESTR("a") + OLESTR("\\b/c") + sep;
  // Returns no result to check, so the outcome is read from the disk.
  qv::CreateDirectoryPath(folders.c_str());
  EXPECT_TRUE(fs::is_directory(CheckoutTree::ToPath(base + sep + OLESTR("a") + sep + OLESTR("b") +
                                                    sep + OLESTR("c"))));
  auto made = tree.NewEntriesUnder(base);
  EXPECT_EQ(4u, made.size()) << "the base folder, a, b and c";
  qv::CreateDirectoryPath(folders.c_str());
  EXPECT_EQ(made, tree.NewEntriesUnder(base));

  // A file path makes its folders and not the file.
  OleString file = base + sep + OLESTR("x") + sep + OLESTR("y") + sep + OLESTR("f.txt");
  qv::CreateDirectoryPath(file.c_str());
  EXPECT_TRUE(fs::is_directory(CheckoutTree::ToPath(base + sep + OLESTR("x") + sep + OLESTR("y"))));
  EXPECT_FALSE(fs::exists(CheckoutTree::ToPath(file)));
  // The four folders from before plus x and y; a seventh entry would be the file.
  EXPECT_EQ(6u, tree.NewEntriesUnder(base).size());
}

}  // namespace
