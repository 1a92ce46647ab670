// rename end to end on a workspace file: a free file and a held one take their new name in the
// workspace, its history and the user's checkout tree, and the commands after it find the copy
// there; a rename refused (another holder, a name add refuses, something standing at the new
// local path) changes nothing, in the workspace or on the disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

class CliRenameTest : public CliTest {
 protected:
  // alice adds report.txt ("stored\n"); her read-only copy is in the checkout tree.
  void AddReport() {
    WriteBytes(Sources() / "report.txt", "stored\n");
    oid_ = Ok("alice", {"--create", "add", (Sources() / "report.txt").string()})["oid"];
    id_ = std::to_string(oid_);
  }
  fs::path Copy(const std::string& user, const std::string& name) const {
    return CheckoutPath(user, oid_, name);
  }
  // The workspace's record of the file and its history, for "nothing changed".
  Json Recorded() const {
    Json recorded;
    recorded["summary"] = Ok("bob", {"summary", id_});
    recorded["log"] = Ok("bob", {"log", id_});
    return recorded;
  }

  int oid_ = 0;
  std::string id_;
};

TEST_F(CliRenameTest, AFreeFileTakesItsNewNameInTheWorkspaceTheHistoryAndTheTree) {
  AddReport();
  const Json renamed = Ok("alice", {"rename", id_, "summary 2027.txt"});
  EXPECT_EQ("report.txt", renamed["from"]);
  EXPECT_EQ("summary 2027.txt", renamed["to"]);
  EXPECT_EQ(Copy("alice", "summary 2027.txt").string(), renamed["path"]);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Copy("alice", "report.txt"))));
  EXPECT_EQ("stored\n", ReadBytes(Copy("alice", "summary 2027.txt")));
  EXPECT_TRUE(IsReadOnly(Copy("alice", "summary 2027.txt")));
  EXPECT_EQ("current", Ok("alice", {"status", id_})["files"][0]["state"]);

  EXPECT_EQ("summary 2027.txt", Ok("bob", {"summary", id_})["filename"]);
  EXPECT_EQ("summary 2027.txt", Ok("bob", {"list"})["files"][0]["filename"]);
  const Json log = Ok("bob", {"log", id_});
  ASSERT_EQ(1u, log["events"].size()) << log.dump();
  EXPECT_EQ("renamed", log["events"][0]["kind"]);
  EXPECT_EQ("alice", log["events"][0]["by"]);
  EXPECT_EQ("report.txt", log["events"][0]["from"]);
  EXPECT_EQ("summary 2027.txt", log["events"][0]["to"]);
  EXPECT_FALSE(log["events"][0]["at"].get<std::string>().empty());
  const ProgramRun readable = Run("bob", {"log", id_});
  EXPECT_NE(std::string::npos,
            readable.out.find("renamed by alice from report.txt to summary 2027.txt"))
      << readable.out;

  // bob, who had no copy, gets one under the new name; a copy fetched elsewhere is named so too.
  const Json got = Ok("bob", {"get", id_});
  EXPECT_EQ(Copy("bob", "summary 2027.txt").string(), got["path"]);
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("bob", {"get", id_, "--to", exports.string()});
  EXPECT_EQ("stored\n", ReadBytes(exports / "summary 2027.txt"));
  // Without a local copy the rename says so.
  const Json again = Ok("carol", {"rename", id_, "final.txt"});
  EXPECT_TRUE(again["path"].is_null()) << again.dump();
  EXPECT_EQ(2u, Ok("bob", {"log", id_})["events"].size());
}

// The holder renames the file with edits in its copy: the copy moves with them, stays writable,
// and status, diff, checkin and undo find it under the new name.
TEST_F(CliRenameTest, TheHoldersEditedCopyFollowsAndIsCheckedInUnderTheNewName) {
  AddReport();
  Ok("alice", {"checkout", id_});
  WriteBytes(Copy("alice", "report.txt"), "edited\n");
  Ok("alice", {"rename", id_, "totals.txt"});
  const fs::path copy = Copy("alice", "totals.txt");
  EXPECT_EQ("edited\n", ReadBytes(copy));
  EXPECT_TRUE(IsWritable(copy));
  const Json status = Ok("alice", {"status", id_});
  EXPECT_EQ(copy.string(), status["files"][0]["path"]);
  EXPECT_EQ("modified", status["files"][0]["state"]);
  const ProgramRun diff = Run("alice", {"diff", id_});
  EXPECT_EQ(1, diff.status) << diff.out << diff.err;
  EXPECT_NE(std::string::npos, diff.out.find("+edited")) << diff.out;

  Ok("alice", {"checkin", id_, "-m", "under its new name"});
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("current", Ok("alice", {"status", id_})["files"][0]["state"]);
  const Json log = Ok("bob", {"log", id_});
  ASSERT_EQ(2u, log["versions"].size()) << log.dump();
  EXPECT_EQ("under its new name", log["versions"][1]["comment"]);
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("bob", {"get", id_, "--version", "2", "--to", exports.string()});
  EXPECT_EQ("edited\n", ReadBytes(exports / "totals.txt"));

  // A second checkout, renamed again, then undone with the stored version put back.
  Ok("alice", {"checkout", id_});
  WriteBytes(copy, "thrown away\n");
  Ok("alice", {"rename", id_, "totals-final.txt"});
  Ok("alice", {"undo", id_, "--restore"});
  EXPECT_EQ("edited\n", ReadBytes(Copy("alice", "totals-final.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
}

// Refused renames: while bob holds the file, a name add would refuse, the file's own name, and
// no new name at all. Each says why; nothing changes in the workspace or in alice's tree.
TEST_F(CliRenameTest, ARefusedRenameChangesNothing) {
  AddReport();
  Ok("bob", {"checkout", id_, "-m", "fixing the totals"});
  const Json before = Recorded();
  const Json held = Refused("alice", {"rename", id_, "mine.txt"});
  const std::string why = Descriptions(held);
  EXPECT_EQ("E_ACCESSDENIED", held["hr"]);
  EXPECT_NE(std::string::npos, why.find("is checked out to bob")) << why;
  EXPECT_NE(std::string::npos, why.find("It has been held since 20")) << why;
  EXPECT_NE(std::string::npos, why.find("Ask bob to check it in")) << why;
  EXPECT_EQ(before, Recorded());
  EXPECT_EQ("stored\n", ReadBytes(Copy("alice", "report.txt")));
  Ok("bob", {"undo", id_});

  const struct {
    const char* name;
    const char* reason;
  } kNames[] = {
      {"", "is not a single path component"},
      {"..", "is not a single path component"},
      {"sub/mine.txt", "is not a single path component"},
      {"it's.txt", "holds an apostrophe or a line break"},
      {"two\nlines.txt", "holds an apostrophe or a line break"},
      {"CheckoutOwner.txt", "holds the name of a later header attribute"},
      {"report.txt", "is named 'report.txt' already"},
  };
  const Json free = Recorded();
  for (const auto& c : kNames) {
    const Json refusal = Refused("alice", {"rename", id_, c.name});
    EXPECT_EQ("E_INVALIDARG", refusal["hr"]) << c.name;
    EXPECT_NE(std::string::npos, Descriptions(refusal).find(c.reason)) << Descriptions(refusal);
    EXPECT_EQ(free, Recorded()) << c.name;
    EXPECT_EQ("stored\n", ReadBytes(Copy("alice", "report.txt"))) << c.name;
  }
  const ProgramRun missing = Run("alice", {"rename", id_});
  EXPECT_EQ(2, missing.status);
  EXPECT_NE(std::string::npos, (missing.out + missing.err).find("NEWNAME"))
      << missing.out << missing.err;
  EXPECT_TRUE(Recorded()["log"]["events"].empty());
}

// Something planted at the new name in the checkout tree (a file, a link to a file outside it,
// a folder) is never replaced or written through: the rename is refused, the copy stays where
// it was, the stored name too, and the file outside keeps its bytes.
TEST_F(CliRenameTest, AnythingAtTheNewLocalPathRefusesTheRenameAndStaysAsItWas) {
  AddReport();
  Ok("alice", {"checkout", id_});
  WriteBytes(Copy("alice", "report.txt"), "my edits\n");
  const fs::path outside = Folder("outside.txt");
  WriteBytes(outside, "not the tree's\n");
  const struct {
    const char* name;
    void (*plant)(const fs::path& at, const fs::path& outside);
  } kPlanted[] = {
      {"a file", [](const fs::path& at, const fs::path&) { WriteBytes(at, "planted\n"); }},
      {"a link to a file outside the tree",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }},
      {"a dangling link",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/x", at); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  const Json before = Recorded();
  for (const auto& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const fs::path at = Copy("alice", "new.txt");
    c.plant(at, outside);
    const fs::file_status planted = fs::symlink_status(at);
    const Json refusal = Refused("alice", {"rename", id_, "new.txt"});
    const std::string why = Descriptions(refusal);
    EXPECT_NE(std::string::npos, why.find(at.string() + "' exists already")) << why;
    EXPECT_NE(std::string::npos, why.find("Nothing was renamed or moved")) << why;
    EXPECT_EQ(before, Recorded());
    EXPECT_EQ("my edits\n", ReadBytes(Copy("alice", "report.txt")));
    EXPECT_EQ(planted.type(), fs::symlink_status(at).type());
    EXPECT_EQ("not the tree's\n", ReadBytes(outside));
    if (fs::is_regular_file(fs::symlink_status(at))) EXPECT_EQ("planted\n", ReadBytes(at));
    fs::remove(at);
  }
  // A link standing where the copy is: not followed, not moved.
  fs::rename(Copy("alice", "report.txt"), Folder("kept.txt"));
  fs::create_symlink(outside, Copy("alice", "report.txt"));
  const Json linked = Refused("alice", {"rename", id_, "new.txt"});
  EXPECT_NE(std::string::npos, Descriptions(linked).find("it is not followed")) << linked.dump();
  EXPECT_EQ(before, Recorded());
  EXPECT_TRUE(fs::is_symlink(Copy("alice", "report.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Copy("alice", "new.txt"))));
  EXPECT_EQ("not the tree's\n", ReadBytes(outside));
}

}  // namespace
}  // namespace qv::cli::testing
