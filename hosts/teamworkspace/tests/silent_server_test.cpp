// A server that stops answering, and servers that refuse a connection, on servers of this test's
// own reached over 127.0.0.1 with password logins. A backend stopped (SIGSTOP) in the middle of a
// large read, of a check-in's chunks, or a commit that the server never confirms ends the command
// within the bound (3 s here), with a message that names the server and says what became of the
// command; each kind of refused connection says its own cause.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = TeamStore::Transaction::Kind;
using testing::Describe;
using testing::Narrow;
using testing::OwnServer;
using testing::StoppedProcess;

constexpr size_t kMiB = 1u << 20;
// Versions are stored by the role that logged in.
const HostText kStoredBy = OLESTR("qv_password_user");
constexpr int kBoundSeconds = 3;
// What a stalled command may take beyond the bound: reading what the socket still holds, and
// closing. Far below a second on this machine; generous for a loaded one.
constexpr double kSlackSeconds = 5.0;

double SecondsSince(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool Holds(const HostFailure& failure, const std::string& fragment) {
  return !failure.Records().empty() &&
         Narrow(failure.Records()[0].description).find(fragment) != std::string::npos;
}

class SilentServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only what a test sets: no password file of the machine's account.
    setenv("PGPASSFILE", "/nonexistent/qv-test-pgpass", 1);
    primaryPort_ = testing::FreeTcpPort();
    primary_ = new OwnServer(OwnServer::OverTcp{}, primaryPort_);
    testing::SqlAt(primary_->Conninfo() + " dbname=postgres",
                   std::string("CREATE DATABASE ws OWNER ") + testing::kPasswordRole);
    // The server's throwaway settings turn synchronous commit off; a commit here waits for the
    // standby, as on a production pair.
    testing::SqlAt(primary_->Conninfo() + " dbname=postgres",
                   "ALTER DATABASE ws SET synchronous_commit = on");
    // Chosen while the primary listens, so it is another port.
    standbyPort_ = testing::FreeTcpPort();
    standby_ = new OwnServer(*primary_, standbyPort_);
  }
  static void TearDownTestSuite() {
    delete standby_;
    delete primary_;
    unsetenv("PGPASSFILE");
  }
  void SetUp() override { setenv("PGPASSWORD", testing::kRightPassword, 1); }
  void TearDown() override { unsetenv("PGPASSWORD"); }

  // A password login over TCP to the workspace database of `port`, with the given extra words.
  static std::string Address(int port, const std::string& extra) {
    return "host=127.0.0.1 port=" + std::to_string(port) + " user=" + testing::kPasswordRole +
           " dbname=ws " + extra;
  }
  // The primary's workspace database over its socket, outside the host, as the administrator.
  static std::string Inspection() { return primary_->Conninfo() + " dbname=ws"; }

  // A workspace holding one file of `size` random bytes; its OID.
  static int32_t StoreFile(TeamStore& store, size_t size) {
    contents_ = testing::RandomBytes(size, 21);
    TeamStore::Transaction transaction(store, Kind::kWrite);
    NewFile file;
    file.filename = OLESTR("big.bin");
    file.linkPath = OLESTR("/src/big.bin");
    file.contents = &contents_;
    const int32_t oid = store.InsertFile(file);
    transaction.Commit();
    return oid;
  }

  // Checks what every stalled command says: what failed, the server by database, host and port,
  // and the bound.
  static void ExpectNamesServerAndBound(const HostFailure& failure, const std::string& what) {
    EXPECT_TRUE(Holds(failure, what)) << Describe(failure);
    EXPECT_TRUE(Holds(failure, "database 'ws' on 127.0.0.1:" + std::to_string(primaryPort_)))
        << Describe(failure);
    EXPECT_TRUE(Holds(failure, "for " + std::to_string(kBoundSeconds) + " s")) << Describe(failure);
    EXPECT_TRUE(Holds(failure, "qvcfs_server_timeout")) << Describe(failure);
  }

  // Waits (bounded) until the server has ended the session of backend `pid`.
  static bool SessionEnds(int pid) {
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE pid = " + std::to_string(pid);
    for (int i = 0; i < 500; ++i) {
      if (testing::QueryTextAt(primary_->Conninfo() + " dbname=postgres", sql) == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static inline OwnServer* primary_ = nullptr;
  static inline OwnServer* standby_ = nullptr;
  static inline int primaryPort_ = 0;
  static inline int standbyPort_ = 0;
  static inline std::vector<uint8_t> contents_;
};

TEST_F(SilentServerTest, AReadFromAStoppedBackendEndsWithinTheBoundAndTheNextReadWorks) {
  std::unique_ptr<TeamStore> store =
      TeamStore::Create(Address(primaryPort_, "qvcfs_server_timeout=3"));
  const int32_t oid = StoreFile(*store, 64 * kMiB);

  std::unique_ptr<StoppedProcess> stopped;
  int backend = 0;
  Clock::time_point stoppedAt;
  size_t received = 0;
  const HostFailure failure = testing::CatchRefusal([&] {
    TeamStore::Transaction transaction(*store, Kind::kRead);
    store->ReadVersionContents(oid, 1, [&](const uint8_t*, size_t size) {
      if (!stopped) {
        backend = testing::WaitForBackend(Inspection(), "SELECT seq, data FROM qv.chunks",
                                          std::chrono::seconds(5));
        stopped = std::make_unique<StoppedProcess>(backend);
        stoppedAt = Clock::now();
      }
      received += size;
    });
  });
  const double waited = SecondsSince(stoppedAt);
  ASSERT_TRUE(stopped) << Describe(failure);
  stopped->Continue();
  std::printf("stopped backend during a read: the command gave up after %.2f s (bound %d s)\n",
              waited, kBoundSeconds);

  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TIMEOUT), failure.Result()) << Describe(failure);
  ExpectNamesServerAndBound(failure, "File " + std::to_string(oid) + "'s contents cannot be read.");
  EXPECT_GE(waited, kBoundSeconds - 0.1);
  EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);
  EXPECT_LT(received, contents_.size());
  // The connection was closed under the stopped backend, which ends its session once it runs.
  EXPECT_TRUE(SessionEnds(backend));

  std::vector<uint8_t> again;
  {
    TeamStore::Transaction transaction(*store, Kind::kRead);
    ASSERT_TRUE(store->ReadVersionContents(oid, 1, [&](const uint8_t* data, size_t size) {
      again.insert(again.end(), data, data + size);
    }));
  }
  EXPECT_TRUE(again == contents_);
}

// The bound is on silence, not on the command: a backend that keeps stopping for less than the
// bound and running again for a moment (a slow link, a busy server) delivers the whole file,
// however much longer than the bound the read takes.
TEST_F(SilentServerTest, AReadThatKeepsMovingIsNeverCutOffHoweverLongItTakes) {
  constexpr int kBound = 2;
  std::unique_ptr<TeamStore> store =
      TeamStore::Create(Address(primaryPort_, "qvcfs_server_timeout=" + std::to_string(kBound)));
  const int32_t oid = StoreFile(*store, 64 * kMiB);

  std::atomic<bool> done{false};
  std::atomic<int> backend{0};
  std::atomic<int> pauses{0};
  std::atomic<size_t> arrived{0};
  // Each pause of the backend is shorter than the bound, and the next begins only once the read
  // has moved on: on a loaded machine a resumed backend may need far longer than a fixed few
  // milliseconds before it sends again, and the read must then still count as moving.
  std::thread staller([&] {
    backend = testing::WaitForBackend(Inspection(), "SELECT seq, data FROM qv.chunks",
                                      std::chrono::seconds(10));
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (backend != 0 && !done && Clock::now() < limit) {
      const size_t before = arrived;
      {
        StoppedProcess stopped(backend);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
      ++pauses;
      while (!done && arrived == before && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  const auto start = Clock::now();
  std::vector<uint8_t> received;
  bool read = false;
  std::string failure;
  try {
    TeamStore::Transaction transaction(*store, Kind::kRead);
    read = store->ReadVersionContents(oid, 1, [&](const uint8_t* data, size_t size) {
      received.insert(received.end(), data, data + size);
      arrived += size;
    });
  } catch (const HostFailure& cut) {
    failure = Describe(cut);
  } catch (const std::exception& other) {
    failure = other.what();
  }
  const double took = SecondsSince(start);
  done = true;
  staller.join();
  EXPECT_TRUE(read);
  EXPECT_EQ("", failure) << "the read was cut off after " << took << " s, " << pauses.load()
                         << " pauses";
  std::printf("a read paused %d times for 0.6 s took %.2f s with a bound of %d s\n",
              pauses.load(), took, kBound);
  EXPECT_TRUE(received == contents_);
  EXPECT_GT(took, 2.0 * kBound);
}

TEST_F(SilentServerTest, ACheckinToAStoppedBackendEndsWithinTheBoundAndStoresNothing) {
  // The bound from the environment this time.
  setenv(kServerTimeoutVariable, "3", 1);
  std::unique_ptr<TeamStore> store = TeamStore::Create(Address(primaryPort_, ""));
  unsetenv(kServerTimeoutVariable);
  const int32_t oid = StoreFile(*store, 1000);
  const std::vector<uint8_t> edited = testing::RandomBytes(64 * kMiB, 22);

  std::unique_ptr<StoppedProcess> stopped;
  int backend = 0;
  Clock::time_point stoppedAt;
  std::thread stopper([&] {
    backend = testing::WaitForBackend(Inspection(), "SELECT qv.put_chunk",
                                      std::chrono::seconds(10));
    stopped = std::make_unique<StoppedProcess>(backend);
    stoppedAt = Clock::now();
  });
  const HostFailure failure = testing::CatchRefusal([&] {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    ASSERT_TRUE(store->FindFile(oid, true).has_value());
    store->SetCheckoutOwner(oid, store->Role());
    store->StoreContents(oid, edited, 7, kStoredBy);
    transaction.Commit();
  });
  const Clock::time_point failedAt = Clock::now();
  stopper.join();
  const double waited = std::chrono::duration<double>(failedAt - stoppedAt).count();
  ASSERT_TRUE(stopped);
  stopped->Continue();
  std::printf("stopped backend during a check-in: the command gave up after %.2f s (bound %d s)\n",
              waited, kBoundSeconds);

  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TIMEOUT), failure.Result()) << Describe(failure);
  ExpectNamesServerAndBound(failure,
                            "File " + std::to_string(oid) + "'s contents cannot be stored.");
  EXPECT_TRUE(Holds(failure, "so it changed nothing")) << Describe(failure);
  EXPECT_GE(waited, kBoundSeconds - 0.1);
  EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);
  EXPECT_TRUE(SessionEnds(backend));
  // As said: nothing of it was stored, and the next check-in works.
  const std::string ofFile = " WHERE oid = " + std::to_string(oid);
  EXPECT_EQ("1", testing::QueryTextAt(Inspection(), "SELECT count(*) FROM qv.versions" + ofFile));
  EXPECT_EQ("1", testing::QueryTextAt(Inspection(), "SELECT count(*) FROM qv.chunks" + ofFile));
  {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    ASSERT_TRUE(store->FindFile(oid, true).has_value());
    store->SetCheckoutOwner(oid, store->Role());
    EXPECT_EQ(2, store->StoreContents(oid, edited, 7, kStoredBy));
    transaction.Commit();
  }
}

// The primary confirms a commit only once its synchronous standby has it: with the primary's
// WAL sender stopped, the commit is never confirmed, and the command cannot know whether it was
// stored. It was, here, as the primary shows once its sender runs again.
TEST_F(SilentServerTest, ACommitTheServerNeverConfirmsEndsWithinTheBoundInDoubt) {
  std::unique_ptr<TeamStore> store =
      TeamStore::Create(Address(primaryPort_, "qvcfs_server_timeout=3"));
  const int32_t oid = StoreFile(*store, 1000);
  const std::string sender = testing::QueryTextAt(primary_->Conninfo() + " dbname=postgres",
                                                  "SELECT pid FROM pg_stat_replication");
  ASSERT_FALSE(sender.empty());
  const std::string versions =
      "SELECT count(*) FROM qv.versions WHERE oid = " + std::to_string(oid);
  ASSERT_EQ("1", testing::QueryTextAt(Inspection(), versions));

  StoppedProcess stopped(std::stoi(sender));
  const auto start = Clock::now();
  const HostFailure failure = testing::CatchRefusal([&] {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    ASSERT_TRUE(store->FindFile(oid, true).has_value());
    store->SetCheckoutOwner(oid, store->Role());
    store->StoreContents(oid, testing::RandomBytes(2000, 23), 7, kStoredBy);
    transaction.Commit();
  });
  const double waited = SecondsSince(start);
  stopped.Continue();
  std::printf("unconfirmed commit: the command gave up after %.2f s (bound %d s)\n", waited,
              kBoundSeconds);

  EXPECT_EQ(XACT_E_INDOUBT, failure.Result()) << Describe(failure);
  ExpectNamesServerAndBound(failure, "may or may not have been stored");
  EXPECT_FALSE(Holds(failure, "changed nothing")) << Describe(failure);
  EXPECT_GE(waited, kBoundSeconds - 0.1);
  EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);
  // The commit becomes visible only once the standby has confirmed it to the running sender and
  // the backend has finished it: that takes a moment after the sender runs again.
  std::string stored = testing::QueryTextAt(Inspection(), versions);
  for (int i = 0; i < 100 && stored != "2"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stored = testing::QueryTextAt(Inspection(), versions);
  }
  EXPECT_EQ("2", stored);
}

TEST_F(SilentServerTest, EachRefusedConnectionSaysItsOwnCause) {
  struct Case {
    const char* name;
    std::string address;
    const char* password;  // PGPASSWORD, or null
    HRESULT hr;
    const char* reason;
  };
  const int nothing = testing::FreeTcpPort();
  const Case cases[] = {
      {"wrong password", Address(primaryPort_, ""), "qv-wrong-password", E_ACCESSDENIED,
       "The server refused the authentication: check the role's password"},
      {"no password", Address(primaryPort_, ""), nullptr, E_ACCESSDENIED,
       "asks for a password and none was found"},
      {"missing database",
       "host=127.0.0.1 port=" + std::to_string(primaryPort_) + " user=" + testing::kPasswordRole +
           " dbname=qv_missing",
       testing::kRightPassword, E_FAIL, "The server has no such database"},
      {"standby only", Address(standbyPort_, "target_session_attrs=read-write"),
       testing::kRightPassword, E_FAIL, "No server of the address takes writes"},
      {"primary down, standby up",
       "host=127.0.0.1,127.0.0.1 port=" + std::to_string(nothing) + "," +
           std::to_string(standbyPort_) + " user=" + testing::kPasswordRole +
           " dbname=ws target_session_attrs=read-write",
       testing::kRightPassword, E_FAIL, "No server of the address takes writes"},
      {"server down", Address(nothing, ""), testing::kRightPassword, E_FAIL,
       "Check that the server runs and that the address (host, port) is right"},
  };
  for (const Case& c : cases) {
    if (c.password != nullptr) {
      setenv("PGPASSWORD", c.password, 1);
    } else {
      unsetenv("PGPASSWORD");
    }
    const HostFailure failure = testing::CatchRefusal([&] { TeamStore::Open(c.address); });
    EXPECT_EQ(c.hr, failure.Result()) << c.name << ": " << Describe(failure);
    EXPECT_TRUE(Holds(failure, c.reason)) << c.name << ": " << Describe(failure);
    EXPECT_TRUE(Holds(failure, "Cannot connect to the team workspace (database '"))
        << c.name << ": " << Describe(failure);
    EXPECT_TRUE(Holds(failure, " on 127.0.0.1:")) << c.name << ": " << Describe(failure);
    // libpq's own words follow in the ordinary form: no SQLSTATE, no source location.
    ASSERT_EQ(2u, failure.Records().size()) << c.name << ": " << Describe(failure);
    const std::string server = Narrow(failure.Records()[1].description);
    EXPECT_EQ(std::string::npos, server.find("LOCATION")) << c.name << ": " << server;
    for (const char* code : {"28P01", "3D000"}) {
      EXPECT_EQ(std::string::npos, server.find(code)) << c.name << ": " << server;
    }
  }
}

}  // namespace
}  // namespace qv::team
