// The temporary files of local copies: what a killed operation left in a folder is removed by
// the next one that makes a temporary there, and nothing else is.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/local_copy.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"

namespace {

namespace fs = std::filesystem;
namespace plat = qv::plat;
using qv::testing::TempFolder;
using qv::testing::WriteBytes;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

// Of a folder's entries only plain files named as our temporaries are removed, once nothing has
// touched them for the bound, and not while somebody holds one open; a read-only one goes too.
TEST(StaleTemporariesTest, OnlyOurOwnUntouchedTemporariesAreRemoved) {
  TempFolder folder;
  const fs::path oid = folder.Path("42");
  fs::create_directories(oid);
  const char* const kOurs[] = {"~qv0123abcd.tmp", "~qvdeadbeef.tmp"};
  const char* const kOthers[] = {"~qv0123abcd.txt", "~qv0123ABCD.tmp", "~qv0123abc.tmp",
                                 "~qv0123abcde.tmp", "report.tmp", "a.txt"};
  for (const char* name : kOurs) WriteBytes(oid / name, "left by a killed operation");
  for (const char* name : kOthers) WriteBytes(oid / name, "somebody's file");
  fs::create_directories(oid / "~qv11111111.tmp");
#if !defined(_WIN32)
  // A link of our name is no temporary of ours; neither it nor what it names is touched.
  WriteBytes(folder.Path("outside.txt"), "the user's own");
  fs::create_symlink(folder.Path("outside.txt"), oid / "~qv33333333.tmp");
#endif
  const qv::testing::OleString heldPath = qv::testing::ToOle(oid / "~qv22222222.tmp");
  qv::UniqueResource<plat::FileHandleTraits> writer(plat::OpenForWriting(heldPath.c_str()));
  ASSERT_TRUE(writer);
  const std::string kWriting = "being written right now";
  uint32_t written = 0;
  ASSERT_TRUE(plat::Write(writer.Get(), kWriting.data(), static_cast<uint32_t>(kWriting.size()),
                          &written));
  const qv::testing::OleString readOnly = qv::testing::ToOle(oid / "~qvdeadbeef.tmp");
  ASSERT_TRUE(plat::SetAttributes(readOnly.c_str(),
                                  plat::GetAttributes(readOnly.c_str()) | plat::kAttributeReadOnly));

  const qv::testing::OleString target = qv::testing::ToOle(oid / "a.txt");
  qv::PathParts parts;
  qv::SplitPath(target.c_str(), &parts);
  const std::set<std::string> before = Entries(oid);
  EXPECT_EQ(0u, qv::RemoveStaleTemporaries(parts, plat::kFollowAll, Now()))
      << "nothing is old enough yet";
  EXPECT_EQ(before, Entries(oid));

  const int64_t later = Now() + qv::kStaleTemporarySeconds + 60;
  EXPECT_EQ(2u, qv::RemoveStaleTemporaries(parts, plat::kFollowAll, later));
  std::set<std::string> expected = before;
  for (const char* name : kOurs) expected.erase(name);
  EXPECT_EQ(expected, Entries(oid));
  EXPECT_TRUE(fs::is_directory(oid / "~qv11111111.tmp"));
#if !defined(_WIN32)
  EXPECT_TRUE(fs::is_symlink(oid / "~qv33333333.tmp"));
  EXPECT_EQ("the user's own", qv::testing::ReadBytes(folder.Path("outside.txt")));
#endif
  EXPECT_TRUE(fs::exists(oid / "~qv22222222.tmp")) << "held open, it stays";

  writer.Reset();
  EXPECT_EQ(kWriting, qv::testing::ReadBytes(oid / "~qv22222222.tmp")) << "and whole";
  EXPECT_EQ(1u, qv::RemoveStaleTemporaries(parts, plat::kFollowAll, later))
      << "once it is closed, what was held goes too";
  EXPECT_FALSE(fs::exists(oid / "~qv22222222.tmp"));
}

// A missing folder, or one the path cannot name, removes nothing and reports nothing.
TEST(StaleTemporariesTest, AFolderThatCannotBeReadRemovesNothing) {
  TempFolder folder;
  const qv::testing::OleString target = qv::testing::ToOle(folder.Path("absent") / "a.txt");
  qv::PathParts parts;
  qv::SplitPath(target.c_str(), &parts);
  plat::SetLastError(1234);
  EXPECT_EQ(0u, qv::RemoveStaleTemporaries(parts, plat::kFollowAll, Now() + 86400));
  EXPECT_EQ(1234u, plat::LastError()) << "the caller's last error is kept";
}

}  // namespace
