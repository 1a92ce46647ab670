// The path splitter and joiner: the run-time's _wsplitpath and _wmakepath results on every build.
#include <gtest/gtest.h>

#include "platform/com/files.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"

namespace {

using qv::PathPart;
using qv::PathParts;
using qv::testhost::OleString;

// A part is a start and a length inside a longer text, with no terminator of its own, so the
// length has to bound the copy. An empty part is answered without looking at its start pointer.
OleString Text(const PathPart& part) {
  return part.length == 0 ? OleString() : OleString(part.begin, part.length);
}

// A colon makes a drive only as the second character: "1:/x" has the drive "1:", while ":ab" is
// all name. The extension starts at the last dot after the last separator, so "x.tar.gz" splits
// into "x.tar" and ".gz", "a.b\c" has none, and ".bashrc" is all extension.
TEST(SplitPathTest, FindsDriveFolderNameAndExtensionForBothSeparators) {
  const struct {
    const OLECHAR* path;
    const OLECHAR* drive;
    const OLECHAR* dir;
    const OLECHAR* fname;
    const OLECHAR* ext;
  } kCases[] = {
      {OLESTR("C:\\a\\b\\c.txt"), OLESTR("C:"), OLESTR("\\a\\b\\"), OLESTR("c"), OLESTR(".txt")},
      {OLESTR("C:\\a/b\\c\\"), OLESTR("C:"), OLESTR("\\a/b\\c\\"), OLESTR(""), OLESTR("")},
      {OLESTR("\\\\srv\\share\\dir\\"), OLESTR(""), OLESTR("\\\\srv\\share\\dir\\"), OLESTR(""),
       OLESTR("")},
      {OLESTR("/home/u/x.tar.gz"), OLESTR(""), OLESTR("/home/u/"), OLESTR("x.tar"), OLESTR(".gz")},
      {OLESTR("sub\\dir/f"), OLESTR(""), OLESTR("sub\\dir/"), OLESTR("f"), OLESTR("")},
      {OLESTR("report"), OLESTR(""), OLESTR(""), OLESTR("report"), OLESTR("")},
      {OLESTR(".bashrc"), OLESTR(""), OLESTR(""), OLESTR(""), OLESTR(".bashrc")},
      {OLESTR("a.b\\c"), OLESTR(""), OLESTR("a.b\\"), OLESTR("c"), OLESTR("")},
      {OLESTR("a."), OLESTR(""), OLESTR(""), OLESTR("a"), OLESTR(".")},
      {OLESTR("C:"), OLESTR("C:"), OLESTR(""), OLESTR(""), OLESTR("")},
      {OLESTR("C:x.txt"), OLESTR("C:"), OLESTR(""), OLESTR("x"), OLESTR(".txt")},
      {OLESTR("C:\\"), OLESTR("C:"), OLESTR("\\"), OLESTR(""), OLESTR("")},
      {OLESTR("1:/x"), OLESTR("1:"), OLESTR("/"), OLESTR("x"), OLESTR("")},
      {OLESTR(":ab"), OLESTR(""), OLESTR(""), OLESTR(":ab"), OLESTR("")},
      {OLESTR("C"), OLESTR(""), OLESTR(""), OLESTR("C"), OLESTR("")},
      {OLESTR("/"), OLESTR(""), OLESTR("/"), OLESTR(""), OLESTR("")},
      {OLESTR(""), OLESTR(""), OLESTR(""), OLESTR(""), OLESTR("")},
  };
  for (const auto& c : kCases) {
    PathParts parts;
    qv::SplitPath(c.path, &parts);
    // The rows carry no names, so the path itself identifies the failing one.
    std::string what = qv::testhost::Readable(OleString(c.path));
    EXPECT_EQ(OleString(c.drive), Text(parts.drive)) << what;
    EXPECT_EQ(OleString(c.dir), Text(parts.dir)) << what;
    EXPECT_EQ(OleString(c.fname), Text(parts.fname)) << what;
    EXPECT_EQ(OleString(c.ext), Text(parts.ext)) << what;
  }
}

TEST(SplitPathTest, HasNoLimitOfItsOwnAndTakesNullAsEmpty) {
  OleString longDir = OLESTR("C:");
  for (int i = 0; i < 300; ++i) longDir += OLESTR("\\d");
  OleString path = longDir + OLESTR("\\name.ext");
  PathParts parts;
  qv::SplitPath(path.c_str(), &parts);
  // longDir holds 2 + 300 * 2 = 602 characters. The folder part leaves out "C:" and takes in the
  // separator before the name: 602 - 2 + 1 = 601.
  EXPECT_EQ(longDir.size() - 2 + 1, parts.dir.length);
  EXPECT_EQ(OleString(OLESTR("name")), Text(parts.fname));

  // parts still holds the long path's result here, so a zero sum shows that a null path resets all
  // four lengths.
  qv::SplitPath(nullptr, &parts);
  EXPECT_EQ(0u, parts.drive.length + parts.dir.length + parts.fname.length + parts.ext.length);
}

// A drive without its colon and an extension without its dot are completed: "C" gives "C:" and
// "txt" gives ".txt". A folder gets its closing separator even when no name follows, and null
// parts count as empty.
TEST(MakePathTest, JoinsWithThePlatformSeparatorOnlyWhereOneIsMissing) {
  const OleString kSep(1, qv::plat::kPathSeparator);
  const struct {
    const OLECHAR* drive;
    const OLECHAR* dir;
    const OLECHAR* fname;
    const OLECHAR* ext;
    // Owns its text, because the rows with kSep are joined at run time and a plain pointer would
    // outlive the joined string.
    OleString expected;
  } kCases[] = {
      {OLESTR("C:"), OLESTR("\\a\\"), OLESTR("f"), OLESTR(".txt"), OLESTR("C:\\a\\f.txt")},
      {OLESTR("C:"), OLESTR("\\a"), OLESTR("f"), OLESTR("txt"), OLESTR("C:\\a") + kSep + OLESTR("f.txt")},
      {OLESTR("C"), OLESTR(""), OLESTR("f"), OLESTR(""), OLESTR("C:f")},
      {nullptr, OLESTR("/x/"), OLESTR("f"), nullptr, OLESTR("/x/f")},
      {nullptr, OLESTR("/x/y"), nullptr, nullptr, OLESTR("/x/y") + kSep},
      {OLESTR(""), OLESTR("a/b\\"), OLESTR(""), OLESTR("."), OLESTR("a/b\\.")},
      {nullptr, nullptr, nullptr, nullptr, OLESTR("")},
  };
  for (const auto& c : kCases) {
    OLECHAR strPath[64];
    ASSERT_TRUE(qv::MakePath(strPath, 64, qv::WholeText(c.drive), qv::WholeText(c.dir),
                             qv::WholeText(c.fname), qv::WholeText(c.ext)));
    EXPECT_EQ(c.expected, OleString(strPath));
  }
}

// The folder part keeps its closing separator and the extension its dot, so joining adds nothing
// and the result is the same on every platform. "C:x" has an empty folder and must not gain a
// separator after the drive.
TEST(MakePathTest, RoundTripsWhatSplitPathFound) {
  const OLECHAR* kPaths[] = {OLESTR("C:\\a\\b\\c.txt"), OLESTR("\\\\srv\\s\\f"),
                             OLESTR("/home/u/x.tar.gz"), OLESTR("C:x"), OLESTR(".bashrc")};
  for (const OLECHAR* path : kPaths) {
    PathParts parts;
    qv::SplitPath(path, &parts);
    OLECHAR strPath[64];
    ASSERT_TRUE(qv::MakePath(strPath, 64, parts.drive, parts.dir, parts.fname, parts.ext));
    EXPECT_EQ(OleString(path), OleString(strPath));
  }
}

TEST(MakePathTest, RefusesAPathThatDoesNotFitAndNeverWritesPastTheBuffer) {
  OLECHAR strPath[8];
  // The marks make a stray write visible: with a capacity of 6, index 6 is the first element that
  // must stay untouched.
  for (OLECHAR& c : strPath) c = OLESTR('#');
  // "C:\ab\f.txt" needs 11 characters and the terminator.
  EXPECT_FALSE(qv::MakePath(strPath, 6, qv::WholeText(OLESTR("C:")), qv::WholeText(OLESTR("\\ab\\")),
                            qv::WholeText(OLESTR("f")), qv::WholeText(OLESTR(".txt"))));
  EXPECT_EQ(0, strPath[0]) << "an empty text, not a cut path";
  EXPECT_EQ(OLESTR('#'), strPath[6]);

  // Exactly the capacity with the terminator fits.
  EXPECT_TRUE(qv::MakePath(strPath, 8, qv::WholeText(nullptr), qv::WholeText(OLESTR("/ab/")),
                           qv::WholeText(OLESTR("f.x")), qv::WholeText(nullptr)));
  EXPECT_EQ(OleString(OLESTR("/ab/f.x")), OleString(strPath));
  // A capacity of 0 leaves no room even for the terminator.
  EXPECT_FALSE(qv::MakePath(strPath, 0, qv::WholeText(OLESTR("a")), qv::WholeText(nullptr),
                            qv::WholeText(nullptr), qv::WholeText(nullptr)));
  // All parts are empty and would fit, so only the null buffer can cause this refusal.
  EXPECT_FALSE(qv::MakePath(nullptr, 8, qv::WholeText(nullptr), qv::WholeText(nullptr),
                            qv::WholeText(nullptr), qv::WholeText(nullptr)));
}

}  // namespace
