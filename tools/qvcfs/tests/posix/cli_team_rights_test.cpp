// qvcfs on a team workspace whose people log in with their own roles and passwords over TCP,
// each account with its own HOME and ~/.pgpass: olivia owns it and sets it up, alice and mallory
// are members, dave is an administrator, carol a reader. What mallory tries against the file
// alice holds is refused with nothing changed; a broken checkout is taken again with the edits
// kept byte for byte; a removed file comes back whole; comments show in log, status and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

std::string TcpPort() {
  const char* file = std::getenv("QV_TEST_PG_CONNINFO_FILE");
  std::string folder = file != nullptr ? file : "";
  std::ifstream in(folder.substr(0, folder.rfind('/') + 1) + "tcp-port");
  std::string port;
  std::getline(in, port);
  return port;
}

class CliTeamRightsTest : public CliTest {
 protected:
  CliTeamRightsTest() {
    database_.Sql("ALTER DATABASE " + database_.Name() + " OWNER TO olivia");
    for (const char* person : {"olivia", "alice", "mallory", "dave", "carol"}) {
      const fs::path home = Folder(std::string("home-") + person);
      fs::create_directories(home);
      WriteBytes(home / ".pgpass", "127.0.0.1:*:*:" + std::string(person) + ":" + person +
                                       "-secret\n");
      chmod((home / ".pgpass").c_str(), 0600);
    }
  }

  std::string AddressOf(const std::string& user) const override {
    return "postgresql://" + user + "@127.0.0.1:" + TcpPort() + "/" + database_.Name() +
           "?sslmode=disable";
  }

  // olivia sets the workspace up and adds the team; alice adds report.txt (two versions) and
  // checks it out with a comment.
  void SetUpTeamAndAliceHoldsTheReport() {
    Ok("olivia", {"--create", "setup-team"});
    Ok("olivia", {"add-member", "alice"});
    Ok("olivia", {"add-member", "mallory"});
    Ok("olivia", {"add-admin", "dave"});
    Ok("olivia", {"add-reader", "carol"});
    WriteBytes(Sources() / "report.txt", "first\n");
    oid_ = Ok("alice", {"add", (Sources() / "report.txt").string(), "-m", "the first draft"})["oid"];
    identifier_ = Ok("alice", {"list"})["workspace"];
    id_ = std::to_string(oid_);
    Ok("alice", {"checkout", id_, "-m", "second draft"});
    WriteBytes(CheckoutPath("alice", oid_, "report.txt"), "second\n");
    Ok("alice", {"checkin", id_, "-m", "the second"});
    Ok("alice", {"checkout", id_, "-m", "fixing the totals"});
  }

  std::string Everything() const {
    return team::testing::QueryTextAt(
        database_.Conninfo(),
        "SELECT concat_ws(E'\\n', (SELECT string_agg(f::text, '|' ORDER BY oid) FROM qv.files f),"
        " (SELECT string_agg(v::text, '|' ORDER BY oid, version) FROM qv.versions v),"
        " (SELECT string_agg(md5(data), '|' ORDER BY oid, version, seq) FROM qv.chunks),"
        " (SELECT string_agg(e::text, '|' ORDER BY id) FROM qv.events e))");
  }

  // A run of `who` (their own HOME, ~/.pgpass and role) naming another user with --user, as the
  // arguments begin: refused, the printed JSON.
  Json Pretending(const std::string& who, std::vector<std::string> arguments) const {
    ProgramStart start = Start(who, {});
    start.arguments = {"--workspace", AddressOf(who), "--json"};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    const ProgramRun run = RunProgram(start);
    EXPECT_EQ(1, run.status) << run.out << run.err;
    return Json::parse(run.out, nullptr, false);
  }

  team::testing::TestDatabase database_;
  int oid_ = 0;
  std::string id_;
};

TEST_F(CliTeamRightsTest, EveryAttackOfAMemberOrReaderIsRefusedAndChangesNothing) {
  SetUpTeamAndAliceHoldsTheReport();
  // mallory makes herself a local copy to check in, as if she held the file.
  const fs::path hers = CheckoutPath("mallory", oid_, "report.txt");
  fs::create_directories(hers.parent_path());
  WriteBytes(hers, "mallory's version\n");
  const std::string before = Everything();
  struct Attack {
    const char* who;
    std::vector<std::string> arguments;
    const char* reason;
  };
  const Attack attacks[] = {
      {"mallory", {"--user", "alice", "undo", id_}, "the database role that logged in"},
      {"mallory", {"undo", id_}, "is checked out to alice"},
      {"mallory", {"checkin", id_}, "is checked out to alice"},
      {"mallory", {"checkout", id_}, "Ask alice to check it in; an administrator can break"},
      {"mallory", {"remove", id_}, "is checked out to alice"},
      {"mallory", {"rename", id_, "mine.txt"}, "is checked out to alice"},
      {"mallory", {"unlock", id_, "--force", "--reason", "mine now"}, "not an administrator"},
      {"mallory", {"purge", id_, "--reason", "mine now"}, "not an administrator"},
      {"mallory", {"restore", id_}, "not an administrator"},
      {"mallory", {"add-admin", "mallory"}, "grant_right"},
      {"carol", {"checkout", id_}, "may list, get and read history only"},
      {"carol", {"rename", id_, "carols.txt"}, "may list, get and read history only"},
      {"carol", {"add", (Sources() / "report.txt").string()}, "may list, get and read history"},
  };
  std::printf("%-8s %-44s %s\n", "role", "attack through qvcfs", "outcome");
  for (const Attack& attack : attacks) {
    std::string line;
    for (const std::string& word : attack.arguments) line += word + " ";
    const Json refusal = attack.arguments[0] == "--user" ? Pretending(attack.who, attack.arguments)
                                                         : Refused(attack.who, attack.arguments);
    const std::string why = Descriptions(refusal);
    std::printf("%-8s %-44s refused %s: %s", attack.who, line.c_str(),
                refusal["hr"].get<std::string>().c_str(), why.substr(0, why.find('\n') + 1).c_str());
    EXPECT_NE(std::string::npos, why.find(attack.reason)) << line << "\n" << why;
    EXPECT_EQ(before, Everything()) << line;
  }
  // The refusal that names the holder says since when, the comment, and what to do.
  const std::string held = Descriptions(Refused("mallory", {"checkout", id_}));
  EXPECT_NE(std::string::npos, held.find("It has been held since 20")) << held;
  EXPECT_NE(std::string::npos, held.find("fixing the totals")) << held;
  EXPECT_NE(std::string::npos, held.find("qvcfs unlock " + id_ + " --force --reason")) << held;

  // Readers read.
  EXPECT_EQ(1u, Ok("carol", {"list"})["files"].size());
  EXPECT_EQ(2u, Ok("carol", {"log", id_})["versions"].size());
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("carol", {"get", id_, "--version", "1", "--to", exports.string()});
  EXPECT_EQ("first\n", ReadBytes(exports / "report.txt"));
}

TEST_F(CliTeamRightsTest, ABrokenCheckoutIsTakenAgainKeepingTheEdits) {
  SetUpTeamAndAliceHoldsTheReport();
  const fs::path copy = CheckoutPath("alice", oid_, "report.txt");
  std::string edits = "third, with bytes of every value: ";
  for (int c = 0; c < 256; ++c) edits.push_back(static_cast<char>(c));
  WriteBytes(copy, edits);

  // An unlock without --force and a reason explains itself.
  EXPECT_NE(std::string::npos,
            Descriptions(Refused("dave", {"unlock", id_})).find("--force --reason"));
  Ok("dave", {"unlock", id_, "--force", "--reason", "alice is away; mallory needs it"});

  for (const char* command : {"status", "checkin"}) {
    const ProgramRun run = Run("alice", {command, id_});
    const std::string said = run.out + run.err;
    SCOPED_TRACE(command);
    EXPECT_NE(std::string::npos, said.find("was broken by dave at 20")) << said;
    EXPECT_NE(std::string::npos, said.find("alice is away; mallory needs it")) << said;
    EXPECT_NE(std::string::npos, said.find("Your edits are still in the local copy")) << said;
    EXPECT_NE(std::string::npos, said.find("qvcfs checkout " + id_ + " --keep-local")) << said;
    EXPECT_EQ(edits, ReadBytes(copy));
  }
  const Json status = Ok("dave", {"status", id_});
  EXPECT_EQ("alice", status["files"][0]["brokenCheckout"]["holder"]) << status.dump();

  // Refused while another holds the file; then taken again with the edits as they were.
  Ok("mallory", {"checkout", id_});
  EXPECT_NE(std::string::npos, Descriptions(Refused("alice", {"checkout", id_, "--keep-local"}))
                                   .find("is checked out to mallory"));
  EXPECT_EQ(edits, ReadBytes(copy));
  Ok("mallory", {"undo", id_});
  Ok("alice", {"checkout", id_, "--keep-local", "-m", "taken again"});
  EXPECT_EQ(edits, ReadBytes(copy));
  EXPECT_FALSE(IsReadOnly(copy));
  EXPECT_EQ("modified", Ok("alice", {"status", id_})["files"][0]["state"]);
  Ok("alice", {"checkin", id_, "-m", "totals fixed"});
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("mallory", {"get", id_, "--version", "3", "--to", exports.string()});
  EXPECT_EQ(edits, ReadBytes(exports / "report.txt"));

  const Json log = Ok("mallory", {"log", id_});
  ASSERT_EQ(3u, log["versions"].size()) << log.dump();
  EXPECT_EQ("the first draft", log["versions"][0]["comment"]);
  EXPECT_EQ("the second", log["versions"][1]["comment"]);
  EXPECT_EQ("totals fixed", log["versions"][2]["comment"]);
  EXPECT_EQ("alice", log["versions"][2]["storedBy"]);
  ASSERT_EQ(1u, log["events"].size()) << log.dump();
  EXPECT_EQ("checkout_broken", log["events"][0]["kind"]);
  EXPECT_EQ("dave", log["events"][0]["by"]);
  EXPECT_EQ("alice", log["events"][0]["holder"]);
  EXPECT_EQ("fixing the totals", log["events"][0]["holderComment"]);
  EXPECT_EQ("alice is away; mallory needs it", log["events"][0]["reason"]);
  const ProgramRun readable = Run("mallory", {"log", id_});
  EXPECT_NE(std::string::npos, readable.out.find("totals fixed")) << readable.out;
  EXPECT_NE(std::string::npos, readable.out.find("checkout of alice broken by dave")) << readable.out;
}

// What a broken checkout's old holder is told depends on what the local copy holds: edits to
// keep, the version that was checked out, or nothing at all.
TEST_F(CliTeamRightsTest, ABrokenCheckoutSaysWhatTheLocalCopyStillHolds) {
  SetUpTeamAndAliceHoldsTheReport();
  const fs::path copy = CheckoutPath("alice", oid_, "report.txt");
  struct Case {
    const char* name;
    void (*change)(const fs::path& copy);
    std::vector<std::string> says;
    const char* never;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {},
       {"Your local copy " + copy.string() + " is unchanged from the version you checked out",
        "run 'qvcfs checkout " + id_ + "'"},
       "Your edits are still"},
      {"edited", [](const fs::path& at) { WriteBytes(at, "edited\n"); },
       {"Your edits are still in the local copy " + copy.string(),
        "qvcfs checkout " + id_ + " --keep-local"},
       "is unchanged"},
      {"removed", [](const fs::path& at) { fs::remove(at); },
       {"There is no local copy at " + copy.string(), "run 'qvcfs checkout " + id_ + "'"},
       "Your edits are still"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(copy);
    Ok("dave", {"unlock", id_, "--force", "--reason", "needed"});
    for (const char* command : {"status", "checkin"}) {
      const ProgramRun run = Run("alice", {command, id_});
      const std::string said = run.out + run.err;
      EXPECT_NE(std::string::npos, said.find("was broken by dave at 20")) << command << said;
      for (const std::string& part : c.says) {
        EXPECT_NE(std::string::npos, said.find(part)) << command << said;
      }
      EXPECT_EQ(std::string::npos, said.find(c.never)) << command << said;
    }
    // Taken again with the stored version, for the next case.
    Ok("alice", {"checkout", id_, "--force"});
  }
}

// alice renames the file she holds: her edited copy follows, she checks it in under the new
// name, and everyone's log shows the rename as the server recorded it.
TEST_F(CliTeamRightsTest, TheHolderRenamesAndHerCopyFollows) {
  SetUpTeamAndAliceHoldsTheReport();
  WriteBytes(CheckoutPath("alice", oid_, "report.txt"), "third\n");
  const Json renamed = Ok("alice", {"rename", id_, "totals.txt"});
  const fs::path copy = CheckoutPath("alice", oid_, "totals.txt");
  EXPECT_EQ(copy.string(), renamed["path"]);
  EXPECT_EQ("third\n", ReadBytes(copy));
  EXPECT_EQ("modified", Ok("alice", {"status", id_})["files"][0]["state"]);
  Ok("alice", {"checkin", id_, "-m", "renamed and fixed"});
  const Json log = Ok("carol", {"log", id_});
  ASSERT_EQ(3u, log["versions"].size()) << log.dump();
  ASSERT_EQ(1u, log["events"].size()) << log.dump();
  EXPECT_EQ("renamed", log["events"][0]["kind"]);
  EXPECT_EQ("alice", log["events"][0]["by"]);
  EXPECT_EQ("report.txt", log["events"][0]["from"]);
  EXPECT_EQ("totals.txt", log["events"][0]["to"]);
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("mallory", {"get", id_, "--version", "3", "--to", exports.string()});
  EXPECT_EQ("third\n", ReadBytes(exports / "totals.txt"));
}

// The server refuses the rename only when it is committed (a check deferred to the commit,
// planted here): alice's copy, moved before the commit, goes back to the name the workspace
// keeps, with her edits, and nothing of the rename is stored.
TEST_F(CliTeamRightsTest, ARenameRefusedAtItsCommitPutsTheCopyBack) {
  SetUpTeamAndAliceHoldsTheReport();
  const fs::path copy = CheckoutPath("alice", oid_, "report.txt");
  WriteBytes(copy, "edits\n");
  database_.Sql(
      "CREATE FUNCTION public.refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused at commit'; END $$;"
      "CREATE CONSTRAINT TRIGGER refuse_renames AFTER INSERT ON qv.events DEFERRABLE INITIALLY "
      "DEFERRED FOR EACH ROW WHEN (NEW.kind = 'renamed') EXECUTE FUNCTION "
      "public.refuse_at_commit()");
  const std::string before = Everything();
  const Json refusal = Refused("alice", {"rename", id_, "totals.txt"});
  const std::string why = Descriptions(refusal);
  EXPECT_NE(std::string::npos, why.find("refused at commit")) << why;
  EXPECT_NE(std::string::npos,
            why.find("The rename was not stored; your local copy is back at '" + copy.string() +
                     "'"))
      << why;
  EXPECT_EQ("edits\n", ReadBytes(copy));
  EXPECT_FALSE(fs::exists(fs::symlink_status(CheckoutPath("alice", oid_, "totals.txt"))));
  EXPECT_EQ(before, Everything());
  EXPECT_EQ("modified", Ok("alice", {"status", id_})["files"][0]["state"]);
}

TEST_F(CliTeamRightsTest, ARemovedFileComesBackWithEveryVersion) {
  SetUpTeamAndAliceHoldsTheReport();
  Ok("alice", {"undo", id_});
  Ok("mallory", {"remove", id_, "-m", "replaced by summary.txt"});
  EXPECT_EQ(0u, Ok("alice", {"list"})["files"].size());
  const Json removed = Ok("alice", {"list", "--removed"});
  ASSERT_EQ(1u, removed["files"].size()) << removed.dump();
  EXPECT_EQ("mallory", removed["files"][0]["removedBy"]);
  EXPECT_EQ("replaced by summary.txt", removed["files"][0]["removedReason"]);
  EXPECT_EQ(2u, Ok("alice", {"log", id_})["versions"].size());
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("alice", {"get", id_, "--version", "2", "--to", exports.string()});
  EXPECT_EQ("second\n", ReadBytes(exports / "report.txt"));
  EXPECT_NE(std::string::npos, Descriptions(Refused("alice", {"checkout", id_}))
                                   .find("was removed from the workspace by mallory"));

  Ok("dave", {"restore", id_, "-m", "still needed"});
  EXPECT_EQ(1u, Ok("alice", {"list"})["files"].size());
  const fs::path again = Folder("again");
  fs::create_directories(again);
  Ok("alice", {"get", id_, "--version", "1", "--to", again.string()});
  EXPECT_EQ("first\n", ReadBytes(again / "report.txt"));
  const Json log = Ok("alice", {"log", id_});
  ASSERT_EQ(2u, log["events"].size()) << log.dump();
  EXPECT_EQ("removed", log["events"][0]["kind"]);
  EXPECT_EQ("restored", log["events"][1]["kind"]);
  EXPECT_EQ("dave", log["events"][1]["by"]);
}

}  // namespace
}  // namespace qv::cli::testing
