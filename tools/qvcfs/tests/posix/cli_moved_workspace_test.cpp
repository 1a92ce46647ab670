// Workspaces that move: a database file moved or copied keeps its users' checked-out copies, and
// copies that a move before the workspace kept its identity left behind are found by status and
// brought over by move-copies, which replaces nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hosts/sampleworkspace/tests/test_support.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliMovedWorkspaceTest : public CliTest {
 protected:
  // alice adds report.txt, checks it out and edits her copy; returns the copy's path.
  fs::path EditedCheckout() {
    WriteBytes(Sources() / "report.txt", "first\n");
    Ok("alice", {"--create", "add", (Sources() / "report.txt").string()});
    const fs::path copy = fs::u8path(Ok("alice", {"checkout", "1"})["path"].get<std::string>());
    WriteBytes(copy, "first\nedited by alice\n");
    return copy;
  }

  // Runs with --workspace `file` instead of the fixture's workspace.
  Json OkAt(const fs::path& file, std::vector<std::string> arguments) {
    const fs::path own = workspace_;
    workspace_ = file;
    try {
      Json json = Ok("alice", std::move(arguments));
      workspace_ = own;
      return json;
    } catch (...) {
      workspace_ = own;
      throw;
    }
  }

  fs::path Tree() const { return DataFolder("alice") / "ZEVureRazovedud"; }
  fs::path Records() const {
    return folder_.Path("home-alice") / ".local" / "state" / "qvcfs" / "copies";
  }

  // Makes the fixture's workspace look as one that a client before the identity was kept made
  // at `oldPath`: no identity inside it (format 3), its copies and the client's records of them
  // filed under that path.
  void FileUnderPathAsBefore(const fs::path& oldPath) {
    const std::string identity = Identifier();
    sample::testing::RunSql(Workspace(), "DROP TABLE meta; PRAGMA user_version = 4;");
    fs::rename(Tree() / WorkspaceFolderName(identity), Tree() / WorkspaceFolderName(oldPath.string()));
    const std::string oldRecords = Sha256Hex(oldPath.string().data(), oldPath.string().size());
    fs::rename(Records() / Sha256Hex(identity.data(), identity.size()), Records() / oldRecords);
    identifier_.clear();  // the next open keeps the workspace's path as its identity
  }
};

// The database file moved to another folder, or copied there, is the same workspace for the
// checkout tree: the edited copy is still found and is checked in from the new place.
TEST_F(CliMovedWorkspaceTest, AMovedOrCopiedWorkspaceFileKeepsItsCheckedOutCopies) {
  const struct {
    const char* name;
    std::function<void(const fs::path& from, const fs::path& to)> move;
  } kCases[] = {
      {"moved", [](const fs::path& from, const fs::path& to) { fs::rename(from, to); }},
      {"copied", [](const fs::path& from, const fs::path& to) { fs::copy_file(from, to); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    workspace_ = Folder(std::string(c.name) + ".qvws");
    identifier_.clear();
    const fs::path copy = EditedCheckout();
    const std::string identity = Identifier();
    fs::create_directories(Folder("elsewhere"));
    const fs::path moved = Folder("elsewhere") / (std::string(c.name) + "-renamed.qvws");
    c.move(Workspace(), moved);

    const Json status = OkAt(moved, {"status", "1"});
    EXPECT_EQ(moved.string(), status["workspace"]);
    EXPECT_EQ(identity, status["identity"]);
    EXPECT_EQ(copy.string(), status["files"][0]["path"]);
    EXPECT_EQ("modified", status["files"][0]["state"]);
    EXPECT_TRUE(status["earlierCopies"].empty()) << status.dump();
    OkAt(moved, {"checkin", "1"});
    EXPECT_EQ("first\nedited by alice\n", ReadBytes(copy));
    const Json log = OkAt(moved, {"log", "1"});
    ASSERT_EQ(2u, log["versions"].size()) << log.dump();
    EXPECT_EQ(22, log["versions"][1]["size"]);
  }
}

// A workspace moved before it kept its identity: status names the folder its copies are in and
// the command that brings them over; after it the copy is found and checked in.
TEST_F(CliMovedWorkspaceTest, CopiesLeftByAnEarlierMoveAreFoundAndBroughtOver) {
  EditedCheckout();
  const fs::path oldPath = Folder("before.qvws");
  FileUnderPathAsBefore(oldPath);
  // Another workspace's copy of its own OID 1 sits beside them and is never offered.
  const fs::path other = Folder("other.qvws");
  WriteBytes(Sources() / "other.txt", "another workspace's file\n");
  OkAt(other, {"--create", "add", (Sources() / "other.txt").string()});

  const Json status = Ok("alice", {"status"});
  EXPECT_EQ(Workspace().string(), status["identity"]) << "an earlier format keeps its path";
  EXPECT_EQ("missing", status["files"][0]["state"]);
  ASSERT_EQ(1u, status["earlierCopies"].size()) << status.dump();
  const Json& found = status["earlierCopies"][0];
  const std::string folder = WorkspaceFolderName(oldPath.string());
  EXPECT_EQ(folder, found["folder"]);
  EXPECT_EQ(oldPath.string(), found["identity"]);
  EXPECT_EQ(Json::array({1}), found["oids"]);
  EXPECT_NE(std::string::npos, found["command"].get<std::string>().find("move-copies '" + folder + "'"))
      << found["command"];
  const ProgramRun readable = Run("alice", {"status"});
  EXPECT_NE(std::string::npos, readable.out.find("Local copies of OID 1 are filed under an earlier "
                                                 "identity of this workspace, in " +
                                                 (Tree() / folder).string()))
      << readable.out;

  const Json moved = Ok("alice", {"move-copies", folder});
  ASSERT_EQ(1u, moved["moved"].size()) << moved.dump();
  const fs::path here = CheckoutPath("alice", 1, "report.txt");
  EXPECT_EQ(here.string(), moved["moved"][0]["path"]);
  EXPECT_EQ("first\nedited by alice\n", ReadBytes(here));
  EXPECT_FALSE(fs::exists(Tree() / folder));
  const Json after = Ok("alice", {"status"});
  EXPECT_EQ("modified", after["files"][0]["state"]);
  EXPECT_TRUE(after["earlierCopies"].empty()) << after.dump();
  Ok("alice", {"checkin", "1"});
  EXPECT_EQ("current", Ok("alice", {"status", "1"})["files"][0]["state"]);
  EXPECT_EQ("another workspace's file\n",
            ReadBytes(fs::u8path(OkAt(other, {"status", "1"})["files"][0]["path"].get<std::string>())));
}

// move-copies replaces nothing: an OID whose folder exists already in the workspace's own
// folder keeps both where they are; a folder that holds none of the workspace's copies is
// refused.
TEST_F(CliMovedWorkspaceTest, MoveCopiesReplacesNothing) {
  EditedCheckout();
  const fs::path oldPath = Folder("before.qvws");
  FileUnderPathAsBefore(oldPath);
  const std::string folder = WorkspaceFolderName(oldPath.string());
  Ok("alice", {"status"});  // brings the workspace to the current format under its path
  const fs::path here = CheckoutPath("alice", 1, "report.txt");
  fs::create_directories(here.parent_path());
  WriteBytes(here, "a copy made meanwhile\n");

  const ProgramRun run = Run("alice", {"--json", "move-copies", folder});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  const Json moved = Json::parse(run.out);
  EXPECT_TRUE(moved["moved"].empty());
  ASSERT_EQ(1u, moved["left"].size());
  EXPECT_NE(std::string::npos, moved["left"][0]["reason"].get<std::string>().find("exists already"));
  EXPECT_EQ("a copy made meanwhile\n", ReadBytes(here));
  EXPECT_EQ("first\nedited by alice\n", ReadBytes(Tree() / folder / "1" / "report.txt"));

  for (const std::string& bad : {std::string("no-such-folder"), std::string("../x"),
                                 WorkspaceFolderName(Identifier())}) {
    const Json refusal = Refused("alice", {"move-copies", bad});
    EXPECT_NE(std::string::npos, refusal["action"].get<std::string>().find("moving the local copies"))
        << bad;
  }
  EXPECT_EQ("a copy made meanwhile\n", ReadBytes(here));
}

}  // namespace
}  // namespace qv::cli::testing
