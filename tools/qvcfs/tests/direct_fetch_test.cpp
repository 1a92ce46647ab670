// Which stored files get and checkout fetch straight from the host: only those whose current
// contents no response can carry.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/com/automation_limits.h"
#include "tests/support/temp_folder.h"
#include "tools/qvcfs/direct_fetch.h"

namespace qv::cli {
namespace {

TEST(DirectFetchTest, OnlyContentsAboveTheLimitAreFetchedDirectly) {
  constexpr uint64_t kLimit = plat::kLargestStoredFileBytes;
  struct Case {
    const char* name;
    bool isLinked;
    bool hasContents;
    uint64_t size;
    bool direct;
  };
  const Case cases[] = {
      {"small", false, true, 5, false},
      {"the largest stored file", false, true, kLimit, false},
      {"one byte more", false, true, kLimit + 1, true},
      {"stored by a Linux client before the limit", false, true, uint64_t{1536} << 20, true},
      {"linked, with a size left from before", true, true, kLimit + 1, false},
      {"no contents", false, false, kLimit + 1, false},
  };
  for (const Case& c : cases) {
    hostcore::StoredFile file;
    file.isLinked = c.isLinked;
    file.hasContents = c.hasContents;
    file.contentsSize = c.size;
    EXPECT_EQ(c.direct, NeedsDirectFetch(file)) << c.name;
  }
}

// What a killed fetch left is removed once nothing has touched it for 15 minutes: only plain
// files of the temporaries' names, read-only ones too; never another name, a folder or a link.
TEST(DirectFetchTest, TemporariesLeftByAKilledFetchAreRemovedOnceStale) {
  namespace fs = std::filesystem;
  const qv::testing::TempFolder folder;
  const fs::path outside = folder.Path("outside.txt");
  qv::testing::WriteBytes(outside, "not the client's");
  const fs::path work = folder.Path("work");
  fs::create_directories(work / "~qv00000000.tmp");
  for (const char* name : {"~qv0badf00d.tmp", "~qv1234ABCD.tmp", "~qv123.tmp", "report.tmp",
                           "~qv0badf00d.tmp.keep"}) {
    qv::testing::WriteBytes(work / name, name);
  }
  fs::permissions(work / "~qv1234ABCD.tmp", fs::perms::owner_write, fs::perm_options::remove);
#if !defined(_WIN32)
  fs::create_symlink(outside, work / "~qvfeedface.tmp");
#endif
  auto names = [&] {
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) {
      left.insert(entry.path().filename().string());
    }
    return left;
  };
  const std::set<std::string> before = names();
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_EQ(0u, RemoveStaleTemporaries(work, plat::kFollowAll, now));
  EXPECT_EQ(before, names());

  EXPECT_EQ(2u, RemoveStaleTemporaries(work, plat::kFollowAll, now + 16 * 60));
  std::set<std::string> expected = before;
  expected.erase("~qv0badf00d.tmp");
  expected.erase("~qv1234ABCD.tmp");
  EXPECT_EQ(expected, names());
  EXPECT_EQ("not the client's", qv::testing::ReadBytes(outside));
}

}  // namespace
}  // namespace qv::cli
