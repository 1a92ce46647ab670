// Shared helpers of the team host's tests: the fixture's server, a database of its own for each
// test case, servers of a test's own to break, raw SQL outside the host, one command exchange
// with a workspace object, and catching a refusal.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/teamworkspace/pg.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv::team::testing {

// The fixture server's connection text (host, port, user; no database), read from the file
// that QV_TEST_PG_CONNINFO_FILE names. A test run without the fixture fails here, saying so.
std::string ServerConninfo();

// A fresh, empty database on the fixture server, dropped (with any sessions still in it) when
// the helper goes.
class TestDatabase {
 public:
  TestDatabase();
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& Name() const { return name_; }
  // The connection text of this database.
  std::string Conninfo() const;
  // As `role` (one of the fixture's people: olivia, alice, bob, carol, dave, mallory), trusted on
  // the server's socket.
  std::string ConninfoAs(const std::string& role) const;
  // As `role` over TCP on 127.0.0.1, where the server asks for the role's password (libpq finds
  // it in PGPASSFILE or ~/.pgpass; it is "<role>-secret").
  std::string TcpConninfoAs(const std::string& role) const;
  // Makes a login role of its own for this database ("<database>_<suffix>"), dropped with it, and
  // returns its name.
  std::string MakePerson(const std::string& suffix);
  // On a workspace already set up here: makes its group roles (qv.set_up_team) and gives each
  // named role its right, as the server's superuser.
  void SetUpTeam(const std::vector<std::string>& members,
                 const std::vector<std::string>& admins = {},
                 const std::vector<std::string>& readers = {}) const;
  // Runs SQL in this database directly, outside the host (to set up a fault or inspect rows);
  // a failure fails the test.
  void Sql(const std::string& sql) const;
  // The first column of the first row as an integer (0 without rows).
  int64_t QueryInt(const std::string& sql) const;

 private:
  std::string name_;
  std::vector<std::string> people_;
};

// Runs SQL on the fixture server's maintenance database.
void ServerSql(const std::string& sql);

// Runs SQL through a connection of its own to `conninfo`; a failure fails the test. QueryText
// gives the first column of the first row ("" without rows or for NULL).
void SqlAt(const std::string& conninfo, const std::string& sql);
std::string QueryTextAt(const std::string& conninfo, const std::string& sql);

// Waits, up to `limit`, until a session of the application "qvcfs" on the server of `conninfo`
// is running a statement that begins with `statementPrefix`: the moment a transfer is under way.
// False when none was seen in time.
bool WaitForStatement(const std::string& conninfo, const std::string& statementPrefix,
                      std::chrono::milliseconds limit);

// The pid of the backend of a session of the application "qvcfs" on the server of `conninfo`
// that is running a statement beginning with `statementPrefix`, waiting up to `limit` for one;
// 0 when none was seen in time.
int WaitForBackend(const std::string& conninfo, const std::string& statementPrefix,
                   std::chrono::milliseconds limit);

// A port of 127.0.0.1 that nothing listens on just now, as the system hands one out.
int FreeTcpPort();

// A process stopped with SIGSTOP (a server backend that hangs: its socket stays open and
// nothing answers), continued with SIGCONT when the guard goes, whatever became of the test.
class StoppedProcess {
 public:
  explicit StoppedProcess(int pid);
  ~StoppedProcess();
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;
  void Continue();

 private:
  int pid_;
};

// The role and password of the password logins that pg-server sets up.
inline constexpr const char* kPasswordRole = "qv_password_user";
inline constexpr const char* kRightPassword = "qv-right-password";

// A PostgreSQL server of one test's own, to stop, crash, restart or promote (pg-server durable,
// standby, halt, resume, kill, promote). It runs with durable settings (fsync, synchronous
// commit and full page writes on) and only a Unix socket, in a private folder under /tmp. The
// helper stops it and removes its folder when it goes; a server whose test process died first
// is stopped by the cleanup fixture, which finds its folder in QV_TEST_PG_SCRATCH_REGISTRY.
// Every step that fails fails the test, saying which.
class OwnServer {
 public:
  // A new primary; `port` only names its socket file.
  explicit OwnServer(int port);
  // A new primary that also listens on 127.0.0.1:`port`, where every role logs in with its
  // password (kPasswordRole is made); a standby of it listens on 127.0.0.1 at its own port. It
  // has the fixture's throwaway settings (pg-server tcp), not the durable ones.
  struct OverTcp {};
  OwnServer(OverTcp, int port);
  // A streaming standby of `primary`, set up from a base backup; the primary then confirms a
  // commit only once this standby has it (synchronous replication).
  OwnServer(const OwnServer& primary, int port);
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Host (the socket's folder), port and user; no database.
  const std::string& Conninfo() const { return conninfo_; }
  const std::string& SocketFolder() const { return socketFolder_; }
  int Port() const { return port_; }

  // pg_ctl stop in `mode` ("fast" or "immediate"), and starting the same server again.
  void Halt(const std::string& mode);
  void Resume();
  // kill -9 of the postmaster and every process it started: no shutdown at all.
  void Kill();
  // SIGSTOP and SIGCONT of the postmaster: a hung server, whose socket still takes connections
  // that nobody answers.
  void Freeze();
  void Thaw();
  // Makes a standby the primary.
  void Promote();

 private:
  OwnServer(int port, const std::vector<std::string>& setup);
  void Script(const std::vector<std::string>& args) const;

  std::string dir_;
  std::string registryEntry_;
  std::string conninfo_;
  std::string socketFolder_;
  int port_;
};

// One exchange in the component's calling order: CreateCommand, the names, SetRequestText,
// Execute(0) and, only on success, GetResponseText. On failure with `description`, the error
// information the workspace left on the thread is taken and its description kept there; without
// it the error information stays on the thread.
HRESULT Exchange(IHostWorkspace* workspace, const OLECHAR* command, const HostText& request,
                 HostText* response, std::string* description = nullptr);

// Runs `action`, which must raise a HostFailure, and returns it. A test fails when it does not.
HostFailure CatchRefusal(const std::function<void()>& action);

// The UTF-8 form of a host text, for messages of failing checks.
std::string Narrow(const HostText& text);
// All records of a failure as one line each, for messages of failing checks.
std::string Describe(const HostFailure& failure);

// Bytes that do not compress, the same for the same seed.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

// What a request carries of contents: their base64 text, and their checksum in the signed
// decimal form of the header lines.
HostText Base64(const std::vector<uint8_t>& bytes);
HostText ChecksumText(const std::vector<uint8_t>& bytes);

}  // namespace qv::team::testing
