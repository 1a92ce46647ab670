// A 64 MiB file stored and read back whole: the bytes come back exactly, and the client's peak
// memory grows by far less than the file, as it does only when contents travel in chunks (a
// file held whole on the way in or out would add its full size at least once).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using Kind = TeamStore::Transaction::Kind;
constexpr size_t kMiB = 1u << 20;

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS").
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Starts a new peak: afterwards VmHWM is the resident size from now on.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  ASSERT_TRUE(clear.good()) << "cannot reset the peak resident size";
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(LargeFileTest, SixtyFourMiBRoundTripKeepsClientMemoryFlat) {
  constexpr size_t kSize = 64 * kMiB;
  constexpr long kBoundKiB = 16 * 1024;
  testing::TestDatabase db;
  std::unique_ptr<TeamStore> store = TeamStore::Create(db.Conninfo());
  const std::vector<uint8_t> contents = testing::RandomBytes(kSize, 64);

  ResetPeak();
  long base = StatusKiB("VmRSS");
  auto start = std::chrono::steady_clock::now();
  int32_t oid = 0;
  {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    NewFile file;
    file.filename = OLESTR("big.bin");
    file.linkPath = OLESTR("/src/big.bin");
    file.contents = &contents;
    file.storedBy = OLESTR("alice");
    oid = store->InsertFile(file);
    transaction.Commit();
  }
  const double writeSeconds = Seconds(start);
  const long writeGrowth = StatusKiB("VmHWM") - base;

  ResetPeak();
  base = StatusKiB("VmRSS");
  start = std::chrono::steady_clock::now();
  size_t offset = 0;
  bool equal = true;
  {
    TeamStore::Transaction transaction(*store, Kind::kRead);
    store->ReadContents(oid, [&](const uint8_t* data, size_t size) {
      equal = equal && size <= kSize - offset &&
              std::memcmp(contents.data() + offset, data, size) == 0;
      offset += size;
    });
    transaction.Commit();
  }
  const double readSeconds = Seconds(start);
  const long readGrowth = StatusKiB("VmHWM") - base;

  EXPECT_TRUE(equal);
  EXPECT_EQ(kSize, offset);
  EXPECT_EQ(64, db.QueryInt("SELECT count(*) FROM qv.chunks"));
  EXPECT_LT(writeGrowth, kBoundKiB);
  EXPECT_LT(readGrowth, kBoundKiB);
  std::printf("64 MiB: write %.2f s (+%ld KiB peak), read %.2f s (+%ld KiB peak)\n", writeSeconds,
              writeGrowth, readSeconds, readGrowth);
}

}  // namespace
}  // namespace qv::team
