// The team host's access to PostgreSQL: owners of libpq's handles, binary parameters and
// results, prepared statements, chunked writing in pipeline mode and row-by-row reading, and the
// translation of the server's errors into HostFailures.
//
// Every value goes to the server as a binary parameter and every result comes back in binary, so
// no value is ever pasted into SQL text and bytea is never hex-encoded on the way. A failure is
// raised as a HostFailure whose first record says, in this host's words, what could not be done
// and what to do about it, and whose second record (source "PostgreSQL") holds the server's or
// libpq's own message, with the SQLSTATE packed base-36 into `minor` (see PackSqlState).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/core/host_failure.h"
#include "platform/com/owners.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace qv::team {

using hostcore::HostFailure;
using hostcore::HostText;

inline const OLECHAR* const kServerSource = OLESTR("PostgreSQL");

struct PgConnTraits {
  using Value = PGconn*;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept;
};
struct PgResultTraits {
  using Value = PGresult*;
  static Value Invalid() noexcept { return nullptr; }
  static void Close(Value v) noexcept;
};
using PgConnOwner = UniqueResource<PgConnTraits>;
using PgResult = UniqueResource<PgResultTraits>;

// A SQLSTATE (five characters of 0-9 and A-Z) as a number below 36^5, so that it fits an error
// record's 32-bit detail code; 0 for anything that is not a SQLSTATE. UnpackSqlState gives the
// five characters back ("" for 0 or an out-of-range number).
uint32_t PackSqlState(const char* sqlstate) noexcept;
std::string UnpackSqlState(uint32_t packed);

// The HRESULT and this host's advice for a server error of this SQLSTATE (null or unknown: E_FAIL
// and no advice). The class of "connection lost" errors (08) reads as an unreachable server.
struct ServerErrorKind {
  HRESULT hr;
  const OLECHAR* advice;  // empty when there is nothing to add
};
ServerErrorKind ClassifySqlState(const char* sqlstate) noexcept;

// How long a command waits for a server that neither sends nor takes a byte, unless the address
// (qvcfs_server_timeout=SECONDS) or the environment (QVCFS_SERVER_TIMEOUT) says; 0 there means
// no bound. The bound is on silence, not on the whole command: a transfer that keeps moving, at
// any speed, is never cut off.
inline constexpr int kDefaultServerTimeoutSeconds = 120;
// The address parameter and the environment variable that set the bound.
inline constexpr const char* kServerTimeoutParameter = "qvcfs_server_timeout";
inline constexpr const char* kServerTimeoutVariable = "QVCFS_SERVER_TIMEOUT";

// A workspace address split into what libpq reads and this host's own parameter, which libpq
// would refuse as unknown. Both libpq forms are read: keyword=value text (values may be quoted)
// and postgresql:// URIs (names may be %XX-escaped). The rest of the address is kept as it was.
struct SplitAddress {
  std::string conninfo;
  // The parameter's value as written (a URI's %XX escapes decoded); none when absent.
  std::optional<std::string> serverTimeout;
};
SplitAddress SplitOwnParameters(const std::string& address);

// The bound in seconds: the address's value, else the environment's, else the default. A value
// that is not a whole number of seconds (0 to 86400) is refused with E_INVALIDARG naming where
// it was set.
int ServerTimeoutSeconds(const std::optional<std::string>& fromAddress);

// What libpq said about a failed connection, read at the verbose error level: its message in the
// ordinary form (the SQLSTATE after each severity and the LOCATION lines taken out), and the
// SQLSTATE of every attempt that the server refused (one attempt for each host of the address).
struct ConnectError {
  std::string message;
  std::vector<std::string> sqlstates;
};
ConnectError ReadConnectError(const char* verboseMessage);

// Whether the server's access rules (pg_hba.conf) turned a connection away, from libpq's message:
// kUnencrypted when the connection was refused for being unencrypted (the server ends its
// sentence with the connection's encryption, "no encryption", or "SSL off" before PostgreSQL 12),
// as where the rules for this host and role say hostssl; kNoRule for any other refusal by the
// rules (no line for this host, role and database, or a reject line).
enum class HbaRefusal { kNone, kUnencrypted, kNoRule };
HbaRefusal ReadHbaRefusal(const std::string& message);

// The parameters of one statement, all in binary. Byte values are borrowed, not copied: the
// bytes must outlive the statement's sending.
class PgParams {
 public:
  PgParams() = default;
  // NOTE: a copy would point into the original's values, so there is none; moving keeps the
  // values where they are.
  PgParams(const PgParams&) = delete;
  PgParams& operator=(const PgParams&) = delete;
  PgParams(PgParams&&) = default;
  PgParams& operator=(PgParams&&) = default;

  PgParams& Int4(int32_t value);
  PgParams& Int8(int64_t value);
  PgParams& Bool(bool value);
  // UTF-16 text, sent as UTF-8; an unpaired surrogate is refused naming `what`.
  PgParams& Text(const HostText& value, const OLECHAR* what);
  PgParams& Utf8(std::string value);
  // A NULL text.
  PgParams& NullText();
  PgParams& Bytea(const uint8_t* data, size_t size);

  int Count() const noexcept { return static_cast<int>(types_.size()); }
  const uint32_t* Types() const noexcept { return types_.data(); }
  const char* const* Values() const noexcept { return values_.data(); }
  const int* Lengths() const noexcept { return lengths_.data(); }
  const int* Formats() const noexcept { return formats_.data(); }

 private:
  PgParams& Owned(uint32_t typeOid, std::string bytes);
  PgParams& Borrowed(uint32_t typeOid, const char* data, size_t size);

  // A deque keeps the address of every element while more are added.
  std::deque<std::string> owned_;
  std::vector<uint32_t> types_;
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
};

// The number of rows a result holds.
int RowCount(const PgResult& result) noexcept;

// One row of a binary result. The row borrows the result, which must outlive it.
class PgRow {
 public:
  PgRow(const PGresult* result, int row) noexcept : result_(result), row_(row) {}

  bool IsNull(int column) const noexcept;
  // Each reader checks the column's size for its type and raises a damaged-store failure when it
  // does not fit (a schema changed behind this host's back).
  int32_t Int4(int column) const;
  int64_t Int8(int column) const;
  bool Bool(int column) const;
  // A text column as UTF-16 (empty for NULL); malformed UTF-8 is refused naming `what`.
  HostText Text(int column, const OLECHAR* what) const;
  std::string Utf8(int column) const;
  const uint8_t* Bytes(int column) const noexcept;
  size_t Size(int column) const noexcept;

 private:
  const char* Fixed(int column, int size) const;

  const PGresult* result_;
  int row_;
};

// A statement the connection prepares once (on first use, and again after a reconnection). The
// name must be unique among the statements of one connection.
struct PgStatement {
  const char* name;
  const char* sql;
};

// One connection to the server for the life of a store (a connection costs milliseconds, so a
// command never opens its own). A connection lost on the way is reported by the command that
// meets it, never retried silently; the next command reconnects first.
class PgConnection {
 public:
  // Connects with a libpq connection text (keyword form or postgresql:// URI), handed to libpq as
  // it is. A text that holds a password is refused before connecting (passwords come only from
  // ~/.pgpass, PGPASSWORD or a service file, so they do not end up in scripts or shell
  // histories). Raises a "cannot connect" failure naming the server, the database and why: no
  // server there, no such database, a password needed, authentication refused.
  // Each server of the address has 10 s to answer a new connection (unless the text sets
  // connect_timeout, or the environment PGCONNECT_TIMEOUT) before the next one is tried or the
  // connection is refused. Once connected, every wait for the server is bounded by the server
  // timeout (ServerTimeoutSeconds; the address's qvcfs_server_timeout is taken out before libpq
  // reads it): a server that sends and takes nothing for that long ends the statement with
  // HRESULT_FROM_WIN32(ERROR_TIMEOUT), naming the server, and the connection is closed so the
  // server rolls back what the command had begun. TCP keepalives are on (and the kernel's own
  // retransmission limit set to the same bound) unless the address sets them.
  // Notices of the server (NOTICE, WARNING) never reach the terminal: a warning or a session's
  // end that comes before a failure is given as a record of that failure; the rest are dropped.
  // `lockTimeoutMs`: how long a command waits for another command's lock on the same file
  // before it is refused as busy.
  PgConnection(const std::string& conninfo, int lockTimeoutMs);

  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* Get() const noexcept { return conn_.Get(); }
  // The server and database as a reader can tell them apart, without credentials: "database
  // 'projectx' on db1.example:5432 as alice".
  HostText ServerLabel() const;
  std::string DatabaseName() const;

  // Reconnects a connection that was lost, or that the server ended while it was idle (a
  // restart, a failover: seen from what has arrived, without a round trip), so that the command
  // about to start can run; raises a "cannot connect" failure when the server is still out of
  // reach.
  void EnsureOpen();

  // Runs SQL text without parameters (one or more statements); raises with `reason` on failure.
  // Returns the command tag of the last statement ("COMMIT", "ROLLBACK", ...).
  std::string Execute(const char* sql, const HostText& reason);
  // Ends an open transaction without committing it, on any path (destructors included). A
  // rollback that cannot reach the server needs no report: the server rolls back a transaction
  // whose connection is gone, and the next command meets the lost connection itself.
  void RollbackQuietly() noexcept;
  // Runs a prepared statement; the result holds its rows (binary).
  PgResult Run(const PgStatement& statement, const PgParams& params, const HostText& reason);
  // Runs a prepared statement once for each parameter set, pipelined: a window of statements is
  // sent before their results are read, so a run of large values streams to the server without
  // a round trip for each. `next` fills the parameters of the next execution and returns false
  // when there are no more. Stops at the first failure and raises it.
  void RunPipelined(const PgStatement& statement, const std::function<bool(PgParams*)>& next,
                    const HostText& reason);
  // Runs a prepared statement and hands each row to `row` as it arrives, so only one row is held
  // at a time however many there are. Returns the number of rows.
  uint64_t Stream(const PgStatement& statement, const PgParams& params, const HostText& reason,
                  const std::function<void(const PgRow&)>& row);
  // Inside Stream's `row`: takes in what the server has sent so far, without waiting, until the
  // next row has arrived whole. Called between pieces of work on the current row, it lets the
  // server produce and send the next row meanwhile instead of waiting for the socket to empty;
  // at most one row more is held. A failure shows at the next row.
  void ReadAhead() noexcept;

  // Raises the failure of a result (or of the connection, when `result` is null).
  [[noreturn]] void Raise(const PGresult* result, const HostText& reason) const;

  // The bound on the server's silence, in milliseconds; 0: none.
  int ServerTimeoutMs() const noexcept { return serverTimeoutMs_; }

 private:
  void Connect();
  [[noreturn]] void RaiseConnectFailure();
  // Sends what libpq holds for the server, taking in what arrives meanwhile. False when the
  // server took and sent nothing for the bound; the connection is closed then.
  bool Flush() noexcept;
  // Flushes, then waits until the next result can be read without blocking (or libpq has met a
  // failure that PQgetResult reports). False as Flush.
  bool AwaitResult() noexcept;
  // The next result of the statement in flight, or null once all are read; raises when the
  // server goes silent for the bound.
  PgResult NextResult(const HostText& reason);
  // Reads every result of the statement sent: the first failure, else the last one. Raises
  // when there is none (a connection that failed).
  PgResult Collect(const HostText& reason);
  // Notes, as a statement is sent, what a failure of it would leave behind.
  void BeginStatement(bool commit) noexcept;
  // What became of the command when its connection failed under it, as a sentence with a
  // leading blank ("" when there is nothing to say).
  HostText Outcome() const;
  // Closes the socket under libpq, so that libpq sees the connection lost and the server ends
  // the session (and its transaction) once it reads again.
  void Abandon() noexcept;
  [[noreturn]] void RaiseSilence(const HostText& reason) const;
  static void KeepNotice(void* self, const PGresult* notice);
  void Prepare(const PgStatement& statement, const PgParams& params, const HostText& reason);
  void ApplySessionSettings();
  // Reads and frees every result still due, so the connection can take the next statement.
  void Drain() noexcept;

  std::string conninfo_;
  int lockTimeoutMs_;
  int serverTimeoutMs_;
  // Whether the statement in flight began inside a transaction, and whether it is the COMMIT: a
  // silent server leaves the command's outcome known (rolled back) or not (the commit was sent).
  bool inTransaction_ = false;
  bool committing_ = false;
  // The last warning or session-ending message the server sent outside a result, kept for the
  // failure it may explain; cleared as each statement is sent.
  std::string notice_;
  PgConnOwner conn_;
  std::set<std::string> prepared_;
};

// The text of libpq's or the server's message as UTF-16 on one line: trailing line breaks cut, an
// indented continuation joined with a space, the next line with "; ", and bytes that are not UTF-8
// shown as U+FFFD rather than refusing the whole message.
HostText MessageText(const char* message);

}  // namespace qv::team
