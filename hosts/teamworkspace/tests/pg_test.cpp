// The libpq layer against the fixture's real server: connection failures, the server's errors as
// HRESULTs with both records, pipelined writing and streamed reading that leave the connection
// usable after a failure, and reconnecting after a lost connection.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/pg.h"
#include "hosts/teamworkspace/pq_socket.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using testing::CatchRefusal;
using testing::Describe;
using testing::Narrow;
using testing::ServerConninfo;
using testing::TestDatabase;

const HostText kNoReason = OLESTR("The test statement failed.");

bool Holds(const HostText& text, const char* fragment) {
  return Narrow(text).find(fragment) != std::string::npos;
}

TEST(SqlStateTest, PacksIntoThirtyTwoBitsAndBack) {
  for (const char* sqlstate : {"55P03", "25006", "2200H", "08006", "ZZZZZ", "00001"}) {
    const uint32_t packed = PackSqlState(sqlstate);
    EXPECT_NE(0u, packed) << sqlstate;
    EXPECT_EQ(sqlstate, UnpackSqlState(packed));
  }
  EXPECT_EQ(36u * 36u * 36u * 36u * 36u - 1, PackSqlState("ZZZZZ"));
  for (const char* notOne : {"", "5503", "55p03", "55P031", "55 03", "55-03"}) {
    EXPECT_EQ(0u, PackSqlState(notOne)) << notOne;
  }
  EXPECT_EQ(0u, PackSqlState(nullptr));
  EXPECT_EQ("", UnpackSqlState(0));
  EXPECT_EQ("", UnpackSqlState(36u * 36u * 36u * 36u * 36u));
}

TEST(MessageTextTest, LibpqsLinesBecomeOneLine) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"ERROR:  relation \"x\" does not exist\n", "ERROR:  relation \"x\" does not exist"},
      {"connection to server on socket \"/s/.s.PGSQL.5432\" failed: No such file or directory\n"
       "\tIs the server running locally and accepting connections on that socket?\n",
       "connection to server on socket \"/s/.s.PGSQL.5432\" failed: No such file or directory "
       "Is the server running locally and accepting connections on that socket?"},
      {"connection to server at \"a\" failed: timeout expired\r\n"
       "connection to server at \"b\" failed: server is in hot standby mode\n\n",
       "connection to server at \"a\" failed: timeout expired; "
       "connection to server at \"b\" failed: server is in hot standby mode"},
      {"", ""},
      {"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, Narrow(MessageText(c.message))) << c.message;
  EXPECT_EQ("", Narrow(MessageText(nullptr)));
  EXPECT_EQ(u"caf\uFFFD", MessageText("caf\xC3"));
}

// Each class of server error as the server itself raises it.
TEST(ServerErrorTest, BecomesTheHresultWithOurReasonAndTheServersMessage) {
  struct Case {
    const char* sqlstate;
    HRESULT hr;
    const char* advice;
  };
  const Case cases[] = {
      {"55P03", HRESULT_FROM_WIN32(ERROR_BUSY), "busy"},
      {"40001", HRESULT_FROM_WIN32(ERROR_BUSY), "busy"},
      {"25006", E_FAIL, "read-only (a standby)"},
      {"53100", HRESULT_FROM_WIN32(ERROR_DISK_FULL), "disk is full"},
      {"53200", E_OUTOFMEMORY, "out of memory"},
      {"42501", E_ACCESSDENIED, "refused this database role"},
      {"28000", E_ACCESSDENIED, "refused this database role"},
      {"08006", E_FAIL, "cannot be reached"},
      {"22012", E_FAIL, "The test statement failed."},
  };
  TestDatabase db;
  PgConnection connection(db.Conninfo(), 10000);
  for (const Case& c : cases) {
    const std::string sql = std::string("DO $$BEGIN RAISE EXCEPTION 'raised for the test' USING "
                                        "ERRCODE = '") + c.sqlstate + "'; END$$";
    const HostFailure failure = CatchRefusal([&] { connection.Execute(sql.c_str(), kNoReason); });
    EXPECT_EQ(c.hr, failure.Result()) << c.sqlstate;
    ASSERT_EQ(2u, failure.Records().size()) << c.sqlstate;
    EXPECT_TRUE(Holds(failure.Records()[0].description, "The test statement failed."));
    EXPECT_TRUE(Holds(failure.Records()[0].description, c.advice)) << Describe(failure);
    EXPECT_EQ(HostText(kServerSource), failure.Records()[1].source);
    EXPECT_TRUE(Holds(failure.Records()[1].description, "raised for the test"))
        << Describe(failure);
    EXPECT_EQ(c.sqlstate, UnpackSqlState(failure.Records()[1].minor));
  }
}

class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only what a test sets: no password file or variable of the machine's account.
    setenv("PGPASSFILE", "/nonexistent/qv-test-pgpass", 1);
    unsetenv("PGPASSWORD");
  }
  void TearDown() override {
    unsetenv("PGPASSFILE");
    unsetenv("PGPASSWORD");
  }
};

TEST_F(ConnectTest, FailuresSayWhyAndKeepLibpqsMessage) {
  struct Case {
    std::string conninfo;
    const char* password;  // PGPASSWORD, or null
    HRESULT hr;
    const char* reason;
    const char* serverMessage;
  };
  const std::string server = ServerConninfo();
  TestDatabase db;
  const Case cases[] = {
      {db.TcpConninfoAs("qv_tls_only"), nullptr, E_ACCESSDENIED,
       "refuse unencrypted connections from this host as this role: connect with TLS "
       "(sslmode=require",
       "no encryption"},
      {"host=/nonexistent/qv-no-server port=54329 user=postgres dbname=postgres", nullptr,
       E_FAIL, "Cannot connect to the team workspace (database 'postgres' on", "No such file"},
      {server + " dbname=qv_no_such_database", nullptr, E_FAIL,
       "The server has no such database: check the database name in the address",
       "does not exist"},
      {server + " dbname=postgres user=qv_password_user", nullptr, E_ACCESSDENIED,
       "asks for a password and none was found", "password"},
      {server + " dbname=postgres user=qv_password_user", "wrong-password", E_ACCESSDENIED,
       "refused the authentication", "password authentication failed"},
  };
  for (const Case& c : cases) {
    if (c.password != nullptr) {
      setenv("PGPASSWORD", c.password, 1);
    } else {
      unsetenv("PGPASSWORD");
    }
    const HostFailure failure = CatchRefusal([&] { PgConnection connection(c.conninfo, 1000); });
    EXPECT_EQ(c.hr, failure.Result()) << c.conninfo;
    ASSERT_EQ(2u, failure.Records().size()) << c.conninfo;
    EXPECT_TRUE(Holds(failure.Records()[0].description, c.reason)) << Describe(failure);
    EXPECT_TRUE(Holds(failure.Records()[0].description, "Cannot connect")) << Describe(failure);
    EXPECT_TRUE(Holds(failure.Records()[1].description, c.serverMessage)) << Describe(failure);
    EXPECT_EQ(HostText(kServerSource), failure.Records()[1].source);
  }
}

TEST_F(ConnectTest, PasswordFromTheEnvironmentIsUsed) {
  setenv("PGPASSWORD", "qv-right-password", 1);
  PgConnection connection(ServerConninfo() + " dbname=postgres user=qv_password_user", 1000);
  EXPECT_EQ("SELECT 1", connection.Execute("SELECT 1", kNoReason));
  EXPECT_TRUE(Holds(connection.ServerLabel(), "database 'postgres' on /"));
  EXPECT_TRUE(Holds(connection.ServerLabel(), " as qv_password_user"));
  EXPECT_FALSE(Holds(connection.ServerLabel(), "qv-right-password"));
}

// The size of what the kernel holds of a connection's sends (SO_SNDBUF as Linux reports it).
int SendBufferOf(const PgConnection& connection) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  EXPECT_EQ(0, getsockopt(PQsocket(connection.Get()), SOL_SOCKET, SO_SNDBUF, &bytes, &length));
  return bytes;
}

TEST_F(ConnectTest, ALocalConnectionHoldsWholeChunksAheadAndTcpKeepsTheSystemsSizing) {
  // Linux caps a request at net.core.wmem_max and reports twice what it grants (its own
  // bookkeeping is counted in).
  std::ifstream limitFile("/proc/sys/net/core/wmem_max");
  int limit = 0;
  ASSERT_TRUE(limitFile >> limit);
  const int widened = 2 * std::min(kLocalSendBufferBytes, limit);

  TestDatabase db;
  PgConnection local(db.Conninfo(), 1000);
  EXPECT_EQ(widened, SendBufferOf(local));
  // A reconnection's socket is a new one, and is widened too.
  testing::ServerSql("SELECT pg_terminate_backend(" + std::to_string(PQbackendPID(local.Get())) +
                     ")");
  CatchRefusal([&] { local.Execute("SELECT 1", kNoReason); });
  local.EnsureOpen();
  EXPECT_EQ(widened, SendBufferOf(local));

  setenv("PGPASSWORD", "alice-secret", 1);
  PgConnection tcp(db.TcpConninfoAs("alice"), 1000);
  EXPECT_EQ("SELECT 1", tcp.Execute("SELECT 1", kNoReason));
  EXPECT_NE(widened, SendBufferOf(tcp));
}

TEST_F(ConnectTest, AddressHoldingAPasswordIsRefusedBeforeConnecting) {
  const std::string server = ServerConninfo();
  for (const std::string& conninfo :
       {server + " dbname=postgres password=qv-right-password",
        std::string("postgresql://qv_password_user:qv-right-password@localhost:1/postgres")}) {
    const HostFailure failure = CatchRefusal([&] { PgConnection connection(conninfo, 1000); });
    EXPECT_EQ(E_INVALIDARG, failure.Result());
    EXPECT_TRUE(Holds(failure.Records()[0].description, "holds a password")) << conninfo;
    EXPECT_FALSE(Holds(failure.Records()[0].description, "qv-right-password"));
  }
  const HostFailure malformed =
      CatchRefusal([&] { PgConnection connection("postgresql://[broken", 1000); });
  EXPECT_EQ(E_INVALIDARG, malformed.Result());
  EXPECT_TRUE(Holds(malformed.Records()[0].description, "not a valid PostgreSQL connection"));
}

TEST(OwnParametersTest, TheServerTimeoutIsTakenOutOfBothAddressFormsAndTheRestKept) {
  struct Case {
    const char* address;
    const char* conninfo;
    const char* timeout;  // null: absent
  };
  const Case cases[] = {
      {"postgresql://db1/ws?qvcfs_server_timeout=30", "postgresql://db1/ws", "30"},
      {"postgresql://db1/ws?sslmode=require&qvcfs_server_timeout=5&connect_timeout=2",
       "postgresql://db1/ws?sslmode=require&connect_timeout=2", "5"},
      {"postgres://db1/ws?qvcfs%5Fserver%5Ftimeout=7&user=alice", "postgres://db1/ws?user=alice",
       "7"},
      {"postgresql://db1/ws?sslmode=require", "postgresql://db1/ws?sslmode=require", nullptr},
      {"postgresql://db1/ws", "postgresql://db1/ws", nullptr},
      {"host=db1 qvcfs_server_timeout=30 dbname=ws", "host=db1  dbname=ws", "30"},
      {"host=db1 dbname=ws qvcfs_server_timeout = '4'", "host=db1 dbname=ws ", "4"},
      {"host=db1 application_name='a qvcfs_server_timeout=9' dbname=ws",
       "host=db1 application_name='a qvcfs_server_timeout=9' dbname=ws", nullptr},
      {"host=db1 dbname=ws", "host=db1 dbname=ws", nullptr},
  };
  for (const Case& c : cases) {
    const SplitAddress split = SplitOwnParameters(c.address);
    EXPECT_EQ(c.conninfo, split.conninfo) << c.address;
    EXPECT_EQ(c.timeout != nullptr, split.serverTimeout.has_value()) << c.address;
    if (c.timeout != nullptr && split.serverTimeout) {
      EXPECT_EQ(c.timeout, *split.serverTimeout) << c.address;
    }
  }
}

TEST(OwnParametersTest, TheBoundComesFromTheAddressThenTheEnvironmentThenTheDefault) {
  unsetenv(kServerTimeoutVariable);
  EXPECT_EQ(kDefaultServerTimeoutSeconds, ServerTimeoutSeconds(std::nullopt));
  EXPECT_EQ(45, ServerTimeoutSeconds(std::string("45")));
  EXPECT_EQ(0, ServerTimeoutSeconds(std::string("0")));
  setenv(kServerTimeoutVariable, "9", 1);
  EXPECT_EQ(9, ServerTimeoutSeconds(std::nullopt));
  EXPECT_EQ(45, ServerTimeoutSeconds(std::string("45")));
  for (const char* bad : {"", "-1", "1.5", "3s", "86401", "9999999999"}) {
    const HostFailure fromAddress = CatchRefusal([&] { ServerTimeoutSeconds(std::string(bad)); });
    EXPECT_EQ(E_INVALIDARG, fromAddress.Result()) << bad;
    EXPECT_TRUE(Holds(fromAddress.Records()[0].description, "qvcfs_server_timeout")) << bad;
    if (bad[0] == 0) continue;  // an empty variable is taken as unset
    setenv(kServerTimeoutVariable, bad, 1);
    const HostFailure fromEnvironment = CatchRefusal([&] { ServerTimeoutSeconds(std::nullopt); });
    EXPECT_EQ(E_INVALIDARG, fromEnvironment.Result()) << bad;
    EXPECT_TRUE(Holds(fromEnvironment.Records()[0].description, "QVCFS_SERVER_TIMEOUT")) << bad;
  }
  unsetenv(kServerTimeoutVariable);
}

TEST(ConnectErrorTest, RefusalsOfTheServersAccessRulesAreToldApart) {
  struct Case {
    const char* message;
    HbaRefusal refusal;
  };
  const Case cases[] = {
      {"connection to server at \"db1\" (10.0.0.5), port 5432 failed: FATAL:  no pg_hba.conf "
       "entry for host \"10.0.0.9\", user \"alice\", database \"ws\", no encryption\n",
       HbaRefusal::kUnencrypted},
      {"FATAL:  no pg_hba.conf entry for host \"10.0.0.9\", user \"alice\", database \"ws\", "
       "SSL off\n",
       HbaRefusal::kUnencrypted},
      {"FATAL:  no pg_hba.conf entry for host \"10.0.0.9\", user \"alice\", database \"ws\", "
       "SSL encryption\n",
       HbaRefusal::kNoRule},
      {"FATAL:  pg_hba.conf rejects connection for host \"10.0.0.9\", user \"alice\", "
       "database \"ws\", SSL encryption\n",
       HbaRefusal::kNoRule},
      {"FATAL:  password authentication failed for user \"alice\"\n", HbaRefusal::kNone},
      {"", HbaRefusal::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.refusal), static_cast<int>(ReadHbaRefusal(c.message)))
        << c.message;
  }
}

TEST(ConnectErrorTest, VerboseMessagesGiveEachAttemptsSqlStateAndTheOrdinaryText) {
  struct Case {
    const char* verbose;
    const char* message;
    std::vector<std::string> sqlstates;
  };
  const Case cases[] = {
      {"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password "
       "authentication failed for user \"alice\"\nLOCATION:  auth_failed, auth.c:334\n",
       "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password "
       "authentication failed for user \"alice\"\n",
       {"28P01"}},
      {"connection to server on socket \"/s/.s.PGSQL.1\" failed: FATAL:  3D000: database "
       "\"x\" does not exist\nLOCATION:  InitPostgres, postinit.c:948\nconnection to server at "
       "\"db2\" (10.0.0.2), port 5432 failed: session is read-only\n",
       "connection to server on socket \"/s/.s.PGSQL.1\" failed: FATAL:  database \"x\" does "
       "not exist\nconnection to server at \"db2\" (10.0.0.2), port 5432 failed: session is "
       "read-only\n",
       {"3D000"}},
      {"connection to server at \"h\" (::1), port 1 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?\n",
       "connection to server at \"h\" (::1), port 1 failed: Connection refused\n\tIs the "
       "server running on that host and accepting TCP/IP connections?\n",
       {}},
      // Text that only looks like a code or a location is kept.
      {"failed: FATAL:  role \"ABCDE: x\" does not exist\nDETAIL:  see a, b:c\n",
       "failed: FATAL:  role \"ABCDE: x\" does not exist\nDETAIL:  see a, b:c\n", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const ConnectError error = ReadConnectError(c.verbose);
    EXPECT_EQ(c.message, error.message) << c.verbose;
    EXPECT_EQ(c.sqlstates, error.sqlstates) << c.verbose;
  }
  EXPECT_TRUE(ReadConnectError(nullptr).sqlstates.empty());
}

// Runs `action` with the process's standard error going to a file, and returns what was
// written there.
std::string StandardErrorOf(const std::function<void()>& action) {
  char path[] = "/tmp/qv-stderr.XXXXXX";
  const int file = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(2);
  dup2(file, 2);
  action();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

TEST(PgConnectionTest, NoticesNeverReachTheTerminalAndAWarningJoinsTheFailureAfterIt) {
  TestDatabase db;
  PgConnection connection(db.Conninfo(), 10000);
  std::string printed = StandardErrorOf([&] {
    connection.Execute("DO $$BEGIN RAISE NOTICE 'qv notice'; RAISE WARNING 'qv warning'; END$$",
                       kNoReason);
    connection.Execute("CREATE TABLE IF NOT EXISTS t (i int); CREATE TABLE IF NOT EXISTS t (i int)",
                       kNoReason);
    // No transaction is open: the server would warn about a rollback.
    connection.Execute("ROLLBACK", kNoReason);
  });
  EXPECT_EQ("", printed);

  HostFailure failure(S_OK, HostText());
  printed = StandardErrorOf([&] {
    failure = CatchRefusal([&] {
      connection.Execute("DO $$BEGIN RAISE WARNING 'qv explains'; RAISE EXCEPTION 'qv fails'; END$$",
                         kNoReason);
    });
  });
  EXPECT_EQ("", printed);
  ASSERT_EQ(3u, failure.Records().size()) << Describe(failure);
  EXPECT_TRUE(Holds(failure.Records()[1].description, "qv fails")) << Describe(failure);
  EXPECT_TRUE(Holds(failure.Records()[2].description, "qv explains")) << Describe(failure);
  EXPECT_EQ(HostText(kServerSource), failure.Records()[2].source);
  // A warning belongs to the statement that drew it, not to a later failure.
  const HostFailure later = CatchRefusal([&] { connection.Execute("SELECT 1/0", kNoReason); });
  EXPECT_EQ(2u, later.Records().size()) << Describe(later);
}

TEST(PgConnectionTest, LostConnectionIsReportedOnceAndTheNextCommandReconnects) {
  TestDatabase db;
  PgConnection connection(db.Conninfo(), 10000);
  const PgStatement square = {"qv_test_square", "SELECT $1::integer * $1::integer"};
  PgParams params;
  params.Int4(12);
  EXPECT_EQ(144, PgRow(connection.Run(square, params, kNoReason).Get(), 0).Int4(0));

  testing::ServerSql("SELECT pg_terminate_backend(" +
                     std::to_string(PQbackendPID(connection.Get())) + ")");
  const HostFailure lost = CatchRefusal([&] { connection.Run(square, params, kNoReason); });
  EXPECT_EQ(E_FAIL, lost.Result());
  EXPECT_TRUE(Holds(lost.Records()[0].description, "cannot be reached")) << Describe(lost);

  connection.EnsureOpen();
  // The statement is prepared again on the new connection, and the session settings are back.
  EXPECT_EQ(144, PgRow(connection.Run(square, params, kNoReason).Get(), 0).Int4(0));
  const PgStatement timeout = {"qv_test_timeout", "SELECT current_setting('lock_timeout')"};
  EXPECT_EQ("10s", PgRow(connection.Run(timeout, PgParams(), kNoReason).Get(), 0).Utf8(0));
}

TEST(PgConnectionTest, ValuesTravelInBinaryBothWays) {
  TestDatabase db;
  PgConnection connection(db.Conninfo(), 10000);
  const PgStatement echo = {"qv_test_echo",
                            "SELECT $1::integer, $2::bigint, $3::boolean, $4::text, $5::bytea, "
                            "$6::text IS NULL, length($5::bytea)"};
  const uint8_t bytes[] = {0, 1, 0xFF, 0x27, 0x5C, 0};
  PgParams params;
  params.Int4(-2147483647 - 1)
      .Int8(4294967295LL)
      .Bool(true)
      .Text(HostText(u"it's \u00e9\U0001F600"), OLESTR("text"))
      .Bytea(bytes, sizeof bytes)
      .NullText();
  PgResult result = connection.Run(echo, params, kNoReason);
  const PgRow row(result.Get(), 0);
  EXPECT_EQ(INT32_MIN, row.Int4(0));
  EXPECT_EQ(4294967295LL, row.Int8(1));
  EXPECT_TRUE(row.Bool(2));
  EXPECT_EQ(HostText(u"it's \u00e9\U0001F600"), row.Text(3, OLESTR("text")));
  ASSERT_EQ(sizeof bytes, row.Size(4));
  EXPECT_EQ(0, std::memcmp(bytes, row.Bytes(4), sizeof bytes));
  EXPECT_TRUE(row.Bool(5));
  EXPECT_EQ(6, row.Int4(6));
  // A column of another size than its reader expects is refused, not misread.
  EXPECT_EQ(E_FAIL, CatchRefusal([&] { row.Int4(1); }).Result());
}

// A failure in the middle of a pipelined run, and a reader that stops in the middle of a stream,
// leave the connection ready for the next statement.
TEST(PgConnectionTest, InterruptedPipelineAndStreamLeaveTheConnectionUsable) {
  TestDatabase db;
  db.Sql("CREATE TABLE pieces (seq integer PRIMARY KEY, data bytea NOT NULL)");
  PgConnection connection(db.Conninfo(), 10000);
  const PgStatement insert = {"qv_test_insert", "INSERT INTO pieces VALUES ($1, $2)"};
  const uint8_t piece[3] = {1, 2, 3};

  connection.Execute("BEGIN", kNoReason);
  int seq = 0;
  const HostFailure duplicate = CatchRefusal([&] {
    connection.RunPipelined(
        insert,
        [&](PgParams* params) {
          if (seq == 30) return false;
          // The thirteenth statement repeats a key: it fails in the middle of the second window.
          params->Int4(seq == 12 ? 3 : seq).Bytea(piece, sizeof piece);
          ++seq;
          return true;
        },
        kNoReason);
  });
  EXPECT_EQ("23505", UnpackSqlState(duplicate.Records()[1].minor)) << Describe(duplicate);
  EXPECT_LE(seq, 16) << "the run goes on after the failing window";
  EXPECT_EQ("ROLLBACK", connection.Execute("ROLLBACK", kNoReason));

  seq = 0;
  connection.RunPipelined(
      insert,
      [&](PgParams* params) {
        if (seq == 30) return false;
        params->Int4(seq++).Bytea(piece, sizeof piece);
        return true;
      },
      kNoReason);
  EXPECT_EQ(30, db.QueryInt("SELECT count(*) FROM pieces"));

  const PgStatement all = {"qv_test_all", "SELECT seq FROM pieces ORDER BY seq"};
  int seen = 0;
  EXPECT_THROW(connection.Stream(all, PgParams(), kNoReason,
                                 [&](const PgRow&) {
                                   if (++seen == 5) throw std::runtime_error("reader stops");
                                 }),
               std::runtime_error);
  EXPECT_EQ(5, seen);
  std::vector<int32_t> order;
  EXPECT_EQ(30u, connection.Stream(all, PgParams(), kNoReason,
                                   [&](const PgRow& row) { order.push_back(row.Int4(0)); }));
  ASSERT_EQ(30u, order.size());
  EXPECT_EQ(29, order.back());
}

}  // namespace
}  // namespace qv::team
