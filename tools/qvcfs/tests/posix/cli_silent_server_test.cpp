// The program on a team workspace whose server stops answering in the middle of a large get and
// of a check-in (its backend stopped with SIGSTOP), reached over 127.0.0.1 with the password in
// ~/.pgpass and a bound of 3 s in the address: each command ends within the bound, saying which
// server, what it was doing and what became of it, and nothing raw of the server's reaches the
// terminal. Once the server runs again, the same commands work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using Clock = std::chrono::steady_clock;
using team::testing::OwnServer;
using team::testing::StoppedProcess;

constexpr int kBoundSeconds = 3;
constexpr double kSlackSeconds = 5.0;
constexpr size_t kSize = 64u << 20;
// On a team workspace the user is the role that logs in.
const std::string kUser = team::testing::kPasswordRole;

class CliSilentServerTest : public CliTest {
 protected:
  CliSilentServerTest()
      : port_(team::testing::FreeTcpPort()), server_(OwnServer::OverTcp{}, port_) {
    team::testing::SqlAt(server_.Conninfo() + " dbname=postgres",
                         std::string("CREATE DATABASE ws OWNER ") + team::testing::kPasswordRole);
    // A commit waits for a synchronous standby, as on a production pair (the server's throwaway
    // settings turn that off).
    team::testing::SqlAt(server_.Conninfo() + " dbname=postgres",
                         "ALTER DATABASE ws SET synchronous_commit = on");
    workspace_ = "postgresql://" + std::string(team::testing::kPasswordRole) + "@127.0.0.1:" +
                 std::to_string(port_) + "/ws?qvcfs_server_timeout=" +
                 std::to_string(kBoundSeconds);
    // The password as a person keeps it: in ~/.pgpass, readable only by its owner.
    const fs::path home = Folder("home-" + kUser);
    fs::create_directories(home);
    const fs::path pgpass = home / ".pgpass";
    std::ofstream(pgpass) << "127.0.0.1:" << port_ << ":ws:" << team::testing::kPasswordRole
                          << ":" << team::testing::kRightPassword << "\n";
    chmod(pgpass.c_str(), 0600);
  }

  // Adds a file of kSize bytes and returns its OID.
  int AddLargeFile() {
    const fs::path big = Sources() / "big.bin";
    std::ofstream out(big, std::ios::binary);
    const std::vector<uint8_t> bytes = team::testing::RandomBytes(kSize, 31);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    const int oid = Ok(kUser, {"--create", "add", big.string()})["oid"];
    identifier_ = Ok(kUser, {"list"})["workspace"];
    return oid;
  }

  // Runs qvcfs with `arguments`, stops the server backend once it runs a statement beginning
  // with `statement`, and returns the run with the seconds from the stop to the program's end.
  ProgramRun RunAndStop(std::vector<std::string> arguments, const std::string& statement,
                        double* waited) {
    arguments.insert(arguments.begin(), "--json");
    ProgramRun run;
    Clock::time_point endedAt;
    std::thread program([&] {
      run = Run(kUser, arguments);
      endedAt = Clock::now();
    });
    const int backend = team::testing::WaitForBackend(server_.Conninfo() + " dbname=ws",
                                                      statement, std::chrono::seconds(20));
    auto stopped = std::make_unique<StoppedProcess>(backend);
    const Clock::time_point stoppedAt = Clock::now();
    program.join();
    stopped->Continue();
    *waited = std::chrono::duration<double>(endedAt - stoppedAt).count();
    return run;
  }

  // What every stalled command says.
  void ExpectNamesServerAndBound(const ProgramRun& run, const std::string& what) const {
    EXPECT_EQ(1, run.status) << run.out << run.err;
    const Json json = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << run.out;
    EXPECT_EQ(false, json["ok"]);
    const std::string text = Descriptions(json);
    EXPECT_NE(std::string::npos, text.find(what)) << text;
    EXPECT_NE(std::string::npos, text.find("database 'ws' on 127.0.0.1:" + std::to_string(port_)))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("neither answered nor took anything for " +
                        std::to_string(kBoundSeconds) + " s"))
        << text;
    // Nothing of the server's own reaches the terminal.
    EXPECT_EQ(std::string::npos, run.err.find("WARNING")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("FATAL")) << run.err;
  }

  int port_;
  OwnServer server_;
};

TEST_F(CliSilentServerTest, AGetFromAStoppedServerEndsWithinTheBound) {
  const int oid = AddLargeFile();
  const std::string id = std::to_string(oid);
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);

  double waited = 0;
  const ProgramRun run = RunAndStop({"get", id, "--version", "1", "--to", exports.string()},
                                    "SELECT seq, data FROM qv.chunks", &waited);
  std::printf("qvcfs get on a stopped backend ended %.2f s after the stop (bound %d s)\n", waited,
              kBoundSeconds);
  ExpectNamesServerAndBound(run, "File " + id + "'s contents cannot be read.");
  EXPECT_NE(std::string::npos, run.out.find("Nothing was put in")) << run.out;
  EXPECT_GE(waited, kBoundSeconds - 0.1);
  EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);
  EXPECT_FALSE(fs::exists(exports / "big.bin"));

  Ok(kUser, {"get", id, "--version", "1", "--to", exports.string()});
  EXPECT_EQ(kSize, fs::file_size(exports / "big.bin"));
}

TEST_F(CliSilentServerTest, ACheckinToAStoppedServerEndsWithinTheBoundAndStoresNothing) {
  const int oid = AddLargeFile();
  const std::string id = std::to_string(oid);
  Ok(kUser, {"checkout", id});
  const fs::path copy = CheckoutPath(kUser, oid, "big.bin");
  {
    std::fstream edit(copy, std::ios::in | std::ios::out | std::ios::binary);
    edit.seekp(12345);
    edit.write("the role's edit", 12);
  }

  double waited = 0;
  const ProgramRun run = RunAndStop({"checkin", id}, "SELECT qv.put_chunk", &waited);
  std::printf("qvcfs checkin on a stopped backend ended %.2f s after the stop (bound %d s)\n",
              waited, kBoundSeconds);
  ExpectNamesServerAndBound(run, "File " + id + "'s contents cannot be stored.");
  EXPECT_NE(std::string::npos, Descriptions(Json::parse(run.out)).find("so it changed nothing"))
      << run.out;
  EXPECT_GE(waited, kBoundSeconds - 0.1);
  EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);

  // As it said: no version was stored, the checkout is still held, and checking in again works.
  EXPECT_EQ(1u, Ok(kUser, {"log", id})["versions"].size());
  EXPECT_EQ(kUser, Ok(kUser, {"summary", id})["checkoutOwner"]);
  Ok(kUser, {"checkin", id});
  EXPECT_EQ(2u, Ok(kUser, {"log", id})["versions"].size());
}

// With a synchronous standby whose WAL sender is stopped, the primary never confirms a commit:
// a command that stores something cannot know whether it did, says so, and says where to look.
TEST_F(CliSilentServerTest, ACommandWhoseCommitIsNeverConfirmedSaysHowToFindOut) {
  const fs::path small = Sources() / "small.txt";
  std::ofstream(small) << "first\n";
  const fs::path linked = Sources() / "linked.txt";
  std::ofstream(linked) << "linked\n";
  const fs::path added = Sources() / "added.txt";
  std::ofstream(added) << "added\n";
  const int oid = Ok(kUser, {"--create", "add", small.string()})["oid"];
  identifier_ = Ok(kUser, {"list"})["workspace"];
  const std::string id = std::to_string(oid);
  const std::string linkedId = std::to_string(
      Ok(kUser, {"add", "--linked", linked.string()})["oid"].get<int>());
  Ok(kUser, {"checkout", id});
  std::ofstream(CheckoutPath(kUser, oid, "small.txt")) << "second\n";
  OwnServer standby(server_, team::testing::FreeTcpPort());
  const std::string sender = team::testing::QueryTextAt(server_.Conninfo() + " dbname=postgres",
                                                        "SELECT pid FROM pg_stat_replication");
  ASSERT_FALSE(sender.empty());

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string advice;
    // Whether what the command stores shows in the workspace (here it was stored: the primary
    // had committed it and was waiting for the standby).
    std::function<bool()> stored;
  };
  const Case cases[] = {
      {"checkin", {"checkin", id}, "run 'qvcfs log " + id + "'",
       [&] { return Ok(kUser, {"log", id})["versions"].size() == 2; }},
      {"add", {"add", added.string()}, "run 'qvcfs list'",
       [&] { return Ok(kUser, {"list"})["files"].size() == 3; }},
      {"embed", {"embed", linkedId}, "run 'qvcfs summary " + linkedId + "'",
       [&] { return Ok(kUser, {"summary", linkedId})["linked"] == false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    double waited = 0;
    {
      StoppedProcess stopped(std::stoi(sender));
      const Clock::time_point start = Clock::now();
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.begin(), "--json");
      run = Run(kUser, arguments);
      waited = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("qvcfs %s with its commit unconfirmed ended after %.2f s (bound %d s)\n", c.name,
                waited, kBoundSeconds);
    ExpectNamesServerAndBound(run, "may or may not have been stored");
    const Json refusal = Json::parse(run.out, nullptr, false);
    EXPECT_EQ("0x8004d016", refusal["hr"]) << run.out;
    EXPECT_NE(std::string::npos, Descriptions(refusal).find(c.advice)) << run.out;
    EXPECT_LT(waited, kBoundSeconds + kSlackSeconds);
    // It shows once the standby has confirmed it to the sender that runs again, which takes a
    // moment.
    bool stored = c.stored();
    for (int i = 0; i < 100 && !stored; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stored = c.stored();
    }
    EXPECT_TRUE(stored);
  }
}

}  // namespace
}  // namespace qv::cli::testing
