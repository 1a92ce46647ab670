// Finding the component: the library beside the program, the registered class once it is
// registered, and neither once it is unregistered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliRegistrationTest : public CliTest {
 protected:
  CliRegistrationTest() {
    // The program alone, in a folder without the component's library beside it.
    fs::create_directories(Folder("alone"));
    fs::copy_file(QvcfsProgram(), Lonely());
    WriteBytes(Sources() / "report.txt", "registered\n");
  }

  fs::path Lonely() const { return Folder("alone") / "qvcfs"; }

  ProgramRun RunLonely(std::vector<std::string> arguments) const {
    ProgramStart start = Start("alice", std::move(arguments));
    start.program = Lonely();
    return RunProgram(start);
  }
};

TEST_F(CliRegistrationTest, TheRegisteredClassServesAProgramWithoutALibraryBesideIt) {
  const std::string source = (Sources() / "report.txt").string();

  // Not registered, and no library beside it: a clear error naming the file it looked for.
  const ProgramRun before = RunLonely({"--create", "add", source});
  EXPECT_EQ(1, before.status);
  EXPECT_NE(std::string::npos, before.err.find((Folder("alone") / "QVCFileSvcs.so").string()))
      << before.err;
  EXPECT_TRUE(Ok("alice", {"--create", "list"})["files"].empty()) << "nothing was stored";

  // Registration records the library beside the program that registers it.
  const Json registered = Ok("alice", {"register"});
  EXPECT_EQ((QvcfsProgram().parent_path() / "QVCFileSvcs.so").string(), registered["library"]);
  EXPECT_TRUE(fs::is_regular_file(Folder("registry.reg")));

  const ProgramRun added = RunLonely({"--json", "add", source});
  ASSERT_EQ(0, added.status) << added.out << added.err;
  const int oid = Json::parse(added.out)["oid"];
  EXPECT_EQ("registered\n", ReadBytes(CheckoutPath("alice", oid, "report.txt")));
  const ProgramRun summary = RunLonely({"--json", "summary", std::to_string(oid)});
  ASSERT_EQ(0, summary.status) << summary.err;
  EXPECT_EQ("report.txt", Json::parse(summary.out)["filename"]);

  // Registering again changes nothing that matters; unregistering takes the class away.
  const std::string registry = ReadBytes(Folder("registry.reg"));
  Ok("alice", {"register"});
  EXPECT_EQ(registry, ReadBytes(Folder("registry.reg")));
  Ok("alice", {"unregister"});
  const ProgramRun after = RunLonely({"summary", std::to_string(oid)});
  EXPECT_EQ(1, after.status);
  EXPECT_NE(std::string::npos, after.err.find("QVCFileSvcs.so")) << after.err;
}

TEST_F(CliRegistrationTest, AnUnreadableRegistryIsReportedAndLeftAsItIs) {
  WriteBytes(Folder("registry.reg"), "not a registry file\n");
  const Json refusal =
      Refused("alice", {"--create", "add", (Sources() / "report.txt").string()});
  EXPECT_EQ("looking up the registered class", refusal["action"]);
  EXPECT_NE(std::string::npos, Descriptions(refusal).find("registry of classes cannot be read"))
      << Descriptions(refusal);
  EXPECT_EQ("not a registry file\n", ReadBytes(Folder("registry.reg")));
  EXPECT_TRUE(Ok("alice", {"list"})["files"].empty()) << "nothing was stored";
}

// Another program holding the registry file's lock as a writer does (for the whole of every
// command below that does not release it): commands that only read the registry go on at once,
// and a registering one says that it waits while it waits.
TEST_F(CliRegistrationTest, AHeldWriterLockStopsOnlyWritersWhoSayTheyWait) {
  Ok("alice", {"register"});
  const int oid = Ok("alice", {"--create", "add", (Sources() / "report.txt").string()})["oid"];
  const std::string lockPath = Folder("registry.reg").string() + ".lock";
  const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_LE(0, held);
  ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));

  // Each would fail with "busy" after 10 seconds if it waited for the lock.
  for (const char* command : {"summary", "status", "list"}) {
    std::vector<std::string> arguments = {"--json", command};
    if (std::string(command) == "summary") arguments.push_back(std::to_string(oid));
    const ProgramRun run = RunLonely(arguments);
    EXPECT_EQ(0, run.status) << command << "\n" << run.out << run.err;
    EXPECT_EQ("", run.err) << command;
  }

  // A writer waits, says so after about a second, and goes on once the lock is released.
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    close(held);
  });
  const ProgramRun registered = Run("alice", {"register"});
  release.join();
  EXPECT_EQ(0, registered.status) << registered.out << registered.err;
  EXPECT_NE(std::string::npos,
            registered.err.find("Waiting to change the registry file '" +
                                Folder("registry.reg").string() + "'"))
      << registered.err;
  EXPECT_NE(std::string::npos, registered.err.find("at most 10 seconds")) << registered.err;
}

}  // namespace
}  // namespace qv::cli::testing
