// The workspace server stopped (fast shutdown, or a crash by immediate shutdown) and started
// again while a 64 MiB file travels, in either direction: the command fails saying what failed,
// that the server went away and what to do; nothing of it is stored; and the next command on the
// same workspace object reconnects, prepares its statements again and works.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "wire/checksum.h"

namespace qv::team {
namespace {

using hostcore::HostText;
using testing::Base64;
using testing::ChecksumText;
using testing::Exchange;
using testing::QueryTextAt;

constexpr size_t kMiB = 1u << 20;

// Everything the workspace database records about file 1, read outside the host: its version,
// holder and checksum, how many versions and pieces of contents are kept, and the SHA-256 of
// the current version's pieces put together.
std::string StoredState(const std::string& conninfo) {
  return QueryTextAt(
      conninfo,
      "SELECT concat_ws('|', f.version, coalesce(f.checkout_owner, '-'), f.checksum, "
      "(SELECT count(*) FROM qv.versions), (SELECT count(*) FROM qv.chunks), "
      "(SELECT encode(sha256(string_agg(c.data, ''::bytea ORDER BY c.seq)), 'hex') "
      " FROM qv.chunks c WHERE c.oid = f.oid AND c.version = f.version)) "
      "FROM qv.files f WHERE f.oid = 1");
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct RestartCase {
  const char* name;
  const char* shutdownMode;
  // True: the server goes away while a check-in's contents are written; false: while a
  // GetFile's contents are read.
  bool checkin;
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

class ServerRestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(ServerRestartTest, ACutTransferFailsClearlyStoresNothingAndTheNextCommandWorks) {
  const RestartCase& c = GetParam();
  // The first version is the large one when reading, a small one when the large one is written.
  const std::vector<uint8_t> first = testing::RandomBytes(c.checkin ? 1000 : 64 * kMiB, 1);
  const std::vector<uint8_t> second = testing::RandomBytes(64 * kMiB, 2);

  testing::OwnServer server(54340);
  ASSERT_FALSE(server.Conninfo().empty());
  ASSERT_EQ("on,on,on", QueryTextAt(server.Conninfo() + " dbname=postgres",
                                    "SELECT string_agg(setting, ',') FROM pg_settings WHERE name "
                                    "IN ('fsync', 'synchronous_commit', 'full_page_writes')"));
  testing::SqlAt(server.Conninfo() + " dbname=postgres", "CREATE DATABASE ws");
  const std::string conninfo = server.Conninfo() + " dbname=ws connect_timeout=10";

  ComPtr<TeamWorkspace> workspace = TeamWorkspace::Open(conninfo, true);
  // The workspace acts for the role that logged in: the server's superuser here.
  ASSERT_EQ(HostText(OLESTR("postgres")), workspace->CurrentUser());
  ComPtr<IHostWorkspace> spWsp;
  ASSERT_EQ(S_OK, workspace->Dispatch().As(IID_IHostWorkspace, &spWsp));

  HostText response;
  std::string description;
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("AddFile"),
                           HostText(OLESTR("AddFile Filename='big.bin' LinkPath='/src/big.bin' "
                                           "Checksum='")) +
                               ChecksumText(first) + OLESTR("' IsLinked='0'\r") + Base64(first),
                           &response, &description))
      << description;
  ASSERT_EQ(HostText(OLESTR("1")), response);
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("CheckoutFile"),
                           OLESTR("CheckoutFile OID='1' User='postgres' RequireContents='0'"),
                           &response, &description))
      << description;
  HostText headerBefore;
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("GetFileHeader"), OLESTR("1"), &headerBefore));
  const std::string stateBefore = StoredState(conninfo);
  ASSERT_FALSE(stateBefore.empty());

  const OLECHAR* command = c.checkin ? OLESTR("CheckinFile") : OLESTR("GetFile");
  const HostText request =
      c.checkin ? HostText(OLESTR("CheckinFile OID='1' Filename='big.bin' Checksum='")) +
                      ChecksumText(second) + OLESTR("'\r") + Base64(second)
                : HostText(OLESTR("1"));
  const std::string transferring =
      c.checkin ? "SELECT qv.put_chunk" : "SELECT seq, data FROM qv.chunks";

  // Stops the server once the contents are on their way, and starts it again; bounded waits.
  // A read can still reach its end between the moment the statement is seen and the moment the
  // server stops; such a read must have handed over every byte, and the cut is tried again (a
  // few times at most), so that the case below is the one this test is about.
  std::atomic<bool> sawTransfer{false};
  HRESULT hr = S_OK;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::thread breaker([&] {
      sawTransfer = testing::WaitForStatement(server.Conninfo() + " dbname=ws", transferring,
                                              std::chrono::seconds(60));
      server.Halt(c.shutdownMode);
      server.Resume();
    });
    hr = Exchange(spWsp.Get(), command, request, &response, &description);
    breaker.join();
    if (c.checkin || hr != S_OK) break;
    const size_t whole = response.find(OLESTR('\r'));
    ASSERT_NE(HostText::npos, whole);
    ASSERT_TRUE(response.compare(whole + 1, HostText::npos, Base64(first)) == 0)
        << "a read that ended before the cut handed over other bytes";
  }

  EXPECT_TRUE(sawTransfer) << "the transfer was never seen under way";
  EXPECT_EQ(E_FAIL, hr) << description;
  EXPECT_TRUE(Holds(description, c.checkin ? "File 1's contents cannot be stored."
                                           : "File 1's contents cannot be read."))
      << description;
  EXPECT_TRUE(Holds(description, "The workspace server cannot be reached")) << description;
  EXPECT_TRUE(Holds(description, "try again")) << description;
  EXPECT_EQ(stateBefore, StoredState(conninfo));

  // The same workspace object: its connection is made again, and with it every statement.
  HostText headerAfter;
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("GetFileHeader"), OLESTR("1"), &headerAfter,
                           &description))
      << description;
  EXPECT_EQ(testing::Narrow(headerBefore), testing::Narrow(headerAfter));
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), command, request, &response, &description))
      << description;
  if (c.checkin) {
    const uint32_t checksum = wire::ComputeChecksum(second.data(), second.size());
    EXPECT_EQ("2|-|" + std::to_string(checksum) + "|2|65|" +
                  testing::Narrow(hostcore::ComputeContentSha256(second)),
              StoredState(conninfo));
  } else {
    const size_t contentsAt = response.find(OLESTR('\r'));
    ASSERT_NE(HostText::npos, contentsAt);
    EXPECT_TRUE(response.compare(contentsAt + 1, HostText::npos, Base64(first)) == 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ServerRestartTest,
    ::testing::Values(RestartCase{"FastShutdownDuringCheckin", "fast", true},
                      RestartCase{"CrashDuringCheckin", "immediate", true},
                      RestartCase{"FastShutdownDuringGetFile", "fast", false},
                      RestartCase{"CrashDuringGetFile", "immediate", false}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A server restarted while the workspace object sits between commands ended its session without
// any command of it under way: the next command starts on a new connection and works, rather than
// failing on the old one.
class IdleRestartTest : public ::testing::TestWithParam<const char*> {};

TEST_P(IdleRestartTest, TheNextCommandReconnectsAndWorks) {
  testing::OwnServer server(54341);
  ASSERT_FALSE(server.Conninfo().empty());
  testing::SqlAt(server.Conninfo() + " dbname=postgres", "CREATE DATABASE ws");
  ComPtr<TeamWorkspace> workspace =
      TeamWorkspace::Open(server.Conninfo() + " dbname=ws connect_timeout=10", true);
  // The workspace acts for the role that logged in: the server's superuser here.
  ASSERT_EQ(HostText(OLESTR("postgres")), workspace->CurrentUser());
  ComPtr<IHostWorkspace> spWsp;
  ASSERT_EQ(S_OK, workspace->Dispatch().As(IID_IHostWorkspace, &spWsp));
  HostText response;
  std::string description;
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("AddFile"),
                           OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' "
                                  "Checksum='25287' IsLinked='0'\rYWJj"),
                           &response, &description))
      << description;

  server.Halt(GetParam());
  server.Resume();
  EXPECT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("GetFile"), OLESTR("1"), &response, &description))
      << description;
  server.Halt(GetParam());
  server.Resume();
  EXPECT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("CheckoutFile"),
                           OLESTR("CheckoutFile OID='1' User='postgres' RequireContents='0'"),
                           &response, &description))
      << description;
}

// A statement sent on a session that the server has already ended fails as a lost connection
// (what to do included), and leaves the connection marked lost, so the next command reconnects.
TEST_P(IdleRestartTest, AStatementOnAnEndedSessionReportsTheServerGone) {
  testing::OwnServer server(54342);
  ASSERT_FALSE(server.Conninfo().empty());
  PgConnection connection(server.Conninfo() + " dbname=postgres", 10000);
  server.Halt(GetParam());
  const HostFailure failure = testing::CatchRefusal(
      [&] { connection.Execute("SELECT 1", OLESTR("The probe cannot run.")); });
  const std::string description =
      failure.Records().empty() ? std::string() : testing::Narrow(failure.Records()[0].description);
  EXPECT_EQ(E_FAIL, failure.Result());
  EXPECT_TRUE(Holds(description, "The probe cannot run.")) << description;
  EXPECT_TRUE(Holds(description, "The workspace server cannot be reached")) << description;
  EXPECT_NE(CONNECTION_OK, PQstatus(connection.Get()));
  server.Resume();
  connection.EnsureOpen();
  EXPECT_EQ("SELECT", connection.Execute("SELECT 1", OLESTR("The probe cannot run.")).substr(0, 6));
}

INSTANTIATE_TEST_SUITE_P(Restarts, IdleRestartTest, ::testing::Values("fast", "immediate"));

}  // namespace
}  // namespace qv::team
