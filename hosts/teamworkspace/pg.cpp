#include "hosts/teamworkspace/pg.h"

#include <libpq-fe.h>

#include <cstring>
#include <exception>
#include <string_view>

#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/pq_loader.h"

namespace qv::team {
namespace {

// Type OIDs of the built-in types the store uses (pg_type.h, stable across server versions).
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;

// How many pipelined statements are sent before their results are read. Eight 1 MiB chunks keep
// the server busy while bounding what either side buffers.
constexpr int kPipelineWindow = 8;

constexpr int kBinary = 1;

// Seconds each server of an address has to answer a new connection, unless the address or
// libpq's environment (PGCONNECT_TIMEOUT) says.
constexpr const char* kDefaultConnectTimeoutSeconds = "10";

std::string BigEndian(uint64_t value, int size) {
  std::string bytes(static_cast<size_t>(size), '\0');
  for (int i = size - 1; i >= 0; --i) {
    bytes[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

uint64_t FromBigEndian(const char* p, int size) {
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | static_cast<uint8_t>(p[i]);
  return value;
}

HostText Utf16(const std::string& text) { return MessageText(text.c_str()); }

[[noreturn]] void RaiseDamaged(const OLECHAR* what) {
  sample::Refuse(E_FAIL, HostText(what) +
                             OLESTR(" read from the workspace server has an unexpected form; "
                                    "the workspace database may have been changed by hand."));
}

HostText Reason(const HostText& reason, const OLECHAR* advice) {
  if (advice == nullptr || *advice == 0) return reason;
  return reason + OLESTR(" ") + advice;
}

// Reads what has arrived on a connection without waiting for more. A server that ends a session
// (a restart, a crash, a failover, an administrator) sends its reason and closes the socket, and
// libpq marks the connection bad only once it has read up to that end; the first read may take
// just the reason, hence a second.
void ReadArrivedInput(PGconn* conn) noexcept {
  for (int read = 0; read < 2 && PQstatus(conn) == CONNECTION_OK; ++read) {
    if (PQconsumeInput(conn) != 1) return;
  }
}

// Whether the connection's address accepts only a server that takes writes, so that a standby
// (or a primary being demoted) is refused however well it answers.
bool AsksForPrimary(PGconn* conn) {
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return false;
  bool primary = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "target_session_attrs") == 0 && option->val != nullptr) {
      primary = std::strcmp(option->val, "read-write") == 0 ||
                std::strcmp(option->val, "primary") == 0;
    }
  }
  PQconninfoFree(options);
  return primary;
}

// Whether the connection's address (or libpq's environment, PGSSLMODE) demands TLS while the
// loaded libpq was built without it; such a libpq refuses the address before connecting.
bool DemandsMissingTls(PGconn* conn) {
  if (PQsslAttribute(nullptr, "library") != nullptr) return false;
  PQconninfoOption* options = PQconninfo(conn);
  if (options == nullptr) return false;
  bool demands = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "sslmode") == 0 && option->val != nullptr) {
      demands = std::strcmp(option->val, "require") == 0 ||
                std::strncmp(option->val, "verify-", 7) == 0;
    }
  }
  PQconninfoFree(options);
  return demands;
}

// The connect timeout for an address that sets none: libpq's own default when its environment
// gives one, else this host's.
std::string DefaultConnectTimeout() {
  std::string timeout = kDefaultConnectTimeoutSeconds;
  PQconninfoOption* defaults = PQconndefaults();
  if (defaults == nullptr) return timeout;
  for (const PQconninfoOption* option = defaults; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr &&
        option->val[0] != 0) {
      timeout = option->val;
    }
  }
  PQconninfoFree(defaults);
  return timeout;
}

bool HoldsPassword(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (options == nullptr) {
    HostText message = error != nullptr ? MessageText(error) : HostText(OLESTR("out of memory"));
    PQfreemem(error);
    throw HostFailure(E_INVALIDARG,
                      OLESTR("The workspace address is not a valid PostgreSQL connection text or "
                             "URI; write it as postgresql://host/database."))
        .With(E_INVALIDARG, std::move(message), kServerSource, 0);
  }
  bool found = false;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr &&
        option->val[0] != 0) {
      found = true;
    }
  }
  PQconninfoFree(options);
  return found;
}

}  // namespace

void PgConnTraits::Close(Value v) noexcept { PQfinish(v); }
void PgResultTraits::Close(Value v) noexcept { PQclear(v); }

uint32_t PackSqlState(const char* sqlstate) noexcept {
  if (sqlstate == nullptr) return 0;
  uint32_t packed = 0;
  for (int i = 0; i < 5; ++i) {
    const char c = sqlstate[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    packed = packed * 36 + digit;
  }
  return sqlstate[5] == 0 ? packed : 0;
}

std::string UnpackSqlState(uint32_t packed) {
  constexpr uint32_t kLimit = 36u * 36u * 36u * 36u * 36u;
  if (packed == 0 || packed >= kLimit) return std::string();
  std::string sqlstate(5, '0');
  for (int i = 4; i >= 0; --i) {
    const uint32_t digit = packed % 36;
    sqlstate[static_cast<size_t>(i)] =
        static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
    packed /= 36;
  }
  return sqlstate;
}

ServerErrorKind ClassifySqlState(const char* sqlstate) noexcept {
  const std::string_view code = sqlstate != nullptr ? sqlstate : "";
  const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY);
  if (code.substr(0, 2) == "08" || code == "57P01" || code == "57P02" || code == "57P03") {
    return {E_FAIL, OLESTR("The workspace server cannot be reached: the connection was lost or "
                           "the server is shutting down. Check that the server runs, then try "
                           "again.")};
  }
  if (code == "55P03") {
    return {busy, OLESTR("The workspace is busy: another command holds this file and did not "
                         "finish in time. Try again.")};
  }
  if (code == "40001" || code == "40P01") {
    return {busy, OLESTR("The workspace is busy: this command met another one on the same "
                         "file. Try again.")};
  }
  if (code == "57014") {
    return {busy, OLESTR("The workspace server cancelled the command because it took too "
                         "long. Try again.")};
  }
  if (code == "53300") {
    return {busy, OLESTR("The workspace server has too many connections. Try again later.")};
  }
  if (code == "25006") {
    return {E_FAIL, OLESTR("The workspace server is read-only (a standby): connect to the "
                           "primary, for example with target_session_attrs=read-write in the "
                           "address.")};
  }
  if (code == "53100") {
    return {HRESULT_FROM_WIN32(ERROR_DISK_FULL),
            OLESTR("The workspace server's disk is full: nothing of this command was stored. "
                   "Free space on the server, then try again.")};
  }
  if (code == "53200") {
    return {E_OUTOFMEMORY, OLESTR("The workspace server is out of memory. Try again later.")};
  }
  if (code == "42501" || code.substr(0, 2) == "28") {
    return {E_ACCESSDENIED, OLESTR("The server refused this database role the right to do it; "
                                   "ask the workspace's administrator.")};
  }
  return {E_FAIL, OLESTR("")};
}

HostText MessageText(const char* message) {
  // libpq breaks a message into lines: an indented line continues the one before it (a hint),
  // an unindented one is the next attempt's (one per host of a multi-host address). A record is
  // one line of text, so the breaks become a space and "; ".
  std::string text;
  for (const char* p = message != nullptr ? message : ""; *p != 0; ++p) {
    if (*p != '\n' && *p != '\r') {
      text.push_back(*p);
      continue;
    }
    while (p[1] == '\n' || p[1] == '\r') ++p;
    if (p[1] == 0) break;
    if (p[1] == '\t' || p[1] == ' ') {
      while (p[1] == '\t' || p[1] == ' ') ++p;
      text.push_back(' ');
    } else {
      text.append("; ");
    }
  }
  try {
    return sample::FromUtf8(text, OLESTR("The server's message"));
  } catch (const HostFailure&) {
  }
  HostText shown;
  for (unsigned char c : text) shown.push_back(c < 0x80 ? static_cast<OLECHAR>(c) : u'\uFFFD');
  return shown;
}

// ---- PgParams ----

PgParams& PgParams::Owned(uint32_t typeOid, std::string bytes) {
  owned_.push_back(std::move(bytes));
  const std::string& held = owned_.back();
  return Borrowed(typeOid, held.data(), held.size());
}

PgParams& PgParams::Borrowed(uint32_t typeOid, const char* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) {
    sample::Refuse(E_INVALIDARG, OLESTR("A value is too large to send to the workspace server."));
  }
  types_.push_back(typeOid);
  // A null pointer would send NULL; an empty value needs a pointer too.
  values_.push_back(data != nullptr ? data : "");
  lengths_.push_back(static_cast<int>(size));
  formats_.push_back(kBinary);
  return *this;
}

PgParams& PgParams::Int4(int32_t value) {
  return Owned(kInt4Oid, BigEndian(static_cast<uint32_t>(value), 4));
}
PgParams& PgParams::Int8(int64_t value) {
  return Owned(kInt8Oid, BigEndian(static_cast<uint64_t>(value), 8));
}
PgParams& PgParams::Bool(bool value) { return Owned(kBoolOid, std::string(1, value ? 1 : 0)); }
PgParams& PgParams::Text(const HostText& value, const OLECHAR* what) {
  return Owned(kTextOid, sample::ToUtf8(value, what));
}
PgParams& PgParams::Utf8(std::string value) { return Owned(kTextOid, std::move(value)); }
PgParams& PgParams::NullText() {
  types_.push_back(kTextOid);
  values_.push_back(nullptr);
  lengths_.push_back(0);
  formats_.push_back(kBinary);
  return *this;
}
PgParams& PgParams::Bytea(const uint8_t* data, size_t size) {
  return Borrowed(kByteaOid, reinterpret_cast<const char*>(data), size);
}

// ---- PgRow ----

int RowCount(const PgResult& result) noexcept { return PQntuples(result.Get()); }

bool PgRow::IsNull(int column) const noexcept {
  return PQgetisnull(result_, row_, column) != 0;
}

const char* PgRow::Fixed(int column, int size) const {
  if (PQgetisnull(result_, row_, column) || PQgetlength(result_, row_, column) != size) {
    RaiseDamaged(OLESTR("A number"));
  }
  return PQgetvalue(result_, row_, column);
}

int32_t PgRow::Int4(int column) const {
  return static_cast<int32_t>(static_cast<uint32_t>(FromBigEndian(Fixed(column, 4), 4)));
}
int64_t PgRow::Int8(int column) const {
  return static_cast<int64_t>(FromBigEndian(Fixed(column, 8), 8));
}
bool PgRow::Bool(int column) const { return Fixed(column, 1)[0] != 0; }

HostText PgRow::Text(int column, const OLECHAR* what) const {
  if (IsNull(column)) return HostText();
  return sample::FromUtf8(PQgetvalue(result_, row_, column),
                          static_cast<size_t>(PQgetlength(result_, row_, column)), what);
}
std::string PgRow::Utf8(int column) const {
  if (IsNull(column)) return std::string();
  return std::string(PQgetvalue(result_, row_, column),
                     static_cast<size_t>(PQgetlength(result_, row_, column)));
}
const uint8_t* PgRow::Bytes(int column) const noexcept {
  return reinterpret_cast<const uint8_t*>(PQgetvalue(result_, row_, column));
}
size_t PgRow::Size(int column) const noexcept {
  return static_cast<size_t>(PQgetlength(result_, row_, column));
}

// ---- PgConnection ----

PgConnection::PgConnection(const std::string& conninfo, int lockTimeoutMs)
    : conninfo_(conninfo), lockTimeoutMs_(lockTimeoutMs) {
  if (HoldsPassword(conninfo_)) {
    sample::Refuse(E_INVALIDARG,
                   OLESTR("The workspace address holds a password. Remove it from the address "
                          "and put it in " QV_PQ_PASSWORD_FILE ", PGPASSWORD or a service file instead."));
  }
  Connect();
}

void PgConnection::Connect() {
  // The caller's text is expanded by libpq as it is; the keywords after it set what this host
  // relies on: UTF-8 texts, and a name the server's administrator can recognise. The keyword
  // before it is a default that the text may override: how long each server of the address has
  // to answer before the next one is tried, since libpq would otherwise wait on a hung server
  // (or an unreachable host's TCP timeout) for as long as it takes, holding a failover back.
  const char* const keywords[] = {"connect_timeout", "dbname", "client_encoding",
                                  "fallback_application_name", nullptr};
  const std::string timeout = DefaultConnectTimeout();
  const char* const values[] = {timeout.c_str(), conninfo_.c_str(), "UTF8", "qvcfs", nullptr};
  conn_.Reset(PQconnectdbParams(keywords, values, 1));
  if (!conn_) throw std::bad_alloc();
  if (PQstatus(conn_.Get()) != CONNECTION_OK) {
    HRESULT hr = E_FAIL;
    const OLECHAR* why = OLESTR(
        "Check that the server runs, that the address is right and that the database exists "
        "(a team workspace's database is made by the server's administrator).");
    if (PQconnectionNeedsPassword(conn_.Get())) {
      hr = E_ACCESSDENIED;
      why = OLESTR("The server asks for a password and none was found: put it in "
                   QV_PQ_PASSWORD_FILE ", PGPASSWORD or a service file.");
    } else if (PQconnectionUsedPassword(conn_.Get())) {
      hr = E_ACCESSDENIED;
      why = OLESTR("The server refused the authentication: check the role's password in "
                   QV_PQ_PASSWORD_FILE ", PGPASSWORD or the service file.");
    } else if (DemandsMissingTls(conn_.Get())) {
      hr = E_NOTIMPL;
      why = OLESTR("The address asks for an encrypted connection (sslmode require, verify-ca or "
                   "verify-full), but this build has no TLS: its PostgreSQL client library was "
                   "built without OpenSSL. Use sslmode=prefer or disable only on a network you "
                   "trust, or connect from a build with TLS (qvcfs on Linux).");
    } else if (AsksForPrimary(conn_.Get())) {
      why = OLESTR(
          "Check that the server runs, that the address is right and that the database exists. "
          "The address asks for a server that takes writes (target_session_attrs); during a "
          "failover there is none until a standby is promoted: then try again.");
    }
    const HostText reason = HostText(OLESTR("Cannot connect to the team workspace (")) +
                            ServerLabel() + OLESTR("). ") + why;
    throw HostFailure(hr, reason)
        .With(hr, MessageText(PQerrorMessage(conn_.Get())), kServerSource, 0);
  }
  prepared_.clear();
  ApplySessionSettings();
}

void PgConnection::ApplySessionSettings() {
  const std::string sql = "SET lock_timeout = " + std::to_string(lockTimeoutMs_) +
                          "; SET idle_in_transaction_session_timeout = '60s'";
  Execute(sql.c_str(), OLESTR("The workspace server refused this host's session settings."));
}

HostText PgConnection::ServerLabel() const {
  PGconn* conn = conn_.Get();
  auto field = [](const char* value) { return Utf16(value != nullptr ? value : ""); };
  HostText label = HostText(OLESTR("database '")) + field(PQdb(conn)) + OLESTR("' on ") +
                   field(PQhost(conn));
  const char* port = PQport(conn);
  if (port != nullptr && port[0] != 0) label += HostText(OLESTR(":")) + field(port);
  const char* user = PQuser(conn);
  if (user != nullptr && user[0] != 0) label += HostText(OLESTR(" as ")) + field(user);
  return label;
}

std::string PgConnection::DatabaseName() const {
  const char* db = PQdb(conn_.Get());
  return db != nullptr ? db : "";
}

void PgConnection::EnsureOpen() {
  // A session the server ended while this connection was idle is noticed here, before the
  // command sends anything, so the command runs on a new connection rather than failing.
  ReadArrivedInput(conn_.Get());
  if (PQstatus(conn_.Get()) == CONNECTION_OK) return;
  Connect();
}

void PgConnection::Raise(const PGresult* result, const HostText& reason) const {
  const char* sqlstate =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  ServerErrorKind kind = ClassifySqlState(sqlstate);
  // A failure of libpq's own (no SQLSTATE) can be a session the server closed, which libpq
  // reports as lost only once it has read the rest of the input.
  if (sqlstate == nullptr) ReadArrivedInput(conn_.Get());
  if (PQstatus(conn_.Get()) != CONNECTION_OK) kind = ClassifySqlState("08006");
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || message[0] == 0) message = PQerrorMessage(conn_.Get());
  throw HostFailure(kind.hr, Reason(reason, kind.advice))
      .With(kind.hr, MessageText(message), kServerSource, PackSqlState(sqlstate));
}

std::string PgConnection::Execute(const char* sql, const HostText& reason) {
  PgResult result(PQexec(conn_.Get(), sql));
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Raise(result.Get(), reason);
  return PQcmdStatus(result.Get());
}

void PgConnection::RollbackQuietly() noexcept {
  if (PQstatus(conn_.Get()) != CONNECTION_OK) return;
  PQclear(PQexec(conn_.Get(), "ROLLBACK"));
}

void PgConnection::Prepare(const PgStatement& statement, const PgParams& params,
                           const HostText& reason) {
  if (prepared_.count(statement.name) != 0) return;
  PgResult result(PQprepare(conn_.Get(), statement.name, statement.sql, params.Count(),
                            params.Types()));
  if (PQresultStatus(result.Get()) != PGRES_COMMAND_OK) Raise(result.Get(), reason);
  prepared_.insert(statement.name);
}

PgResult PgConnection::Run(const PgStatement& statement, const PgParams& params,
                           const HostText& reason) {
  Prepare(statement, params, reason);
  PgResult result(PQexecPrepared(conn_.Get(), statement.name, params.Count(), params.Values(),
                                 params.Lengths(), params.Formats(), kBinary));
  const ExecStatusType status = PQresultStatus(result.Get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Raise(result.Get(), reason);
  return result;
}

void PgConnection::RunPipelined(const PgStatement& statement,
                                const std::function<bool(PgParams*)>& next,
                                const HostText& reason) {
  PGconn* conn = conn_.Get();
  for (;;) {
    // Each window ends with a sync point, so its results arrive whole before the next window is
    // sent. The transaction around the statements is the caller's: a sync does not end it.
    PgParams params;
    if (!next(&params)) break;
    Prepare(statement, params, reason);
    if (PQenterPipelineMode(conn) != 1) Raise(nullptr, reason);
    // A statement's parameters are asked for only once the one before it is sent: sending
    // returns when the server has taken in most of it, so what `next` does meanwhile overlaps
    // the server's work on it.
    int sent = 0;
    bool more = true;
    bool sendFailed = false;
    // A `next` that raises ends the window like a failed statement: what was sent is read
    // first, so the connection is left out of pipeline mode.
    std::exception_ptr raised;
    while (more && sent < kPipelineWindow) {
      if (PQsendQueryPrepared(conn, statement.name, params.Count(), params.Values(),
                              params.Lengths(), params.Formats(), kBinary) != 1) {
        sendFailed = true;
        break;
      }
      ++sent;
      if (sent < kPipelineWindow) {
        params = PgParams();
        try {
          more = next(&params);
        } catch (...) {
          raised = std::current_exception();
          more = false;
        }
      }
    }
    const bool synced = PQpipelineSync(conn) == 1;
    // Every result due is read, even after a failure, so that the connection leaves pipeline
    // mode in a state that takes the next statement (a ROLLBACK at least).
    PgResult failure;
    for (int i = 0; i < sent; ++i) {
      while (PGresult* raw = PQgetResult(conn)) {
        PgResult result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failure) {
          failure = std::move(result);
        }
      }
      if (PQstatus(conn) != CONNECTION_OK) break;
    }
    if (synced && PQstatus(conn) == CONNECTION_OK) {
      PgResult sync(PQgetResult(conn));
      if (PQresultStatus(sync.Get()) != PGRES_PIPELINE_SYNC && !failure) failure = std::move(sync);
    }
    PQexitPipelineMode(conn);
    if (raised) std::rethrow_exception(raised);
    if (failure) Raise(failure.Get(), reason);
    if (sendFailed || !synced) Raise(nullptr, reason);
    if (!more) break;
  }
}

uint64_t PgConnection::Stream(const PgStatement& statement, const PgParams& params,
                              const HostText& reason,
                              const std::function<void(const PgRow&)>& row) {
  Prepare(statement, params, reason);
  PGconn* conn = conn_.Get();
  if (PQsendQueryPrepared(conn, statement.name, params.Count(), params.Values(),
                          params.Lengths(), params.Formats(), kBinary) != 1) {
    Raise(nullptr, reason);
  }
  if (PQsetSingleRowMode(conn) != 1) {
    Drain();
    Raise(nullptr, reason);
  }
  uint64_t rows = 0;
  try {
    while (PGresult* raw = PQgetResult(conn)) {
      PgResult result(raw);
      const ExecStatusType status = PQresultStatus(raw);
      if (status == PGRES_SINGLE_TUPLE) {
        row(PgRow(raw, 0));
        ++rows;
      } else if (status != PGRES_TUPLES_OK) {
        Drain();
        Raise(raw, reason);
      }
    }
  } catch (...) {
    Drain();
    throw;
  }
  return rows;
}

void PgConnection::ReadAhead() noexcept {
  // PQisBusy parses what is buffered; once it is false the next row is parsed and waiting, and
  // reading further would only pile up rows.
  PGconn* conn = conn_.Get();
  if (PQisBusy(conn) == 1) PQconsumeInput(conn);
}

void PgConnection::Drain() noexcept {
  while (PGresult* raw = PQgetResult(conn_.Get())) PQclear(raw);
}

}  // namespace qv::team
