// The target path GetFile derives from an alternate path and the stored file name.
#include <string>

#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/main/alternate_path.h"
#include "platform/com/files.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"

namespace {

using OleString = std::basic_string<OLECHAR>;

constexpr uint32_t kPathBufChars = qv::kMaxPathChars + 1;

void FillJunk(OLECHAR (&strPath)[kPathBufChars]) {
  for (OLECHAR& c : strPath) c = OLESTR('#');
}

bool IsJunk(const OLECHAR (&strPath)[kPathBufChars]) {
  for (OLECHAR c : strPath) {
    if (c != OLESTR('#')) return false;
  }
  return true;
}

// On Windows the joined path is the run-time's; on POSIX the kept folder part is written with
// slashes, so that it opens there.
struct AlternateCase {
  const OLECHAR* alternate;
  const OLECHAR* windows;
  const OLECHAR* posix;
};

const AlternateCase kAlternateCases[] = {
    {OLESTR("D:\\exports\\"), OLESTR("D:\\exports\\report.dat"), OLESTR("D:/exports/report.dat")},
    {OLESTR("D:\\exports"), OLESTR("D:\\report.dat"), OLESTR("D:/report.dat")},
    {OLESTR("exports"), OLESTR("report.dat"), OLESTR("report.dat")},
    {OLESTR("D:"), OLESTR("D:report.dat"), OLESTR("D:report.dat")},
    {OLESTR("D:/exports/"), OLESTR("D:/exports/report.dat"), OLESTR("D:/exports/report.dat")},
    {OLESTR("D:/exports"), OLESTR("D:/report.dat"), OLESTR("D:/report.dat")},
    // A file name at the end of the alternate path is dropped, extension and all.
    {OLESTR("D:\\exports\\old.txt"), OLESTR("D:\\exports\\report.dat"),
     OLESTR("D:/exports/report.dat")},
    // Mixed separators: the folder ends after the last one of either kind.
    {OLESTR("C:\\a/b\\c"), OLESTR("C:\\a/b\\report.dat"), OLESTR("C:/a/b/report.dat")},
    {OLESTR("\\\\srv\\share\\"), OLESTR("\\\\srv\\share\\report.dat"),
     OLESTR("//srv/share/report.dat")},
    {OLESTR("/tmp/out/"), OLESTR("/tmp/out/report.dat"), OLESTR("/tmp/out/report.dat")},
    {OLESTR("sub\\dir\\"), OLESTR("sub\\dir\\report.dat"), OLESTR("sub/dir/report.dat")},
    {OLESTR("\\"), OLESTR("\\report.dat"), OLESTR("/report.dat")},
    // A colon elsewhere is no drive.
    {OLESTR("ab:\\x\\"), OLESTR("ab:\\x\\report.dat"), OLESTR("ab:/x/report.dat")},
    // The current folder exists: it is the folder meant.
    {OLESTR("."), OLESTR(".\\report.dat"), OLESTR("./report.dat")},
    {OLESTR(".\\"), OLESTR(".\\report.dat"), OLESTR("./report.dat")},
};

TEST(AlternateTargetPathTest, CutsAfterTheLastSeparatorAndAppendsTheStoredName) {
  for (const AlternateCase& c : kAlternateCases) {
#if defined(_WIN32)
    const OleString expected = c.windows;
#else
    const OleString expected = c.posix;
#endif
    SCOPED_TRACE(testing::Message() << "alternate #" << (&c - kAlternateCases));
    OLECHAR strTarget[kPathBufChars];
    FillJunk(strTarget);
    ASSERT_EQ(S_OK, qv::MakeAlternateTargetPath(c.alternate, OLESTR("report.dat"), strTarget,
                                                kPathBufChars));
    EXPECT_EQ(expected, OleString(strTarget));
    EXPECT_EQ(OLESTR('#'), strTarget[expected.size() + 1]) << "nothing past the terminator";
  }
}

// The user's own folder named without a separator after it is that folder: the copy goes into it,
// never beside it over the user's files. A last part that is a file, or names nothing, is still
// taken for a file name and dropped.
TEST(AlternateTargetPathTest, AnExistingFolderWithoutSeparatorIsThatFolder) {
  qv::testing::TempFolder folder;
  std::filesystem::create_directory(folder.Path("exports"));
  qv::testing::WriteBytes(folder.Path("notes.txt"), "the user's own");
  const OleString sep(1, qv::plat::kPathSeparator);
  const OleString base = folder.Ole() + sep;
  const struct {
    OleString alternate;
    OleString target;
  } kCases[] = {
      {base + OLESTR("exports"), base + OLESTR("exports") + sep + OLESTR("report.dat")},
      {base + OLESTR("exports") + sep, base + OLESTR("exports") + sep + OLESTR("report.dat")},
      {folder.Ole(), base + OLESTR("report.dat")},
      {base + OLESTR("notes.txt"), base + OLESTR("report.dat")},
      {base + OLESTR("missing"), base + OLESTR("report.dat")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.alternate.begin(), c.alternate.end()));
    OLECHAR strTarget[kPathBufChars];
    FillJunk(strTarget);
    ASSERT_EQ(S_OK, qv::MakeAlternateTargetPath(c.alternate.c_str(), OLESTR("report.dat"),
                                                strTarget, kPathBufChars));
    EXPECT_EQ(c.target, OleString(strTarget));
  }
}

TEST(AlternateTargetPathTest, MissingArgumentsWriteNothing) {
  OLECHAR strTarget[kPathBufChars];
  FillJunk(strTarget);
  EXPECT_EQ(E_INVALIDARG,
            qv::MakeAlternateTargetPath(nullptr, OLESTR("a"), strTarget, kPathBufChars));
  EXPECT_EQ(E_INVALIDARG,
            qv::MakeAlternateTargetPath(OLESTR("x\\"), nullptr, strTarget, kPathBufChars));
  EXPECT_EQ(E_INVALIDARG, qv::MakeAlternateTargetPath(OLESTR("x\\"), OLESTR("a"), strTarget, 0));
  EXPECT_EQ(E_INVALIDARG,
            qv::MakeAlternateTargetPath(OLESTR("x\\"), OLESTR("a"), nullptr, kPathBufChars));
  EXPECT_TRUE(IsJunk(strTarget));
}

// The limit is the 260 characters of a path, never the caller's buffer or its neighbours.
TEST(AlternateTargetPathTest, RefusesAPathOverTheLimitWithoutWritingPastIt) {
  const OleString file = OLESTR("report.dat");  // 10 characters
  struct {
    size_t folderChars;  // the alternate path: a drive, then a folder of this many characters
    bool fits;
  } kCases[] = {
      {260 - 2 - 10 - 1, true},   // D: + folder + \ + report.dat: exactly 260
      {260 - 2 - 10, false},      // 261
      {300, false},               // the folder part alone is over the limit
      {5000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folderChars);
    const OleString alternate = OLESTR("D:") + OleString(c.folderChars, OLESTR('f')) + OLESTR("\\");
    // The destination sits between two guard areas.
    OLECHAR strGuarded[3 * kPathBufChars];
    for (OLECHAR& ch : strGuarded) ch = OLESTR('#');
    OLECHAR* strTarget = strGuarded + kPathBufChars;
    const HRESULT hr =
        qv::MakeAlternateTargetPath(alternate.c_str(), file.c_str(), strTarget, kPathBufChars);
    if (c.fits) {
      ASSERT_EQ(S_OK, hr);
      EXPECT_EQ(260u, OleString(strTarget).size());
      EXPECT_EQ(OleString(strTarget).substr(250), OLESTR("report.dat"));
    } else {
      EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), hr);
      for (uint32_t i = 0; i < kPathBufChars; ++i) ASSERT_EQ(OLESTR('#'), strTarget[i]) << i;
    }
    for (uint32_t i = 0; i < kPathBufChars; ++i) ASSERT_EQ(OLESTR('#'), strGuarded[i]) << i;
    for (uint32_t i = 2 * kPathBufChars + 1; i < 3 * kPathBufChars; ++i) {
      ASSERT_EQ(OLESTR('#'), strGuarded[i]) << i;
    }
  }
}

// A destination smaller than the path is refused too, and left as it was.
TEST(AlternateTargetPathTest, RefusesAPathThatDoesNotFitTheDestination) {
  OLECHAR strSmall[12];
  for (OLECHAR& ch : strSmall) ch = OLESTR('#');
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
            qv::MakeAlternateTargetPath(OLESTR("D:\\x\\"), OLESTR("report.dat"), strSmall, 12));
  for (OLECHAR ch : strSmall) EXPECT_EQ(OLESTR('#'), ch);
  OLECHAR strExact[16];
  ASSERT_EQ(S_OK,
            qv::MakeAlternateTargetPath(OLESTR("D:\\x\\"), OLESTR("report.dat"), strExact, 16));
  EXPECT_EQ(15u, OleString(strExact).size());
}

}  // namespace
