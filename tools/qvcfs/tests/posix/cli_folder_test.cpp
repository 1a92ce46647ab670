// choose-folder: the component's folder dialog, with a stand-in for the desktop's folder browser
// (a script named zenity on PATH that answers as the test says).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::WriteBytes;

// Runs choose-folder as a separate process against a scripted folder browser and checks the JSON
// it prints. The constructor sets up the script and a folder to pick; Choose then hands the script
// its answer and exit status through the environment, next to the display setting.
class CliFolderTest : public CliTest {
 protected:
  CliFolderTest() {
    fs::create_directories(Folder("bin"));
    const fs::path zenity = Folder("bin") / "zenity";
    WriteBytes(zenity,
               "#!/bin/sh\n"
               "printf '%s' \"$QV_FAKE_CHOOSER_OUT\"\n"
               "exit \"${QV_FAKE_CHOOSER_EXIT:-0}\"\n");
    chmod(zenity.c_str(), 0755);
    fs::create_directories(Folder("chosen folder"));
  }

  ProgramRun Choose(const std::string& answer, const std::string& exitStatus,
                    const std::string& display) const {
    ProgramStart start = Start("alice", {"--json", "choose-folder"});
    // With this one folder as the whole PATH, no browser installed on the machine is found through
    // it; the script names its shell by full path.
    start.environment["PATH"] = Folder("bin").string();
    start.environment["DISPLAY"] = display;
    // Blank, so that the display argument alone decides.
    start.environment["WAYLAND_DISPLAY"] = "";
    start.environment["QV_FAKE_CHOOSER_OUT"] = answer;
    start.environment["QV_FAKE_CHOOSER_EXIT"] = exitStatus;
    return RunProgram(start);
  }
};

TEST_F(CliFolderTest, AChosenFolderIsPrinted) {
  // The script's printf adds no newline, so the answer brings one; the folder expected back has
  // none.
  const ProgramRun run = Choose(Folder("chosen folder").string() + "\n", "0", ":99");
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const Json json = Json::parse(run.out);
  EXPECT_EQ(true, json["chosen"]);
  EXPECT_EQ(Folder("chosen folder").string(), json["folder"]);
}

TEST_F(CliFolderTest, ACancelledBrowserIsNoFailure) {
  const ProgramRun run = Choose("", "1", ":99");
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const Json json = Json::parse(run.out);
  EXPECT_EQ(false, json["chosen"]);
  EXPECT_TRUE(json["folder"].is_null());
}

TEST_F(CliFolderTest, WithoutADisplayTheFailureIsReported) {
  // The script would exit with 0 here, so the expected status 1 does not come from it.
  const ProgramRun run = Choose("", "0", "");
  EXPECT_EQ(1, run.status) << run.out << run.err;
  const Json json = Json::parse(run.out);
  EXPECT_EQ(false, json["ok"]);
  EXPECT_EQ("choosing a checkout folder", json["action"]);
  EXPECT_FALSE(json["errors"].empty());
}

}  // namespace
}  // namespace qv::cli::testing
