// The workspace a run uses when --workspace names none: QVCFS_WORKSPACE, else the configuration
// file's "workspace" line, else the default workspace; --workspace always wins, and status says
// where the workspace came from.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliDefaultWorkspaceTest : public CliTest {
 protected:
  fs::path ConfigFile() const { return folder_.Path("home-alice") / "config" / "qvcfs" / "config"; }

  // One run of `arguments` by alice, with the given environment variable and configuration
  // file, and --workspace only where `option` names one.
  ProgramRun RunWith(const std::optional<std::string>& environment,
                     const std::optional<std::string>& config,
                     const std::optional<fs::path>& option, std::vector<std::string> arguments) {
    ProgramStart start = Start("alice", {});
    start.arguments = {"--user", "alice"};
    if (option) start.arguments.insert(start.arguments.end(), {"--workspace", option->string()});
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    if (environment) start.environment["QVCFS_WORKSPACE"] = *environment;
    fs::remove(ConfigFile());
    if (config) {
      fs::create_directories(ConfigFile().parent_path());
      WriteBytes(ConfigFile(), *config);
    }
    return RunProgram(start);
  }
};

TEST_F(CliDefaultWorkspaceTest, TheOptionWinsThenTheEnvironmentThenTheConfigurationFile) {
  const fs::path fromOption = Folder("option.qvws");
  const fs::path fromEnvironment = Folder("environment.qvws");
  // A relative path in the configuration file is taken from the file's folder.
  const fs::path fromConfig = ConfigFile().parent_path() / "configured.qvws";
  const fs::path builtIn = DataFolder("alice") / "QVCFileSvcs" / "default.qvws";
  const struct {
    const char* name;
    bool environment, config, option;
    fs::path expected;
    const char* from;
    std::string heading;  // what the readable status says after the user
  } kCases[] = {
      {"nothing", false, false, false, builtIn, "default", "; the default workspace"},
      {"config", false, true, false, fromConfig, "config", "; named by " + ConfigFile().string()},
      {"environment", true, false, false, fromEnvironment, "environment",
       "; named by QVCFS_WORKSPACE"},
      {"environment over config", true, true, false, fromEnvironment, "environment",
       "; named by QVCFS_WORKSPACE"},
      {"option over both", true, true, true, fromOption, "option", ""},
  };
  const std::string config = "# the team's workspace\n\nworkspace = configured.qvws\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto env = c.environment ? std::optional<std::string>(fromEnvironment.string())
                                   : std::nullopt;
    const auto conf = c.config ? std::optional<std::string>(config) : std::nullopt;
    const auto opt = c.option ? std::optional<fs::path>(fromOption) : std::nullopt;
    const ProgramRun json = RunWith(env, conf, opt, {"--create", "--json", "status"});
    ASSERT_EQ(0, json.status) << json.out << json.err;
    const Json status = Json::parse(json.out);
    EXPECT_EQ(c.expected.string(), status["workspace"]);
    EXPECT_EQ(c.from, status["workspaceFrom"]);
    EXPECT_EQ(c.config && !c.environment && !c.option, status.contains("configFile"));
    EXPECT_TRUE(fs::is_regular_file(c.expected));
    const ProgramRun readable = RunWith(env, conf, opt, {"status"});
    EXPECT_EQ("Workspace " + c.expected.string() + " (user alice" + c.heading + ")\n",
              readable.out.substr(0, readable.out.find('\n') + 1));
  }
}

// A workspace named by the environment or the configuration file must exist unless --create is
// given, as one named by --workspace must: a mistyped name never becomes a new workspace. A
// configuration file it cannot use is refused with its name and line.
TEST_F(CliDefaultWorkspaceTest, ANamedWorkspaceMustExistAndABadConfigurationIsRefused) {
  const fs::path missing = Folder("missing.qvws");
  const ProgramRun env = RunWith(missing.string(), std::nullopt, std::nullopt, {"--json", "list"});
  EXPECT_EQ(1, env.status) << env.out;
  const Json refusal = Json::parse(env.out);
  EXPECT_NE(std::string::npos, refusal["action"].get<std::string>().find("named by QVCFS_WORKSPACE"))
      << refusal["action"];
  EXPECT_FALSE(fs::exists(missing));

  const struct {
    const char* config;
    const char* fragment;
  } kBad[] = {
      {"workspace /a.qvws\n", "Line 1 is not of the form 'key = value'"},
      {"# fine\nworkspce = /a.qvws\n", "Line 2 names the key 'workspce'"},
      {"workspace =\n", "Line 1 names no workspace"},
  };
  for (const auto& c : kBad) {
    const ProgramRun run = RunWith(std::nullopt, std::string(c.config), std::nullopt,
                                   {"--json", "status"});
    EXPECT_EQ(1, run.status) << c.config;
    const Json bad = Json::parse(run.out);
    EXPECT_NE(std::string::npos, bad["action"].get<std::string>().find(ConfigFile().string()))
        << bad.dump();
    EXPECT_NE(std::string::npos, Descriptions(bad).find(c.fragment)) << Descriptions(bad);
  }
  EXPECT_FALSE(fs::exists(DataFolder("alice") / "QVCFileSvcs" / "default.qvws"))
      << "a refused configuration falls back to nothing";
}

}  // namespace
}  // namespace qv::cli::testing
