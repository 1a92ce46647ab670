// Which stored files get and checkout fetch straight from the host: only those whose current
// contents no response can carry.
#include <gtest/gtest.h>

#include "platform/com/automation_limits.h"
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

}  // namespace
}  // namespace qv::cli
