// copy-workspace end to end: a table of source workspaces copied into a database file and into a
// team workspace (and back from the team workspace into a file), every fact compared; a
// checked-out copy checked in after the move; a destination that holds anything refused; and a
// copy killed at random points leaving no destination behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// The address of a test database as alice's role, which may set up a workspace there (and then
// owns it, as the one who copies a workspace onto a server must).
std::string ServerAddress(team::testing::TestDatabase& db) {
  db.Sql("GRANT CREATE ON DATABASE " + db.Name() + " TO alice");
  const std::string database = db.Name();
  std::map<std::string, std::string> keywords;
  std::istringstream words(team::testing::ServerConninfo());
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) keywords[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return "postgresql:///" + database + "?host=" + keywords["host"] + "&port=" + keywords["port"] +
         "&user=alice";
}

// A time to the second (a team workspace shows seconds of what it keeps).
void ToTheSecond(Json* at) {
  if (!at->is_string()) return;
  std::string text = *at;
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text = text.substr(0, dot) + "Z";
  *at = text;
}

// A version's facts as log gives them, the time to the second.
Json VersionFacts(Json version) {
  ToTheSecond(&version["storedAt"]);
  return version;
}

class CliCopyWorkspaceTest : public CliTest {
 public:
  // Runs qvcfs as `user` on `workspace` (a file or an address).
  Json At(const std::string& workspace, std::vector<std::string> arguments,
          const std::string& user = "alice") {
    const fs::path own = workspace_;
    workspace_ = workspace;
    try {
      Json json = Ok(user, std::move(arguments));
      workspace_ = own;
      return json;
    } catch (...) {
      workspace_ = own;
      throw;
    }
  }

 protected:
  // Every fact a user can ask of the workspace: its identity, each file's listing, versions and
  // the history log shows (renames; on a team workspace also breaks and restorings).
  Json Facts(const std::string& workspace) {
    Json facts;
    const Json list = At(workspace, {"list"});
    facts["identity"] = list["identity"];
    facts["files"] = list["files"];
    // The checkouts' times and comments, as status shows them.
    const Json status = At(workspace, {"status"});
    for (Json file : status["files"]) {
      file.erase("path");
      file.erase("state");
      if (file.contains("checkedOutAt")) ToTheSecond(&file["checkedOutAt"]);
      facts["status"].push_back(file);
    }
    for (const Json& file : list["files"]) {
      Json versions = Json::array();
      const Json log = At(workspace, {"log", std::to_string(file["oid"].get<int>())});
      for (const Json& version : log["versions"]) versions.push_back(VersionFacts(version));
      facts["versions"][std::to_string(file["oid"].get<int>())] = versions;
      Json events = Json::array();
      for (Json event : log["events"]) {
        ToTheSecond(&event["at"]);
        events.push_back(event);
      }
      facts["events"][std::to_string(file["oid"].get<int>())] = events;
    }
    return facts;
  }

  ProgramRun Copy(const std::string& from, const std::string& to) {
    ProgramStart start = Start("alice", {});
    start.arguments = {"--json", "copy-workspace", from, to};
    return RunProgram(start);
  }
};

struct SourceCase {
  const char* name;
  // Builds the source workspace at `ws` through qvcfs.
  void (*build)(CliCopyWorkspaceTest* test, const fs::path& ws, const fs::path& sources);
};

void AddFile(CliCopyWorkspaceTest* t, const fs::path& ws, const fs::path& file,
             const std::string& bytes, bool linked = false) {
  WriteBytes(file, bytes);
  t->At(ws.string(), {"--create", "list"});
  if (linked) {
    t->At(ws.string(), {"add", file.string(), "--linked"});
  } else {
    t->At(ws.string(), {"add", file.string()});
  }
}

const SourceCase kSources[] = {
    {"versions, linked, removed, held, renamed, hostile names and OID gaps",
     [](CliCopyWorkspaceTest* t, const fs::path& ws, const fs::path& src) {
       AddFile(t, ws, src / "report.txt", "first\n");                      // OID 1
       AddFile(t, ws, src / "gone.txt", "removed soon\n");                 // OID 2, removed
       AddFile(t, ws, src / "linked.txt", "on alice's disk\n", true);      // OID 3
       AddFile(t, ws, src / "na\xc3\xafve ~47~ 100% [x].txt", "hostile\n");  // OID 4
       AddFile(t, ws, src / "last.txt", "gone too\n");                     // OID 5, removed
       const std::string w = ws.string();
       t->At(w, {"remove", "2"});
       t->At(w, {"remove", "5"});
       // Renames: OID 1 once, OID 4 twice, the second time by bob to a hostile, storable name.
       t->At(w, {"rename", "1", "report v2.txt"});
       t->At(w, {"rename", "4", "plain.txt"});
       t->At(w, {"rename", "4", "na\xc3\xafve ~58~ again [y].txt"}, "bob");
       const fs::path copy = fs::u8path(t->At(w, {"checkout", "1"})["path"].get<std::string>());
       WriteBytes(copy, "second\n");
       t->At(w, {"checkin", "1", "-m", "the second, with a comment"});
       t->At(w, {"checkout", "1"});
       WriteBytes(copy, std::string(3 << 20, 'x') + "third, over several pieces\n");
       t->At(w, {"checkin", "1"});
       t->At(w, {"checkout", "4", "-m", "bob's reason"}, "bob");
     }},
    {"only a linked file", [](CliCopyWorkspaceTest* t, const fs::path& ws, const fs::path& src) {
       AddFile(t, ws, src / "notes.txt", "linked\n", true);
     }},
    {"empty", [](CliCopyWorkspaceTest* t, const fs::path& ws, const fs::path&) {
       t->At(ws.string(), {"--create", "list"});
     }},
};

// Each source into a database file and into a team workspace, and the team workspace back into
// another file: every fact the same at every step.
TEST_F(CliCopyWorkspaceTest, EverySourceIntoEveryKindOfDestinationKeepsEveryFact) {
  int n = 0;
  for (const SourceCase& c : kSources) {
    SCOPED_TRACE(c.name);
    const fs::path source = Folder("source-" + std::to_string(++n) + ".qvws");
    const fs::path sources = Folder("sources-" + std::to_string(n));
    fs::create_directories(sources);
    c.build(this, source, sources);
    const Json before = Facts(source.string());

    const fs::path file = Folder("copy-" + std::to_string(n) + ".qvws");
    ProgramRun run = Copy(source.string(), file.string());
    ASSERT_EQ(0, run.status) << run.out << run.err;
    const Json copied = Json::parse(run.out);
    EXPECT_EQ(before["files"].size(), copied["files"]);
    EXPECT_EQ(before, Facts(file.string())) << "into a file";

    team::testing::TestDatabase database;
    const std::string server = ServerAddress(database);
    run = Copy(source.string(), server);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(before, Facts(server)) << "into a team workspace";

    const fs::path back = Folder("back-" + std::to_string(n) + ".qvws");
    run = Copy(server, back.string());
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_EQ(before, Facts(back.string())) << "from the team workspace into a file";

    // OIDs are never handed out twice: the next file gets one above every OID the source had
    // (5, removed). The copies share the source's identity, so each is tried by a user of its
    // own checkout tree.
    if (c.name[0] == 'v') {
      WriteBytes(sources / "new.txt", "new\n");
      EXPECT_EQ(6, At(server, {"add", (sources / "new.txt").string()})["oid"]);
      EXPECT_EQ(6, At(back.string(), {"add", (sources / "new.txt").string()}, "bob")["oid"]);
    }
  }
}

// alice's checked-out, edited copy is found after the workspace moved to the server and is
// checked in there.
TEST_F(CliCopyWorkspaceTest, ACheckedOutCopyIsCheckedInAfterTheMove) {
  WriteBytes(Sources() / "plan.txt", "plan\n");
  Ok("alice", {"--create", "add", (Sources() / "plan.txt").string()});
  const fs::path copy = fs::u8path(Ok("alice", {"checkout", "1"})["path"].get<std::string>());
  WriteBytes(copy, "plan, edited before the move\n");

  team::testing::TestDatabase database;
  const std::string server = ServerAddress(database);
  const ProgramRun run = Copy(Workspace().string(), server);
  ASSERT_EQ(0, run.status) << run.out << run.err;
  const Json status = At(server, {"status", "1"});
  EXPECT_EQ(copy.string(), status["files"][0]["path"]);
  EXPECT_EQ("modified", status["files"][0]["state"]);
  EXPECT_EQ("alice", status["files"][0]["checkoutOwner"]);
  At(server, {"checkin", "1"});
  const Json log = At(server, {"log", "1"});
  ASSERT_EQ(2u, log["versions"].size());
  EXPECT_EQ(29, log["versions"][1]["size"]);
}

TEST_F(CliCopyWorkspaceTest, ADestinationThatHoldsAnythingIsRefusedAndLeftAlone) {
  WriteBytes(Sources() / "a.txt", "a\n");
  Ok("alice", {"--create", "add", (Sources() / "a.txt").string()});
  const fs::path taken = Folder("taken.qvws");
  WriteBytes(taken, "not a workspace, but mine\n");
  ProgramRun run = Copy(Workspace().string(), taken.string());
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.out.find("exists already")) << run.out;
  EXPECT_EQ("not a workspace, but mine\n", ReadBytes(taken));

  team::testing::TestDatabase database;
  const std::string server = ServerAddress(database);
  At(server, {"--create", "add", (Sources() / "a.txt").string()});
  run = Copy(Workspace().string(), server);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.out.find("holds files")) << run.out;
  EXPECT_EQ(1u, At(server, {"list"})["files"].size());
  // Removed and gone still counts: the OID was handed out.
  At(server, {"remove", "1"});
  EXPECT_EQ(1, Copy(Workspace().string(), server).status);
}

// A copy killed at any point leaves no destination: into a file, the copy is made under a
// temporary name and takes the destination's name only when whole and checked; into a team
// workspace, in one transaction. Twenty kills each at random moments within (about) the time a
// whole copy takes; each leaves nothing, or the whole copy where it had finished.
TEST_F(CliCopyWorkspaceTest, ACopyKilledAtAnyPointLeavesNoDestination) {
  for (int i = 0; i < 12; ++i) {
    const fs::path file = Sources() / ("f" + std::to_string(i) + ".bin");
    WriteBytes(file, std::string((i + 1) << 18, static_cast<char>('a' + i)));
    Ok("alice", {i == 0 ? "--create" : "--quiet", "add", file.string()});
  }
  const Json before = Facts(Workspace().string());
  // How long a whole copy takes, so that the kills fall inside it.
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(0, Copy(Workspace().string(), Folder("timed.qvws").string()).status);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  std::mt19937 random(20270104);
  int killedBefore = 0;
  for (int kill = 0; kill < 20; ++kill) {
    const fs::path target = Folder("killed-" + std::to_string(kill) + ".qvws");
    ProgramStart start = Start("alice", {});
    start.arguments = {"--json", "copy-workspace", Workspace().string(), target.string()};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(random() % (whole.count() + 1));
    bool signalled = false;
    RunProgramSignalled(
        start, [&](pid_t) { return std::chrono::steady_clock::now() >= deadline; }, SIGKILL,
        &signalled);
    if (!fs::exists(target)) {
      ++killedBefore;
      continue;
    }
    EXPECT_EQ(before["files"], Facts(target.string())["files"]) << "a copy at the name is whole";
  }
  EXPECT_GT(killedBefore, 0) << "no kill fell inside a copy";

  // Into a team workspace: one transaction, which a killed client never commits. The database
  // is set up as a workspace (or not yet) and holds no file either way.
  int killedOnServer = 0;
  for (int kill = 0; kill < 20; ++kill) {
    team::testing::TestDatabase database;
    const std::string server = ServerAddress(database);
    ProgramStart start = Start("alice", {});
    start.arguments = {"--json", "copy-workspace", Workspace().string(), server};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(random() % (4 * whole.count() + 1));
    bool signalled = false;
    const ProgramRun run = RunProgramSignalled(
        start, [&](pid_t) { return std::chrono::steady_clock::now() >= deadline; }, SIGKILL,
        &signalled);
    if (!signalled) {
      EXPECT_EQ(0, run.status) << run.out << run.err;
      EXPECT_EQ(before["files"], Facts(server)["files"]) << "a finished copy is whole";
      continue;
    }
    // The server notices the lost connection and rolls its transaction back.
    for (int wait = 0; wait < 200; ++wait) {
      if (database.QueryInt("SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                            database.Name() + "' AND application_name = 'qvcfs'") == 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int64_t files = database.QueryInt("SELECT count(*) FROM pg_tables WHERE schemaname = "
                                            "'qv' AND tablename = 'files'") == 0
                              ? 0
                              : database.QueryInt("SELECT count(*) FROM qv.files");
    if (files == 0) {
      ++killedOnServer;
      continue;
    }
    // Killed after its commit: the whole copy, never a part of one.
    EXPECT_EQ(before["files"], Facts(server)["files"]) << "kill " << kill;
  }  EXPECT_GT(killedOnServer, 0) << "no kill fell inside a copy to the server";
}

}  // namespace
}  // namespace qv::cli::testing
