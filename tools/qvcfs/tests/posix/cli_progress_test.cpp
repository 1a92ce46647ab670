// The progress line of a large transfer and of a workspace's copy: seen on a terminal (a
// pseudo-terminal made by script), absent through a pipe, under --json and under --quiet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tools/qvcfs/progress.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::WriteBytes;

class CliProgressTest : public CliTest {
 protected:
  // The run of `arguments` (after the fixture's own) on a pseudo-terminal; what the terminal
  // showed, standard output and standard error together.
  ProgramRun OnTerminal(const std::string& user, const std::vector<std::string>& arguments) const {
    return OnTerminal(Start(user, arguments));
  }
  static ProgramRun OnTerminal(ProgramStart start) {
    std::string line = start.program.string();
    for (const std::string& argument : start.arguments) line += " '" + argument + "'";
    start.program = "/usr/bin/script";
    start.arguments = {"-qefc", line, "/dev/null"};
    return RunProgram(start);
  }
};

TEST_F(CliProgressTest, ALargeTransferShowsOneUpdatedLineOnlyOnATerminal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is missing";
  const fs::path big = Sources() / "big.bin";
  WriteBytes(big, std::string(24u << 20, 'q'));

  const ProgramRun added = OnTerminal("alice", {"--create", "add", big.string()});
  ASSERT_EQ(0, added.status) << added.out;
  EXPECT_NE(std::string::npos, added.out.find("\rqvcfs: adding big.bin: ")) << added.out.substr(0, 400);
  EXPECT_NE(std::string::npos, added.out.find(" of 24.0 MiB (")) << added.out.substr(0, 400);
  EXPECT_NE(std::string::npos, added.out.find("Added " + big.string())) << added.out;

  const ProgramRun got = OnTerminal("bob", {"get", "1"});
  ASSERT_EQ(0, got.status) << got.out;
  EXPECT_NE(std::string::npos, got.out.find("\rqvcfs: getting big.bin: ")) << got.out;

  for (const std::vector<std::string>& quiet :
       std::vector<std::vector<std::string>>{{"--json", "latest", "1"},
                                             {"--quiet", "latest", "1"}}) {
    const ProgramRun run = OnTerminal("bob", quiet);
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("qvcfs: getting")) << quiet[0];
  }
  const ProgramRun piped = Run("bob", {"latest", "1"});
  ASSERT_EQ(0, piped.status) << piped.err;
  EXPECT_EQ("", piped.err);
}

TEST_F(CliProgressTest, TheLineShowsTheBytesWrittenOfTheTotal) {
  EXPECT_EQ("qvcfs: getting a.bin: writing 8.0 MiB of 32.0 MiB (25%), 3 s",
            ProgressText("getting a.bin", 32u << 20, 8 << 20, std::chrono::seconds(3)));
  EXPECT_EQ("qvcfs: adding a.bin: reading 16.0 MiB of 32.0 MiB (50%), 1 s",
            ProgressText("adding a.bin", "reading", 32u << 20, 16 << 20, std::chrono::seconds(1)));
  // More grown than sent (the database's own pages) is shown as all of it, never above.
  EXPECT_EQ("qvcfs: adding a.bin: storing 32.0 MiB of 32.0 MiB (100%), 2 s",
            ProgressText("adding a.bin", "storing", 32u << 20, 40 << 20, std::chrono::seconds(2)));
  EXPECT_EQ("qvcfs: adding \\033]0;x: transferring 32.0 MiB, 0 s",
            ProgressText("adding \x1b]0;x", 32u << 20, -1, std::chrono::seconds(0)));
}

// The component reads a file through a descriptor of this process: its position is how far.
TEST_F(CliProgressTest, TheReadPositionIsThatOfTheDescriptorHoldingTheFile) {
  const fs::path file = Sources() / "read.bin";
  WriteBytes(file, std::string(4096, 'r'));
  EXPECT_EQ(-1, ReadPositionOf(file));
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  EXPECT_EQ(0, ReadPositionOf(file));
  char buffer[1000];
  ASSERT_EQ(1000, read(fd, buffer, sizeof buffer));
  EXPECT_EQ(1000, ReadPositionOf(file));
  EXPECT_EQ(-1, ReadPositionOf(Sources() / "missing.bin"));
  close(fd);
  EXPECT_EQ(-1, ReadPositionOf(file));
}

// Sending a large file shows how much of it is done, not only its size: while it is read, while
// the workspace stores it, and while it is copied into the checkout tree.
TEST_F(CliProgressTest, AddAndCheckinShowTheBytesDoneOfTheTotal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is missing";
  const fs::path big = Sources() / "big.bin";
  WriteBytes(big, std::string(128u << 20, 'q'));
  const ProgramRun added = OnTerminal("alice", {"--create", "add", big.string()});
  ASSERT_EQ(0, added.status) << added.out.substr(0, 400);
  EXPECT_NE(std::string::npos, added.out.find(" of 128.0 MiB (")) << added.out.substr(0, 800);

  Ok("alice", {"checkout", "1"});
  WriteBytes(CheckoutPath("alice", 1, "big.bin"), std::string(128u << 20, 'e'));
  const ProgramRun checkedIn = OnTerminal("alice", {"checkin", "1"});
  ASSERT_EQ(0, checkedIn.status) << checkedIn.out.substr(0, 400);
  // Which stages a line catches depends on how fast each one runs (the read of the copy may be
  // over before the first line after it); that one shows how much is done is what matters.
  EXPECT_NE(std::string::npos, checkedIn.out.find("\rqvcfs: checking in big.bin: "))
      << checkedIn.out.substr(0, 800);
  EXPECT_NE(std::string::npos, checkedIn.out.find(" of 128.0 MiB (")) << checkedIn.out.substr(0, 800);
}

// copy-workspace on a terminal shows the versions and bytes copied of the whole, from the first
// version on, and clears the line before it says what it copied; through a pipe and with --json
// it shows none.
TEST_F(CliProgressTest, ACopiedWorkspaceShowsTheVersionsAndBytesDoneOfTheTotal) {
  if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) is missing";
  WriteBytes(Sources() / "a.bin", std::string(1u << 20, 'a'));
  WriteBytes(Sources() / "b.bin", std::string(1u << 20, 'b'));
  Ok("alice", {"--create", "add", (Sources() / "a.bin").string()});
  Ok("alice", {"checkout", "1"});
  WriteBytes(CheckoutPath("alice", 1, "a.bin"), std::string(1u << 20, 'c'));
  Ok("alice", {"checkin", "1"});
  Ok("alice", {"add", (Sources() / "b.bin").string()});
  auto copying = [&](const std::string& to, std::vector<std::string> options) {
    ProgramStart start = Start("alice", {});
    start.arguments = std::move(options);
    start.arguments.insert(start.arguments.end(),
                           {"copy-workspace", Workspace().string(), Folder(to).string()});
    return start;
  };

  const ProgramRun shown = OnTerminal(copying("shown.qvws", {}));
  ASSERT_EQ(0, shown.status) << shown.out;
  const std::string first = "\rqvcfs: copying the workspace: 1 of 3 versions, 1.0 MiB of 3.0 MiB, ";
  const size_t line = shown.out.find(first);
  EXPECT_NE(std::string::npos, line) << shown.out;
  const size_t cleared = shown.out.rfind("\r\x1b[K");
  const size_t said = shown.out.find("Copied 2 files");
  EXPECT_NE(std::string::npos, said) << shown.out;
  EXPECT_LT(line, cleared) << shown.out;
  EXPECT_LT(cleared, said) << shown.out;

  const ProgramRun json = OnTerminal(copying("json.qvws", {"--json"}));
  ASSERT_EQ(0, json.status) << json.out;
  EXPECT_EQ(std::string::npos, json.out.find("qvcfs: copying")) << json.out;
  const ProgramRun piped = RunProgram(copying("piped.qvws", {}));
  ASSERT_EQ(0, piped.status) << piped.err;
  EXPECT_EQ("", piped.err);
  EXPECT_NE(std::string::npos, piped.out.find("Copied 2 files")) << piped.out;
}

// Whether the process holds `file` open.
bool HoldsOpen(pid_t pid, const fs::path& file) {
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    std::error_code linkError;
    if (fs::read_symlink(it->path(), linkError) == file) return true;
  }
  return false;
}

// Ctrl-C while a large file is sent (as soon as the component has it open): the program ends
// with 130 and says what it left, and that is what it left.
TEST_F(CliProgressTest, AnInterruptedCommandSaysWhatItLeft) {
  const fs::path big = Sources() / "big.bin";
  WriteBytes(big, std::string(128u << 20, 'q'));
  bool signalled = false;
  const ProgramRun add = RunProgramSignalled(
      Start("alice", {"--create", "add", big.string()}),
      [&](pid_t pid) { return HoldsOpen(pid, big); }, SIGINT, &signalled);
  ASSERT_TRUE(signalled) << add.out << add.err;
  EXPECT_EQ(130, add.status) << add.err;
  EXPECT_NE(std::string::npos,
            add.err.find("qvcfs: interrupted while adding " + big.string() +
                         ": nothing was stored"))
      << add.err;
  EXPECT_TRUE(Ok("alice", {"list"})["files"].empty());

  WriteBytes(Sources() / "small.txt", "stored\n");
  Ok("alice", {"add", (Sources() / "small.txt").string()});
  Ok("alice", {"checkout", "1"});
  const fs::path copy = CheckoutPath("alice", 1, "small.txt");
  WriteBytes(copy, std::string(128u << 20, 'e'));
  const ProgramRun checkin = RunProgramSignalled(
      Start("alice", {"checkin", "1"}), [&](pid_t pid) { return HoldsOpen(pid, copy); }, SIGINT,
      &signalled);
  ASSERT_TRUE(signalled) << checkin.out << checkin.err;
  EXPECT_EQ(130, checkin.status) << checkin.err;
  EXPECT_NE(std::string::npos,
            checkin.err.find("qvcfs: interrupted while checkin of OID 1: nothing was stored; OID "
                             "1 (small.txt) is still checked out to you, and '" +
                             copy.string() + "' keeps your edits."))
      << checkin.err;
  EXPECT_EQ("alice", Ok("bob", {"summary", "1"})["checkoutOwner"]);
  EXPECT_EQ(1u, Ok("bob", {"log", "1"})["versions"].size());
  EXPECT_EQ(128u << 20, fs::file_size(copy));
}

}  // namespace
}  // namespace qv::cli::testing
