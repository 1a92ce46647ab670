// The client over a team workspace in a database of the throwaway PostgreSQL server: set up once
// with --create, shared by two users, reached by more than one address, and refused without ever
// repeating a password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// The fixture server's connection text ("host=/tmp/... port=54329 user=postgres") by keyword.
std::map<std::string, std::string> ServerKeywords() {
  std::map<std::string, std::string> keywords;
  std::istringstream words(team::testing::ServerConninfo());
  std::string word;
  while (words >> word) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) keywords[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return keywords;
}

std::string PercentEncoded(const std::string& text) {
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

// Two addresses of one database: the socket folder as a parameter, and the same folder
// percent-encoded as the host, with the scheme's other spelling in capitals.
std::string ParameterAddress(const std::string& database, const std::string& user) {
  std::map<std::string, std::string> server = ServerKeywords();
  return "postgresql:///" + database + "?host=" + server["host"] + "&port=" + server["port"] +
         "&user=" + user;
}

std::string AuthorityAddress(const std::string& database, const std::string& user) {
  std::map<std::string, std::string> server = ServerKeywords();
  return "POSTGRES://" + user + "@" + PercentEncoded(server["host"]) + ":" +
         server["port"] + "/" + database;
}

// Each person logs in as their own role (trusted on the fixture server's socket); alice may
// create the workspace in the database, so she owns it, and bob is a member.
class CliTeamTest : public CliTest {
 protected:
  CliTeamTest() {
    workspace_ = ParameterAddress(database_.Name(), ServerKeywords()["user"]);
    database_.Sql("GRANT CREATE ON DATABASE " + database_.Name() + " TO alice");
  }

  std::string AddressOf(const std::string& user) const override {
    return ParameterAddress(database_.Name(), user);
  }

  // Sets up the workspace by alice's first add, and learns the identifier that names its folder
  // in the checkout tree.
  int SetUpWithReport(const std::string& contents) {
    const fs::path report = Sources() / "report.txt";
    WriteBytes(report, contents);
    const int oid = Ok("alice", {"--create", "add", report.string()})["oid"];
    database_.SetUpTeam({"bob"});
    identifier_ = Ok("alice", {"list"})["workspace"];
    return oid;
  }

  // Runs on another address of the same database (or with other environment variables set)
  // and returns the printed JSON with the exit status.
  Json RunAt(const std::string& address, const std::string& user,
             std::vector<std::string> arguments, int* status,
             const std::map<std::string, std::string>& environment = {}) const {
    ProgramStart start = Start(user, {});
    start.arguments = {"--workspace", address, "--user", user, "--json"};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    for (const auto& [name, value] : environment) start.environment[name] = value;
    const ProgramRun run = RunProgram(start);
    *status = run.status;
    return Json::parse(run.out, nullptr, false);
  }

  team::testing::TestDatabase database_;
};

TEST_F(CliTeamTest, TwoUsersShareOneWorkspaceThatIsSetUpOnce) {
  // Without --create an empty database is refused, and stays empty.
  const Json empty = Refused("alice", {"list"});
  EXPECT_NE(std::string::npos, Descriptions(empty).find("--create")) << empty.dump();
  EXPECT_EQ(0, database_.QueryInt("SELECT count(*) FROM pg_tables WHERE schemaname = 'qv'"));

  const int oid = SetUpWithReport("first\n");
  const std::string id = std::to_string(oid);
  EXPECT_EQ(0u, Identifier().find("postgresql:" + database_.Name() + ":")) << Identifier();

  Ok("alice", {"checkout", id});
  const Json held = Refused("bob", {"checkout", id});
  EXPECT_EQ("E_ACCESSDENIED", held["hr"]);
  EXPECT_NE(std::string::npos, Descriptions(held).find("alice")) << held.dump();
  WriteBytes(CheckoutPath("alice", oid, "report.txt"), "alice's edit\n");
  Ok("alice", {"checkin", id});

  const fs::path bobs = CheckoutPath("bob", oid, "report.txt");
  EXPECT_EQ(bobs.string(), Ok("bob", {"checkout", id})["path"]);
  EXPECT_EQ("alice's edit\n", ReadBytes(bobs));
  WriteBytes(bobs, "bob's edit\n");
  Ok("bob", {"checkin", id});
  EXPECT_EQ(false, No("bob", {"mine", id})["checkedOutToMe"]);
  // Alice's own edit of her read-only copy is kept from being replaced, as with a database file.
  const fs::path alices = CheckoutPath("alice", oid, "report.txt");
  fs::permissions(alices, fs::perms::owner_write, fs::perm_options::add);
  WriteBytes(alices, "alice's unsaved edit\n");
  const Json kept = Refused("alice", {"latest", id});
  EXPECT_NE(std::string::npos, Descriptions(kept).find("--force")) << kept.dump();
  EXPECT_EQ("alice's unsaved edit\n", ReadBytes(alices));
  Ok("alice", {"latest", id, "--force"});
  EXPECT_EQ("bob's edit\n", ReadBytes(alices));

  const Json log = Ok("bob", {"log", id});
  ASSERT_EQ(3u, log["versions"].size()) << log.dump();
  EXPECT_EQ("alice", log["versions"][0]["storedBy"]);
  EXPECT_EQ("alice", log["versions"][1]["storedBy"]);
  EXPECT_EQ("bob", log["versions"][2]["storedBy"]);
  const fs::path exports = Folder("exports");
  fs::create_directories(exports);
  Ok("bob", {"get", id, "--version", "1", "--to", exports.string()});
  EXPECT_EQ("first\n", ReadBytes(exports / "report.txt"));
  EXPECT_TRUE(IsReadOnly(exports / "report.txt"));

  // A linked file: held by bob, it cannot be removed by alice; released, embedded and removed.
  WriteBytes(Sources() / "notes.txt", "notes\n");
  const int linked =
      Ok("alice", {"add", "--linked", (Sources() / "notes.txt").string()})["oid"];
  const std::string linkedId = std::to_string(linked);
  Ok("bob", {"checkout", linkedId});
  EXPECT_EQ("bob", Ok("alice", {"summary", linkedId})["checkoutOwner"]);
  const Json removal = Refused("alice", {"remove", linkedId});
  EXPECT_NE(std::string::npos, Descriptions(removal).find("bob")) << removal.dump();
  Ok("bob", {"undo", linkedId});
  Ok("alice", {"embed", linkedId});
  EXPECT_EQ(false, Ok("bob", {"summary", linkedId})["linked"]);
  Ok("alice", {"remove", linkedId});
  EXPECT_EQ(1u, Ok("bob", {"list"})["files"].size());
}

TEST_F(CliTeamTest, ListingsNameTheServerWithoutCredentialsAndTheTreeStaysPut) {
  const int oid = SetUpWithReport("shared\n");
  Ok("alice", {"checkout", std::to_string(oid)});

  for (const char* command : {"list", "status"}) {
    const Json listing = Ok("alice", {command});
    EXPECT_EQ(Identifier(), listing["workspace"]) << command;
    const std::string server = listing["server"];
    EXPECT_EQ(0u, server.find("database '" + database_.Name() + "' on /")) << server;
    EXPECT_NE(std::string::npos, server.find(" as alice")) << server;
    const ProgramRun readable = Run("alice", {command});
    ASSERT_EQ(0, readable.status) << readable.err;
    EXPECT_EQ(0u, readable.out.find("Workspace " + Identifier() + ", " + server + " (user alice)\n"))
        << readable.out;
  }

  // Another address of the same database finds the same workspace, and the same local copy.
  int status = -1;
  const Json elsewhere =
      RunAt(AuthorityAddress(database_.Name(), "alice"), "alice", {"status"}, &status);
  ASSERT_EQ(0, status) << elsewhere.dump();
  EXPECT_EQ(Identifier(), elsewhere["workspace"]);
  EXPECT_EQ(CheckoutPath("alice", oid, "report.txt").string(), elsewhere["files"][0]["path"]);
  EXPECT_EQ("current", elsewhere["files"][0]["state"]);

  // A role with a password finds it in ~/.pgpass, and the listing names the role, not the
  // password; without the file the server's demand is reported.
  database_.Sql("SELECT qv.grant_right('qv_password_user', 'reader')");
  const std::string passwordRole = ParameterAddress(database_.Name(), "qv_password_user");
  const Json unanswered = RunAt(passwordRole, "qv_password_user", {"list"}, &status);
  EXPECT_EQ(1, status) << unanswered.dump();
  EXPECT_EQ("E_ACCESSDENIED", unanswered["hr"]) << unanswered.dump();
  EXPECT_NE(std::string::npos, Descriptions(unanswered).find("~/.pgpass")) << unanswered.dump();
  const fs::path pgpass = Folder("home-qv_password_user") / ".pgpass";
  fs::create_directories(pgpass.parent_path());
  WriteBytes(pgpass, "*:*:*:qv_password_user:qv-right-password\n");
  ASSERT_EQ(0, chmod(pgpass.c_str(), 0600));
  const Json answered = RunAt(passwordRole, "qv_password_user", {"list"}, &status);
  ASSERT_EQ(0, status) << answered.dump();
  EXPECT_EQ(Identifier(), answered["workspace"]);
  EXPECT_NE(std::string::npos, answered["server"].get<std::string>().find(" as qv_password_user"));
  EXPECT_EQ(std::string::npos, answered.dump().find("qv-right-password"));
}

// Each host names itself in the reasons it gives, through the component (a checkout held by
// another user) and through the host's own commands (removing that file); the database file's
// host is named as it always was.
TEST_F(CliTeamTest, RefusalsNameTheHostThatGaveThem) {
  const struct {
    std::string address;
    const char* host;
    const char* other;
  } kCases[] = {
      {Folder("ws.qvws").string(), "SampleWorkspace", "TeamWorkspace"},
      {workspace_, "TeamWorkspace", "SampleWorkspace"},
  };
  const fs::path report = Sources() / "report.txt";
  WriteBytes(report, "held\n");
  for (const auto& c : kCases) {
    // On the server each person logs in as their own role.
    const bool server = c.address == workspace_.string();
    auto as = [&](const char* user) {
      return server ? ParameterAddress(database_.Name(), user) : c.address;
    };
    int status = -1;
    const Json added =
        RunAt(as("alice"), "alice", {"--create", "add", report.string()}, &status);
    ASSERT_EQ(0, status) << added.dump();
    if (server) database_.SetUpTeam({"bob"});
    const std::string id = std::to_string(added["oid"].get<int>());
    RunAt(as("alice"), "alice", {"checkout", id}, &status);
    ASSERT_EQ(0, status) << c.host;
    for (const char* command : {"checkout", "remove"}) {
      const Json refusal = RunAt(as("bob"), "bob", {command, id}, &status);
      EXPECT_EQ(1, status) << refusal.dump();
      std::string sources;
      for (const Json& record : refusal["errors"]) {
        if (record["source"].is_string()) sources += record["source"].get<std::string>() + ";";
      }
      EXPECT_NE(std::string::npos, sources.find(std::string(c.host) + ";"))
          << command << ": " << refusal.dump();
      EXPECT_EQ(std::string::npos, sources.find(c.other)) << command << ": " << refusal.dump();
    }
  }
}

TEST_F(CliTeamTest, AnAddressHoldingAPasswordIsRefusedWithoutRepeatingIt) {
  SetUpWithReport("kept\n");
  std::map<std::string, std::string> server = ServerKeywords();
  const std::string secret = "s3cret-in-address";
  const std::string addresses[] = {
      "postgresql://" + server["user"] + ":" + secret + "@" + PercentEncoded(server["host"]) +
          ":" + server["port"] + "/" + database_.Name(),
      ParameterAddress(database_.Name(), server["user"]) + "&password=" + secret,
  };
  for (const std::string& address : addresses) {
    for (const bool json : {true, false}) {
      ProgramStart start = Start("alice", {});
      start.arguments = {"--workspace", address, "--user", "alice"};
      if (json) start.arguments.push_back("--json");
      start.arguments.push_back("list");
      const ProgramRun run = RunProgram(start);
      EXPECT_EQ(1, run.status) << address;
      EXPECT_NE(std::string::npos, (run.out + run.err).find("~/.pgpass")) << run.out << run.err;
      EXPECT_EQ(std::string::npos, (run.out + run.err).find(secret)) << run.out << run.err;
    }
  }
  EXPECT_EQ(1u, Ok("alice", {"list"})["files"].size());
}

}  // namespace
}  // namespace qv::cli::testing
