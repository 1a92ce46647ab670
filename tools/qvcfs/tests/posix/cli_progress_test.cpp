// The progress line of a large transfer: seen on a terminal (a pseudo-terminal made by script),
// absent through a pipe, under --json and under --quiet.
#include <gtest/gtest.h>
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
    ProgramStart start = Start(user, arguments);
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
  EXPECT_NE(std::string::npos, added.out.find("\rqvcfs: adding big.bin: transferring 24.0 MiB"))
      << added.out.substr(0, 400);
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
  EXPECT_EQ("qvcfs: adding \\033]0;x: transferring 32.0 MiB, 0 s",
            ProgressText("adding \x1b]0;x", 32u << 20, -1, std::chrono::seconds(0)));
}

}  // namespace
}  // namespace qv::cli::testing
