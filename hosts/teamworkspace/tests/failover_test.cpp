// A failover under a working client: a primary with a synchronous streaming standby, a client on
// the two-host address checking in one version after another, the primary killed in the middle
// of a check-in and the standby promoted. The client keeps going on the new primary; a call cut
// by the failover reports a failure, never success; and every check-in that was accepted is
// there afterwards, contents and all, with the last accepted one as the file's contents. And a
// hung first server of an address holds a client back only for a bounded time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using hostcore::HostText;
using testing::Base64;
using testing::ChecksumText;
using testing::Exchange;
using testing::Narrow;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1u << 20;

HostText CheckinRequest(const std::vector<uint8_t>& bytes) {
  return HostText(OLESTR("CheckinFile OID='1' Filename='f.bin' Checksum='")) +
         ChecksumText(bytes) + OLESTR("'\r") + Base64(bytes);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

TEST(FailoverTest, EveryAcceptedCheckinSurvivesThePrimarysDeath) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  testing::OwnServer primary(54350);
  testing::SqlAt(primary.Conninfo() + " dbname=postgres", "CREATE DATABASE ws");
  testing::OwnServer standby(primary, 54351);
  ASSERT_FALSE(primary.Conninfo().empty());
  ASSERT_FALSE(standby.Conninfo().empty());
  // A commit is confirmed only once the standby has it.
  ASSERT_EQ("sync|on", testing::QueryTextAt(primary.Conninfo() + " dbname=postgres",
                                            "SELECT sync_state || '|' || "
                                            "current_setting('synchronous_commit') FROM "
                                            "pg_stat_replication"));
  const std::string address = "host=" + primary.SocketFolder() + "," + standby.SocketFolder() +
                              " port=" + std::to_string(primary.Port()) + "," +
                              std::to_string(standby.Port()) +
                              " user=postgres dbname=ws target_session_attrs=read-write "
                              "connect_timeout=2";

  // While no server of the address takes writes, the refusal says so rather than blaming the
  // address or the database.
  const HostFailure standbyOnly = testing::CatchRefusal([&] {
    PgConnection connection(standby.Conninfo() + " dbname=ws target_session_attrs=read-write",
                            1000);
  });
  ASSERT_FALSE(standbyOnly.Records().empty());
  EXPECT_NE(std::string::npos, Narrow(standbyOnly.Records()[0].description)
                                   .find("until a standby is promoted"))
      << testing::Describe(standbyOnly);

  ComPtr<TeamWorkspace> workspace = TeamWorkspace::Open(address, true);
  // The workspace acts for the role that logged in: the server's superuser here.
  ASSERT_EQ(HostText(OLESTR("postgres")), workspace->CurrentUser());
  ComPtr<IHostWorkspace> spWsp;
  ASSERT_EQ(S_OK, workspace->Dispatch().As(IID_IHostWorkspace, &spWsp));
  HostText response;
  std::string description;
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("AddFile"),
                           OLESTR("AddFile Filename='f.bin' LinkPath='/src/f.bin' "
                                  "Checksum='25287' IsLinked='0'\rYWJj"),
                           &response, &description))
      << description;
  ASSERT_EQ(HostText(OLESTR("1")), response);

  // Kills the primary while the fourth or a later check-in's contents are being written, then
  // promotes the standby.
  std::atomic<int> accepted{0};
  std::atomic<bool> promoted{false};
  std::thread failover([&] {
    while (accepted < 3 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(testing::WaitForStatement(primary.Conninfo() + " dbname=ws",
                                          "SELECT qv.put_chunk", std::chrono::seconds(5)))
        << "no check-in was seen under way when the primary was killed";
    primary.Kill();
    standby.Promote();
    promoted = true;
  });

  // The SHA-256 of every accepted check-in's contents, in order.
  std::vector<std::string> acceptedSha;
  int acceptedAfterPromotion = 0;
  std::vector<std::string> failures;
  for (uint32_t round = 1; acceptedAfterPromotion < 3 && Clock::now() < deadline; ++round) {
    const bool afterPromotion = promoted;
    const std::vector<uint8_t> contents = testing::RandomBytes(4 * kMiB + round, round);
    HRESULT hr = Exchange(spWsp.Get(), OLESTR("CheckoutFile"),
                          OLESTR("CheckoutFile OID='1' User='postgres' RequireContents='0'"),
                          &response, &description);
    if (SUCCEEDED(hr)) {
      hr = Exchange(spWsp.Get(), OLESTR("CheckinFile"), CheckinRequest(contents), &response,
                    &description);
    }
    if (FAILED(hr)) {
      failures.push_back(description);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    acceptedSha.push_back(Narrow(hostcore::ComputeContentSha256(contents)));
    ++accepted;
    if (afterPromotion) ++acceptedAfterPromotion;
  }
  failover.join();

  ASSERT_GE(acceptedAfterPromotion, 3) << "the client did not come back on the new primary";
  EXPECT_FALSE(failures.empty()) << "no call met the failover";
  for (const std::string& failure : failures) {
    EXPECT_TRUE(failure.find("workspace server cannot be reached") != std::string::npos ||
                failure.find("until a standby is promoted") != std::string::npos)
        << failure;
  }

  // The new primary's versions whose stored pieces hash to their recorded SHA-256, in order.
  const std::string onStandby = standby.Conninfo() + " dbname=ws";
  const std::vector<std::string> intact = Split(
      testing::QueryTextAt(
          onStandby,
          "SELECT string_agg(v.sha256, ',' ORDER BY v.version) FROM qv.versions v "
          "WHERE v.oid = 1 AND v.sha256 = (SELECT encode(sha256(string_agg(c.data, ''::bytea "
          "ORDER BY c.seq)), 'hex') FROM qv.chunks c WHERE c.oid = v.oid AND "
          "c.version = v.version)"),
      ',');
  // Each accepted check-in is there, in the order it was accepted (a call that failed may or
  // may not have been stored: its outcome was reported as unknown).
  size_t at = 0;
  for (const std::string& sha : acceptedSha) {
    while (at < intact.size() && intact[at] != sha) ++at;
    EXPECT_LT(at, intact.size()) << "an accepted check-in is missing: " << sha;
  }
  EXPECT_EQ(acceptedSha.back(),
            testing::QueryTextAt(onStandby,
                                 "SELECT v.sha256 FROM qv.files f JOIN qv.versions v ON "
                                 "v.oid = f.oid AND v.version = f.version WHERE f.oid = 1"));
  // The same client reads the latest contents back, and a new file gets a new OID.
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("GetFile"), OLESTR("1"), &response, &description))
      << description;
  EXPECT_NE(HostText::npos, response.find(HostText(OLESTR("SHA256='")) +
                                          HostText(acceptedSha.back().begin(),
                                                   acceptedSha.back().end())));
  ASSERT_EQ(S_OK, Exchange(spWsp.Get(), OLESTR("AddFile"),
                           OLESTR("AddFile Filename='g.bin' LinkPath='/src/g.bin' "
                                  "Checksum='25287' IsLinked='0'\rYWJj"),
                           &response, &description))
      << description;
  EXPECT_NE(HostText(OLESTR("1")), response);
  std::printf("failover: %zu check-ins accepted, %zu calls failed\n", acceptedSha.size(),
              failures.size());
}

// A first server that hangs (its socket takes the connection, nothing answers) holds a client
// only for the connect timeout; then the next server of the address is tried. The address sets
// no timeout of its own: it is this host's default, or libpq's environment's when it has one.
struct HungServerCase {
  const char* name;
  const char* environmentTimeout;  // PGCONNECT_TIMEOUT; null: unset
  int limitSeconds;
};

class HungServerTest : public ::testing::TestWithParam<HungServerCase> {};

TEST_P(HungServerTest, IsPassedOverWithinTheConnectTimeout) {
  const HungServerCase& c = GetParam();
  testing::OwnServer hung(54352);
  testing::OwnServer live(54353);
  ASSERT_FALSE(hung.Conninfo().empty());
  ASSERT_FALSE(live.Conninfo().empty());
  testing::SqlAt(live.Conninfo() + " dbname=postgres", "CREATE DATABASE ws");
  const std::string address = "host=" + hung.SocketFolder() + "," + live.SocketFolder() +
                              " port=" + std::to_string(hung.Port()) + "," +
                              std::to_string(live.Port()) + " user=postgres dbname=ws";
  if (c.environmentTimeout != nullptr) setenv("PGCONNECT_TIMEOUT", c.environmentTimeout, 1);
  hung.Freeze();
  const auto start = Clock::now();
  std::future<std::string> opened = std::async(std::launch::async, [&] {
    try {
      return Narrow(TeamStore::Create(address)->ServerLabel());
    } catch (const HostFailure& failure) {
      return testing::Describe(failure);
    }
  });
  const bool inTime =
      opened.wait_for(std::chrono::seconds(c.limitSeconds)) == std::future_status::ready;
  // Thawed in any case, so that a connection attempt still waiting on it ends.
  hung.Thaw();
  const std::string label = opened.get();
  unsetenv("PGCONNECT_TIMEOUT");
  EXPECT_TRUE(inTime) << "the client waited on the hung server for " << c.limitSeconds << " s";
  EXPECT_NE(std::string::npos, label.find(live.SocketFolder())) << label;
  std::printf("hung first server passed over after %.1f s\n",
              std::chrono::duration<double>(Clock::now() - start).count());
}

INSTANTIATE_TEST_SUITE_P(
    Timeouts, HungServerTest,
    ::testing::Values(HungServerCase{"HostDefault", nullptr, 40},
                      HungServerCase{"FromTheEnvironment", "2", 8}),
    [](const ::testing::TestParamInfo<HungServerCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace qv::team
