// Who may do what on a team workspace, as the server enforces it: a team whose people log in
// with their own roles and passwords over TCP (olivia owns the workspace, alice and mallory are
// members, dave an administrator, carol a reader), and what each may and may not do, tried both
// through the host and straight through SQL with the person's own role.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/team_schema.h"
#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"
#include "tests/support/temp_folder.h"

namespace qv::team {
namespace {

using hostcore::FromUtf8;
using testing::CatchRefusal;
using testing::Describe;
using testing::Narrow;
using testing::TestDatabase;
using Kind = TeamStore::Transaction::Kind;

bool Holds(const HostText& text, const std::string& fragment) {
  return Narrow(text).find(fragment) != std::string::npos;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Every person's password file of their own (libpq's passfile), as each would have ~/.pgpass.
class PasswordFiles {
 public:
  std::string For(const std::string& role) {
    const std::string file = folder_.Path(role + ".pgpass").string();
    std::ofstream(file) << "127.0.0.1:*:*:" << role << ":" << role << "-secret\n";
    chmod(file.c_str(), 0600);
    return file;
  }

 private:
  qv::testing::TempFolder folder_;
};

// One SQL text run by a role over its own connection: the server's answer.
struct SqlOutcome {
  bool ok = false;
  std::string sqlstate;
  std::string message;
};

SqlOutcome RunAs(const std::string& conninfo, const std::string& sql) {
  SqlOutcome outcome;
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    outcome.message = PQerrorMessage(conn);
    outcome.sqlstate = "connect";
    PQfinish(conn);
    return outcome;
  }
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  outcome.ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  if (!outcome.ok) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    outcome.sqlstate = state != nullptr ? state : "";
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    outcome.message = primary != nullptr ? primary : PQerrorMessage(conn);
  }
  PQclear(result);
  PQfinish(conn);
  return outcome;
}

// Everything the workspace holds and who holds which group role, as one text: equal before and
// after means nothing changed.
constexpr const char* kEverything =
    "SELECT concat_ws(E'\\n',"
    " (SELECT string_agg(f::text, '|' ORDER BY oid) FROM qv.files f),"
    " (SELECT string_agg(v::text, '|' ORDER BY oid, version) FROM qv.versions v),"
    " (SELECT string_agg(concat(oid, '/', version, '/', seq, '/', md5(data)), '|'"
    "    ORDER BY oid, version, seq) FROM qv.chunks),"
    " (SELECT string_agg(e::text, '|' ORDER BY id) FROM qv.events e),"
    " (SELECT string_agg(m::text, '|' ORDER BY key) FROM qv.meta m),"
    " (SELECT string_agg(g.rolname || '>' || p.rolname, '|' ORDER BY g.rolname, p.rolname)"
    "    FROM pg_auth_members a JOIN pg_roles g ON g.oid = a.roleid"
    "    JOIN pg_roles p ON p.oid = a.member WHERE g.rolname LIKE current_database() || '%'),"
    " (SELECT string_agg(n.nspname || '.' || p.proname, '|' ORDER BY 1) FROM pg_proc p"
    "    JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'qv'),"
    " (SELECT datacl::text FROM pg_database WHERE datname = current_database()))";

// The team of this file: the database belongs to olivia, who sets the workspace up with qvcfs's
// commands (TeamStore::SetUpTeam, GrantRight) over TCP with her password.
class TeamRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Sql("ALTER DATABASE " + db_.Name() + " OWNER TO olivia");
    std::unique_ptr<TeamStore> owner = TeamStore::Create(Tcp("olivia"));
    owner->SetUpTeam();
    owner->GrantRight(OLESTR("alice"), TeamRight::kMember);
    owner->GrantRight(OLESTR("mallory"), TeamRight::kMember);
    owner->GrantRight(OLESTR("dave"), TeamRight::kAdmin);
    owner->GrantRight(OLESTR("carol"), TeamRight::kReader);
  }

  std::string Tcp(const std::string& role) {
    return db_.TcpConninfoAs(role) + " passfile=" + passwords_.For(role);
  }

  // The workspace as `role` opens it (kept for the test's length).
  TeamWorkspace* As(const std::string& role) {
    ComPtr<TeamWorkspace>& workspace = workspaces_[role];
    if (!workspace) workspace = TeamWorkspace::Open(Tcp(role), false);
    return workspace.Get();
  }

  // alice adds a.txt with two versions and checks it out again, with comments.
  int32_t AliceHoldsAFileWithTwoVersions() {
    TeamWorkspace* alice = As("alice");
    alice->SetComment(OLESTR("first draft"));
    const HostText oid = alice->RunRequest(
        hostcore::kFileServicesName, OLESTR("AddFile"),
        OLESTR("AddFile Filename='a.txt' LinkPath='/src/a.txt' Checksum='25287' IsLinked='0'\rYWJj"));
    alice->SetComment(OLESTR("second"));
    alice->RunRequest(hostcore::kFileServicesName, OLESTR("CheckoutFile"),
                      OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    alice->RunRequest(hostcore::kFileServicesName, OLESTR("CheckinFile"),
                      OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='31221'\reHl6"));
    alice->SetComment(OLESTR("fixing the totals"));
    alice->RunRequest(hostcore::kFileServicesName, OLESTR("CheckoutFile"),
                      OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
    alice->SetComment(HostText());
    EXPECT_EQ(HostText(OLESTR("1")), oid);
    return 1;
  }

  std::string Everything() {
    return testing::QueryTextAt(db_.Conninfo(), kEverything);
  }

  TestDatabase db_;
  PasswordFiles passwords_;
  std::map<std::string, ComPtr<TeamWorkspace>> workspaces_;
};

// The attacks of a member (mallory) on the file alice holds, and of a reader (carol): each tried
// straight through SQL with the person's own role and password. Every one is refused and nothing
// in the workspace changes. The table is printed, for the record.
TEST_F(TeamRightsTest, NoMemberOrReaderCanDoThroughSqlWhatTheClientRefuses) {
  AliceHoldsAFileWithTwoVersions();
  const std::string before = Everything();
  ASSERT_FALSE(before.empty());

  TestDatabase otherTeam;
  otherTeam.Sql("ALTER DATABASE " + otherTeam.Name() + " OWNER TO olivia");
  {
    std::unique_ptr<TeamStore> owner = TeamStore::Create(
        otherTeam.TcpConninfoAs("olivia") + " passfile=" + passwords_.For("olivia"));
    owner->SetUpTeam();
  }

  const std::string g = db_.Name();
  struct Attack {
    const char* who;
    const char* what;
    std::string sql;
    const char* sqlstate;  // the refusal expected
  };
  const Attack attacks[] = {
      {"mallory", "undo alice's checkout", "SELECT qv.end_checkout(1)", "42501"},
      {"mallory", "check in over alice's checkout",
       "SELECT qv.new_version(1, 0, 0, repeat('0', 64), 'mine now')", "42501"},
      {"mallory", "take alice's checkout", "SELECT qv.take_checkout(1, 'mine')", "42501"},
      {"mallory", "remove the file alice holds", "SELECT qv.remove_file(1, 'gone')", "42501"},
      {"mallory", "rename the file alice holds", "SELECT qv.rename_file(1, 'mine.txt')",
       "42501"},
      {"mallory", "rewrite a rename in the history", "UPDATE qv.events SET new_name = 'x'",
       "42501"},
      {"mallory", "break alice's checkout", "SELECT qv.break_checkout(1, 'because')", "42501"},
      {"mallory", "purge the file", "SELECT qv.purge_file(1, 'because')", "42501"},
      {"mallory", "restore a file", "SELECT qv.restore_file(1, 'because')", "42501"},
      {"mallory", "add bytes to a stored version", "SELECT qv.put_chunk(1, 2, 1, '\\x00')",
       "42501"},
      {"mallory", "change a stored version's hash",
       "SELECT qv.seal_version(1, 1, repeat('a', 64))", "42501"},
      {"mallory", "write the files table",
       "UPDATE qv.files SET checkout_owner = 'mallory' WHERE oid = 1", "42501"},
      {"mallory", "delete versions", "DELETE FROM qv.versions", "42501"},
      {"mallory", "rewrite who stored a version", "UPDATE qv.versions SET stored_by = 'alice'",
       "42501"},
      {"mallory", "insert a chunk", "INSERT INTO qv.chunks VALUES (1, 1, 7, '\\x00')", "42501"},
      {"mallory", "empty the history", "TRUNCATE qv.events", "42501"},
      {"mallory", "lock a row without the functions",
       "SELECT * FROM qv.files WHERE oid = 1 FOR UPDATE", "42501"},
      {"mallory", "make a function in the workspace's schema",
       "CREATE FUNCTION qv.mine() RETURNS int LANGUAGE sql AS 'SELECT 1'", "42501"},
      {"mallory", "stand in for the rights check from pg_temp, then break",
       "CREATE FUNCTION pg_temp.pg_has_role(name, oid, text) RETURNS boolean LANGUAGE sql AS "
       "'SELECT true'; SELECT qv.break_checkout(1, 'because')",
       "42501"},
      {"mallory", "become an administrator", "SELECT qv.grant_right('mallory', 'admin')",
       "42501"},
      {"mallory", "grant herself the administrators' group", "GRANT " + g + "_admins TO mallory",
       "42501"},
      {"mallory", "act as the administrators' group", "SET ROLE " + g + "_admins", "42501"},
      {"mallory", "act as alice", "SET SESSION AUTHORIZATION alice", "42501"},
      {"mallory", "set the team up again", "SELECT qv.set_up_team()", "42501"},
      {"carol", "check out as a reader", "SELECT qv.take_checkout(1, '')", "42501"},
      {"carol", "add a file as a reader", "SELECT qv.add_file('b.txt', '/b.txt', 0, true)",
       "42501"},
      {"carol", "rename a file as a reader", "SELECT qv.rename_file(1, 'b.txt')", "42501"},
      {"dave", "purge a file that is not removed", "SELECT qv.purge_file(1, 'tidy')", "55000"},
      {"dave", "break a checkout without a reason", "SELECT qv.break_checkout(1, ' ')",
       "22023"},
  };
  std::printf("%-8s %-58s %s\n", "role", "attack through SQL", "outcome");
  for (const Attack& attack : attacks) {
    const SqlOutcome outcome = RunAs(Tcp(attack.who), attack.sql);
    std::printf("%-8s %-58s %s %s\n", attack.who, attack.what,
                outcome.ok ? "DONE" : ("refused " + outcome.sqlstate).c_str(),
                outcome.message.c_str());
    EXPECT_FALSE(outcome.ok) << attack.who << ": " << attack.what;
    EXPECT_EQ(attack.sqlstate, outcome.sqlstate)
        << attack.who << ": " << attack.what << ": " << outcome.message;
    EXPECT_EQ(before, Everything()) << attack.who << ": " << attack.what;
  }

  // Even where a member may make temporary objects, none of them stands in for what the
  // functions call: their search_path is pinned to pg_catalog.
  db_.Sql("GRANT TEMPORARY ON DATABASE " + db_.Name() + " TO mallory");
  const std::string withTemp = Everything();
  const SqlOutcome shadow = RunAs(
      Tcp("mallory"),
      "CREATE FUNCTION pg_temp.pg_has_role(name, oid, text) RETURNS boolean LANGUAGE sql AS "
      "'SELECT true'; CREATE FUNCTION pg_temp.pg_has_role(name, name, text) RETURNS boolean "
      "LANGUAGE sql AS 'SELECT true'; CREATE TEMP TABLE meta (key text, value text); "
      "INSERT INTO meta VALUES ('admins_role', 'mallory'); SET search_path = pg_temp, public; "
      "SELECT qv.break_checkout(1, 'because')");
  std::printf("%-8s %-58s %s %s\n", "mallory", "with TEMP: shadow pg_has_role and qv.meta, break",
              shadow.ok ? "DONE" : ("refused " + shadow.sqlstate).c_str(), shadow.message.c_str());
  EXPECT_FALSE(shadow.ok);
  EXPECT_EQ("42501", shadow.sqlstate) << shadow.message;
  EXPECT_NE(std::string::npos, shadow.message.find("is not an administrator")) << shadow.message;
  EXPECT_EQ(withTemp, Everything());

  // Another team's database: its connect right was taken from PUBLIC at set-up.
  const SqlOutcome elsewhere =
      RunAs(otherTeam.TcpConninfoAs("mallory") + " passfile=" + passwords_.For("mallory"),
            "SELECT 1");
  std::printf("%-8s %-58s %s %s\n", "mallory", "connect to another team's database",
              elsewhere.ok ? "DONE" : "refused", elsewhere.message.c_str());
  EXPECT_FALSE(elsewhere.ok);
  EXPECT_NE(std::string::npos, elsewhere.message.find("CONNECT")) << elsewhere.message;

  // What the reader may do: read everything.
  EXPECT_TRUE(RunAs(Tcp("carol"), "SELECT * FROM qv.files, qv.versions, qv.events").ok);
  EXPECT_TRUE(RunAs(Tcp("carol"), "SELECT data FROM qv.chunks").ok);
}

// The same attacks through the host, as qvcfs makes them: each refused with its reason, and
// nothing changed.
TEST_F(TeamRightsTest, TheHostActsOnlyForTheRoleThatLoggedIn) {
  AliceHoldsAFileWithTwoVersions();
  const std::string before = Everything();
  TeamWorkspace* mallory = As("mallory");
  EXPECT_EQ(HostText(OLESTR("mallory")), mallory->CurrentUser());

  const HostFailure pretending = CatchRefusal([&] { mallory->SetCurrentUser(OLESTR("alice")); });
  EXPECT_EQ(E_ACCESSDENIED, pretending.Result());
  EXPECT_TRUE(Holds(pretending.Records()[0].description, "the database role that logged in"))
      << Describe(pretending);
  EXPECT_EQ(HostText(OLESTR("mallory")), mallory->CurrentUser());

  struct Step {
    const char* what;
    std::function<void()> attempt;
    HRESULT result;
    const char* reason;
  };
  auto request = [&](const OLECHAR* command, const OLECHAR* text) {
    return [=] { mallory->RunRequest(hostcore::kFileServicesName, command, text); };
  };
  const Step steps[] = {
      {"undo", request(OLESTR("UndoCheckout"), OLESTR("UndoCheckout OID='1'")), E_ACCESSDENIED,
       "is checked out to alice"},
      {"check in",
       request(OLESTR("CheckinFile"),
               OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='25287'\rYWJj")),
       E_ACCESSDENIED, "is checked out to alice"},
      {"check out in alice's name",
       request(OLESTR("CheckoutFile"), OLESTR("CheckoutFile OID='1' User='alice' "
                                              "RequireContents='0'")),
       E_ACCESSDENIED, "but the workspace's user is 'mallory'"},
      {"remove", [&] { mallory->RemoveFile(1); }, E_ACCESSDENIED, "is checked out to alice"},
      {"rename", [&] { mallory->RenameFile(1, OLESTR("mine.txt")); }, E_ACCESSDENIED,
       "is checked out to alice"},
      {"break the checkout", [&] { mallory->BreakCheckout(1, OLESTR("mine")); }, E_ACCESSDENIED,
       "is not an administrator"},
      {"purge", [&] { mallory->PurgeFile(1, OLESTR("mine")); }, E_ACCESSDENIED,
       "is not an administrator"},
      {"restore", [&] { mallory->RestoreFile(1, OLESTR("mine")); }, E_ACCESSDENIED,
       "is not an administrator"},
  };
  for (const Step& step : steps) {
    const HostFailure failure = CatchRefusal(step.attempt);
    EXPECT_EQ(step.result, failure.Result()) << step.what << ": " << Describe(failure);
    EXPECT_NE(std::string::npos, Describe(failure).find(step.reason))
        << step.what << ": " << Describe(failure);
    EXPECT_EQ(before, Everything()) << step.what;
  }
  // A refusal that names the holder says since when, the comment, and what to do.
  const HostFailure held = CatchRefusal(steps[0].attempt);
  const std::string text = Narrow(held.Records()[0].description);
  EXPECT_NE(std::string::npos, text.find("It has been held since 20")) << text;
  EXPECT_NE(std::string::npos, text.find("\"fixing the totals\"")) << text;
  EXPECT_NE(std::string::npos, text.find("Ask alice to check it in; an administrator can break "
                                         "the checkout with qvcfs unlock 1 --force --reason"))
      << text;

  // A reader is refused every change, saying what it may do.
  TeamWorkspace* carol = As("carol");
  EXPECT_EQ(1u, carol->ListFiles().size());
  const HostFailure reader = CatchRefusal([&] {
    carol->RunRequest(hostcore::kFileServicesName, OLESTR("AddFile"),
                      OLESTR("AddFile Filename='b.txt' LinkPath='/src/b.txt' "
                             "Checksum='25287' IsLinked='0'\rYWJj"));
  });
  EXPECT_EQ(E_ACCESSDENIED, reader.Result());
  EXPECT_NE(std::string::npos, Describe(reader).find("may list, get and read history only"))
      << Describe(reader);
  EXPECT_EQ(before, Everything());
}

// An administrator breaks the checkout with a reason; it is recorded (who, when, whose, why) and
// the old holder can take the file again.
TEST_F(TeamRightsTest, AnAdministratorBreaksACheckoutInTheOpen) {
  AliceHoldsAFileWithTwoVersions();
  TeamWorkspace* dave = As("dave");
  EXPECT_EQ(E_INVALIDARG, CatchRefusal([&] { dave->BreakCheckout(1, HostText()); }).Result());
  dave->BreakCheckout(1, OLESTR("alice is away; bob needs the file"));

  TeamWorkspace* alice = As("alice");
  const std::vector<hostcore::WorkspaceEvent> events = alice->ListEvents(1);
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(HostText(OLESTR("checkout_broken")), events[0].kind);
  EXPECT_EQ(HostText(OLESTR("dave")), events[0].actor);
  EXPECT_EQ(HostText(OLESTR("alice")), events[0].holder);
  EXPECT_EQ(HostText(OLESTR("fixing the totals")), events[0].holderComment);
  EXPECT_EQ(HostText(OLESTR("alice is away; bob needs the file")), events[0].reason);
  EXPECT_FALSE(events[0].at.empty());
  EXPECT_FALSE(events[0].heldSince.empty());
  EXPECT_TRUE(alice->ListFiles()[0].checkoutOwner.empty());
  const std::vector<hostcore::WorkspaceEvent> open = alice->ListLastBreaks();
  ASSERT_EQ(1u, open.size());
  EXPECT_EQ(1, open[0].oid);
  EXPECT_EQ(HostText(OLESTR("alice")), open[0].holder);

  // Her checkout is gone: her check-in is refused, and she takes the file again.
  const HostFailure late = CatchRefusal([&] {
    alice->RunRequest(hostcore::kFileServicesName, OLESTR("CheckinFile"),
                      OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='25287'\rYWJj"));
  });
  EXPECT_EQ(E_FAIL, late.Result()) << Describe(late);
  alice->SetComment(OLESTR("again"));
  alice->RunRequest(hostcore::kFileServicesName, OLESTR("CheckoutFile"),
                    OLESTR("CheckoutFile OID='1' User='alice' RequireContents='0'"));
  const hostcore::StoredFile file = alice->ListFiles()[0];
  EXPECT_EQ(HostText(OLESTR("alice")), file.checkoutOwner);
  EXPECT_EQ(HostText(OLESTR("again")), file.checkoutComment);
  // A file held again has no open break to show.
  EXPECT_TRUE(alice->ListLastBreaks().empty());
}

// A member removes a file nobody holds: it is marked, not deleted; every version stays readable
// and an administrator restores it whole. Only an administrator purges, and that is recorded.
TEST_F(TeamRightsTest, RemovingKeepsHistoryAndOnlyAnAdministratorPurges) {
  AliceHoldsAFileWithTwoVersions();
  TeamWorkspace* alice = As("alice");
  alice->RunRequest(hostcore::kFileServicesName, OLESTR("UndoCheckout"),
                    OLESTR("UndoCheckout OID='1'"));
  const std::vector<uint8_t> first = alice->ReadVersion(1, 1).value();
  const std::vector<uint8_t> second = alice->ReadVersion(1, 2).value();
  EXPECT_EQ(Bytes("abc"), first);
  EXPECT_EQ(Bytes("xyz"), second);

  TeamWorkspace* mallory = As("mallory");
  mallory->SetComment(OLESTR("replaced by b.txt"));
  mallory->RemoveFile(1);
  EXPECT_TRUE(alice->ListFiles().empty());
  const std::vector<hostcore::StoredFile> removed = alice->ListRemovedFiles();
  ASSERT_EQ(1u, removed.size());
  EXPECT_EQ(HostText(OLESTR("mallory")), removed[0].removedBy);
  EXPECT_EQ(HostText(OLESTR("replaced by b.txt")), removed[0].removedReason);
  const HostFailure gone = CatchRefusal([&] {
    alice->RunRequest(hostcore::kFileServicesName, OLESTR("GetFile"), OLESTR("1"));
  });
  EXPECT_EQ(E_INVALIDARG, gone.Result());
  EXPECT_TRUE(Holds(gone.Records()[0].description, "was removed from the workspace by mallory"))
      << Describe(gone);
  // History is still reached.
  ASSERT_EQ(2u, alice->ListVersions(1)->size());
  EXPECT_EQ(HostText(OLESTR("first draft")), (*alice->ListVersions(1))[0].comment);
  EXPECT_EQ(HostText(OLESTR("second")), (*alice->ListVersions(1))[1].comment);
  EXPECT_EQ(second, alice->ReadVersion(1, 2));

  EXPECT_EQ(E_ACCESSDENIED,
            CatchRefusal([&] { mallory->RestoreFile(1, OLESTR("mine")); }).Result());
  EXPECT_EQ(E_ACCESSDENIED,
            CatchRefusal([&] { mallory->PurgeFile(1, OLESTR("mine")); }).Result());
  TeamWorkspace* dave = As("dave");
  dave->RestoreFile(1, OLESTR("still needed"));
  ASSERT_EQ(1u, alice->ListFiles().size());
  EXPECT_EQ(first, alice->ReadVersion(1, 1));
  EXPECT_EQ(second, alice->ReadVersion(1, 2));
  EXPECT_NE(std::string::npos, Narrow(alice->RunRequest(hostcore::kFileServicesName,
                                                        OLESTR("GetFile"), OLESTR("1")))
                                   .find("eHl6"));

  mallory->RemoveFile(1);
  dave->PurgeFile(1, OLESTR("holds a customer's data"));
  EXPECT_TRUE(alice->ListRemovedFiles().empty());
  EXPECT_EQ(0, db_.QueryInt("SELECT count(*) FROM qv.versions"));
  EXPECT_EQ(0, db_.QueryInt("SELECT count(*) FROM qv.chunks"));
  const std::vector<hostcore::WorkspaceEvent> events = alice->ListEvents(1);
  ASSERT_EQ(4u, events.size());
  const char* kinds[] = {"removed", "restored", "removed", "purged"};
  const char* actors[] = {"mallory", "dave", "mallory", "dave"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(kinds[i], Narrow(events[i].kind)) << i;
    EXPECT_EQ(actors[i], Narrow(events[i].actor)) << i;
  }
  EXPECT_EQ(HostText(OLESTR("holds a customer's data")), events[3].reason);
  EXPECT_TRUE(Holds(events[3].detail, "a.txt, 2 version(s)")) << Narrow(events[3].detail);
}

// The owner adds and drops people; nobody else can, and nothing asks for a password.
TEST_F(TeamRightsTest, TheOwnerAddsAndDropsPeople) {
  AliceHoldsAFileWithTwoVersions();
  // The connect right was taken from PUBLIC: only the groups and the owner have it.
  EXPECT_EQ(0, db_.QueryInt("SELECT count(*) FROM pg_database, aclexplode(datacl) a "
                            "WHERE datname = current_database() AND a.grantee = 0"));
  std::unique_ptr<TeamStore> owner = TeamStore::Open(Tcp("olivia"));
  owner->GrantRight(OLESTR("mallory"), TeamRight::kAdmin);
  // One right at a time: the administrator is no longer granted the members' group itself.
  const std::string direct = "SELECT count(*) FROM pg_auth_members a JOIN pg_roles g ON g.oid = "
                             "a.roleid JOIN pg_roles p ON p.oid = a.member WHERE p.rolname = "
                             "'mallory' AND g.rolname = '" + db_.Name();
  EXPECT_EQ(1, db_.QueryInt(direct + "_admins'"));
  EXPECT_EQ(0, db_.QueryInt(direct + "_members'"));
  As("mallory")->BreakCheckout(1, OLESTR("made an administrator to do this"));

  // Nobody but the owner gives rights, not even an administrator.
  const HostFailure notOwner =
      CatchRefusal([&] { TeamStore::Open(Tcp("dave"))->GrantRight(OLESTR("carol"),
                                                                   TeamRight::kAdmin); });
  EXPECT_EQ(E_ACCESSDENIED, notOwner.Result()) << Describe(notOwner);
  const HostFailure nobody =
      CatchRefusal([&] { owner->GrantRight(OLESTR("nobody_here"), TeamRight::kMember); });
  EXPECT_NE(std::string::npos, Describe(nobody).find("There is no role nobody_here"))
      << Describe(nobody);

  owner->RevokeRights(OLESTR("mallory"));
  // Roles belong to the whole server, and other tests' workspaces have their own mallory: only
  // this workspace's groups count.
  EXPECT_EQ(0, db_.QueryInt("SELECT count(*) FROM pg_auth_members a JOIN pg_roles g ON g.oid = "
                            "a.roleid JOIN pg_roles p ON p.oid = a.member WHERE p.rolname = "
                            "'mallory' AND g.rolname IN ('" + db_.Name() + "_readers', '" +
                            db_.Name() + "_members', '" + db_.Name() + "_admins')"));
  const SqlOutcome dropped = RunAs(Tcp("mallory"), "SELECT 1");
  EXPECT_FALSE(dropped.ok);
  EXPECT_NE(std::string::npos, dropped.message.find("CONNECT")) << dropped.message;
}

// A workspace of format 1 as a team had it: one shared role, free-text user names, a.txt held
// by "Alice Smith" with one version, b.txt linked, and alice allowed to write the tables.
constexpr const char* kFormatOneWorkspace = R"sql(
    CREATE SCHEMA qv;
    CREATE TABLE qv.meta (key text PRIMARY KEY, value text NOT NULL);
    CREATE TABLE qv.files (
      oid integer GENERATED ALWAYS AS IDENTITY (MINVALUE 1 MAXVALUE 2147483647 NO CYCLE)
          PRIMARY KEY,
      filename text NOT NULL, link_path text NOT NULL,
      checksum bigint NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),
      is_linked boolean NOT NULL, checkout_owner text,
      version integer NOT NULL DEFAULT 0 CHECK (version >= 0));
    CREATE TABLE qv.versions (
      oid integer NOT NULL REFERENCES qv.files, version integer NOT NULL CHECK (version >= 1),
      stored_by text NOT NULL, stored_at timestamptz NOT NULL DEFAULT now(),
      size bigint NOT NULL CHECK (size >= 0),
      checksum bigint NOT NULL CHECK (checksum BETWEEN 0 AND 4294967295),
      sha256 text NOT NULL CHECK (sha256 ~ '^[0-9a-f]{64}$'), PRIMARY KEY (oid, version));
    CREATE TABLE qv.chunks (
      oid integer NOT NULL, version integer NOT NULL, seq integer NOT NULL CHECK (seq >= 0),
      data bytea NOT NULL, PRIMARY KEY (oid, version, seq),
      FOREIGN KEY (oid, version) REFERENCES qv.versions);
    INSERT INTO qv.meta VALUES ('application', 'QVSW-team'), ('format_version', '1'),
      ('workspace_id', '6f1c1c4e-0000-4000-8000-000000000001');
    INSERT INTO qv.files (filename, link_path, checksum, is_linked, checkout_owner, version)
      VALUES ('a.txt', '/src/a.txt', 25287, false, 'Alice Smith', 1),
             ('b.txt', '/src/b.txt', 0, true, NULL, 0);
    INSERT INTO qv.versions VALUES (1, 1, 'Alice Smith', '2026-12-01 10:00:00+00', 3, 25287,
      'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    INSERT INTO qv.chunks VALUES (1, 1, 0, 'abc');
    -- As a format-1 team could have: another role writing the tables directly.
    GRANT USAGE ON SCHEMA qv TO alice;
    GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA qv TO alice;
  )sql";

// A workspace of format 1 (one shared role, free-text user names) is brought to the current
// format in place by its owner, keeping every row; until then nobody else can open it.
TEST(TeamUpgradeTest, AFormatOneWorkspaceIsUpgradedInPlaceByItsOwner) {
  TestDatabase db;
  db.Sql("ALTER DATABASE " + db.Name() + " OWNER TO olivia");
  testing::SqlAt(db.ConninfoAs("olivia"), kFormatOneWorkspace);
  const std::string rows =
      "SELECT concat_ws('|', (SELECT string_agg(concat(oid, filename, checkout_owner, version), "
      "',' ORDER BY oid) FROM qv.files), (SELECT string_agg(concat(oid, version, stored_by, "
      "stored_at, sha256), ',') FROM qv.versions), (SELECT string_agg(md5(data), ',') FROM "
      "qv.chunks))";
  const std::string before = testing::QueryTextAt(db.Conninfo(), rows);

  const HostFailure notOwner = CatchRefusal([&] { TeamStore::Open(db.ConninfoAs("alice")); });
  EXPECT_NE(std::string::npos, Describe(notOwner).find("holds a workspace of format 1"))
      << Describe(notOwner);
  EXPECT_EQ(1, db.QueryInt("SELECT value::integer FROM qv.meta WHERE key = 'format_version'"));

  std::unique_ptr<TeamStore> owner = TeamStore::Open(db.ConninfoAs("olivia"));
  EXPECT_EQ(3, db.QueryInt("SELECT value::integer FROM qv.meta WHERE key = 'format_version'"));
  EXPECT_EQ(before, testing::QueryTextAt(db.Conninfo(), rows));
  EXPECT_EQ(HostText(OLESTR("postgresql:")) + FromUtf8(db.Name(), OLESTR("name")) +
                OLESTR(":6f1c1c4e-0000-4000-8000-000000000001"),
            owner->Identifier());
  {
    TeamStore::Transaction reading(*owner, Kind::kRead);
    EXPECT_EQ(HostText(OLESTR("Alice Smith")), owner->FindFile(1, false)->checkoutOwner);
    EXPECT_EQ(HostText(OLESTR("Alice Smith")), owner->ListVersions(1)[0].storedBy);
    reading.Commit();
  }
  // The direct writes format 1 allowed are gone.
  EXPECT_EQ("42501", RunAs(db.ConninfoAs("alice"), "UPDATE qv.files SET checkout_owner = NULL")
                         .sqlstate);
  // The old holder name matches no role: the owner, an administrator, breaks it.
  {
    TeamStore::Transaction writing(*owner, Kind::kWrite);
    owner->BreakCheckout(1, OLESTR("names are roles now"));
    writing.Commit();
  }
  EXPECT_EQ(1, db.QueryInt("SELECT count(*) FROM qv.events WHERE holder = 'Alice Smith'"));
  // Upgraded once: the next opening changes nothing.
  const std::string upgraded = testing::QueryTextAt(db.Conninfo(), kEverything);
  TeamStore::Open(db.ConninfoAs("olivia"));
  EXPECT_EQ(upgraded, testing::QueryTextAt(db.Conninfo(), kEverything));
}

// A format-2 workspace already set up for a team (its readers' group holding the functions of
// that format) is brought to format 3 by its owner: every row is kept, and then a member renames
// a file, recorded with both names, while a reader calling the function itself is refused by
// the server, and the history still takes no kind it does not know.
TEST(TeamUpgradeTest, AFormatTwoTeamWorkspaceGetsRenamesInPlace) {
  TestDatabase db;
  db.Sql("ALTER DATABASE " + db.Name() + " OWNER TO olivia");
  const std::string owner = db.ConninfoAs("olivia");
  testing::SqlAt(owner, kFormatOneWorkspace);
  testing::SqlAt(owner, kUpgradeToFormat2);
  testing::SqlAt(owner,
                 "SELECT qv.set_up_team(); SELECT qv.grant_right('alice', 'member');"
                 "SELECT qv.grant_right('carol', 'reader');"
                 "SELECT qv.break_checkout(1, 'names are roles now')");
  const std::string rows =
      "SELECT concat_ws('|', (SELECT string_agg(f::text, ',' ORDER BY oid) FROM qv.files f), "
      "(SELECT string_agg(v::text, ',' ORDER BY oid, version) FROM qv.versions v), "
      "(SELECT string_agg(md5(data), ',') FROM qv.chunks), (SELECT string_agg(concat_ws('/', "
      "id, oid, kind, actor, at, holder, held_since, holder_comment, reason, detail), ',' "
      "ORDER BY id) FROM qv.events))";
  const std::string before = testing::QueryTextAt(db.Conninfo(), rows);
  ASSERT_EQ(2, db.QueryInt("SELECT value::integer FROM qv.meta WHERE key = 'format_version'"));

  const HostFailure notOwner = CatchRefusal([&] { TeamStore::Open(db.ConninfoAs("alice")); });
  EXPECT_NE(std::string::npos, Describe(notOwner).find("holds a workspace of format 2"))
      << Describe(notOwner);
  TeamStore::Open(owner);
  EXPECT_EQ(3, db.QueryInt("SELECT value::integer FROM qv.meta WHERE key = 'format_version'"));
  EXPECT_EQ(before, testing::QueryTextAt(db.Conninfo(), rows));

  const SqlOutcome renamed =
      RunAs(db.ConninfoAs("alice"), "SELECT qv.rename_file(1, 'totals.txt')");
  EXPECT_TRUE(renamed.ok) << renamed.message;
  EXPECT_EQ("totals.txt|renamed|alice|a.txt|totals.txt",
            testing::QueryTextAt(db.Conninfo(),
                                 "SELECT concat_ws('|', (SELECT filename FROM qv.files WHERE oid "
                                 "= 1), kind, actor, old_name, new_name) FROM qv.events WHERE "
                                 "kind = 'renamed'"));
  const struct {
    const char* who;
    const char* sql;
    const char* sqlstate;
    const char* message;
  } kRefusals[] = {
      {"carol", "SELECT qv.rename_file(1, 'mine.txt')", "42501",
       "may list, get and read history only"},
      {"alice", "SELECT qv.rename_file(2, 'c.txt')", "55000", "is a linked file"},
      {"alice", "SELECT qv.rename_file(1, 'totals.txt')", "22023", "a new, non-empty name"},
      {"alice", "SELECT qv.rename_file(1, '')", "22023", "a new, non-empty name"},
      {"olivia", "INSERT INTO qv.events (oid, kind, actor) VALUES (1, 'forged', 'olivia')",
       "23514", "events_kind_check"},
  };
  const std::string after = testing::QueryTextAt(db.Conninfo(), kEverything);
  for (const auto& refusal : kRefusals) {
    const SqlOutcome outcome = RunAs(db.ConninfoAs(refusal.who), refusal.sql);
    EXPECT_EQ(refusal.sqlstate, outcome.sqlstate) << refusal.sql << ": " << outcome.message;
    EXPECT_NE(std::string::npos, outcome.message.find(refusal.message))
        << refusal.sql << ": " << outcome.message;
  }
  EXPECT_EQ(after, testing::QueryTextAt(db.Conninfo(), kEverything));
  // Upgraded once: the next opening changes nothing.
  TeamStore::Open(owner);
  EXPECT_EQ(after, testing::QueryTextAt(db.Conninfo(), kEverything));
}

}  // namespace
}  // namespace qv::team
