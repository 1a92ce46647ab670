// A 64 MiB file stored and read back whole: the bytes come back exactly, and the client's peak
// memory grows by far less than the file, as it does only when contents travel in chunks (a
// file held whole on the way in or out would add its full size at least once).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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

// The server ends the connection (as a restart does) while a check-in's chunks are on the way:
// the command fails saying the server cannot be reached, nothing of it is stored, and the next
// command reconnects and works.
TEST(LargeFileTest, AConnectionCutMidTransferStoresNothingAndTheNextCommandWorks) {
  testing::TestDatabase db;
  std::unique_ptr<TeamStore> store = TeamStore::Create(db.Conninfo());
  const std::vector<uint8_t> first = testing::RandomBytes(1000, 1);
  const std::vector<uint8_t> second = testing::RandomBytes(64 * kMiB, 2);
  int32_t oid = 0;
  {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    NewFile file;
    file.filename = OLESTR("big.bin");
    file.linkPath = OLESTR("/src/big.bin");
    file.contents = &first;
    oid = store->InsertFile(file);
    transaction.Commit();
  }

  // Cuts the store's connection once its chunks are being written, within a bounded wait.
  std::thread cutter([&] {
    const std::string writing =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db.Name() +
        "' AND application_name = 'qvcfs' AND query LIKE 'SELECT qv.put_chunk%'";
    for (int attempt = 0; attempt < 5000 && db.QueryInt(writing) == 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testing::ServerSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                       db.Name() + "' AND application_name = 'qvcfs'");
  });
  const HostFailure failure = testing::CatchRefusal([&] {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    ASSERT_TRUE(store->FindFile(oid, true).has_value());
    store->SetCheckoutOwner(oid, store->Role());
    store->StoreContents(oid, second, 7, OLESTR("bob"));
    transaction.Commit();
  });
  cutter.join();
  EXPECT_EQ(E_FAIL, failure.Result());
  ASSERT_FALSE(failure.Records().empty());
  EXPECT_NE(std::string::npos,
            testing::Narrow(failure.Records()[0].description).find("cannot be reached"))
      << testing::Describe(failure);
  EXPECT_NE(std::string::npos, testing::Narrow(failure.Records()[0].description)
                                   .find("File 1's contents cannot be stored."))
      << testing::Describe(failure);
  // The lost server is named by its database and host.
  EXPECT_NE(std::string::npos, testing::Narrow(failure.Records()[0].description)
                                   .find("(database '" + db.Name() + "' on /"))
      << testing::Describe(failure);

  EXPECT_EQ(1, db.QueryInt("SELECT version FROM qv.files"));
  EXPECT_EQ(1, db.QueryInt("SELECT count(*) FROM qv.versions"));
  EXPECT_EQ(1, db.QueryInt("SELECT count(*) FROM qv.chunks"));
  {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    ASSERT_TRUE(store->FindFile(oid, true).has_value());
    store->SetCheckoutOwner(oid, store->Role());
    EXPECT_EQ(2, store->StoreContents(oid, second, 7, OLESTR("bob")));
    transaction.Commit();
  }
  EXPECT_EQ(64, db.QueryInt("SELECT count(*) FROM qv.chunks WHERE version = 2"));
}

}  // namespace
}  // namespace qv::team
