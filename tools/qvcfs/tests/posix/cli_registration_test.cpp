// Finding the component: the library beside the program, the registered class once it is
// registered, and neither once it is unregistered.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qv::cli::testing
