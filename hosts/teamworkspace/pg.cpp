#include "hosts/teamworkspace/pg.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/pq_loader.h"
#include "hosts/teamworkspace/pq_socket.h"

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
  hostcore::Refuse(E_FAIL, HostText(what) +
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

// Whether libpq refused the server's certificate (sslmode verify-ca or verify-full): not trusted
// by the roots it was given, or not made out to the host of the address. libpq reports it in
// words only, OpenSSL's and its own.
bool RefusedCertificate(const char* message) {
  if (message == nullptr) return false;
  return std::strstr(message, "certificate verify failed") != nullptr ||
         std::strstr(message, "does not match host name") != nullptr;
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

// TCP keepalives unless the address sets them: an idle connection to a server whose machine or
// network went away is found dead after 30 s + 3 x 10 s, and the probes keep firewalls and NAT
// from dropping a connection while the server works on a long statement.
constexpr const char* kKeepalivesIdleSeconds = "30";
constexpr const char* kKeepalivesIntervalSeconds = "10";
constexpr const char* kKeepalivesCount = "3";

constexpr int kMaxServerTimeoutSeconds = 86400;

bool IsUriAddress(const std::string& address) {
  for (const char* scheme : {"postgresql://", "postgres://"}) {
    const size_t length = std::strlen(scheme);
    if (address.size() >= length && address.compare(0, length, scheme) == 0) return true;
  }
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URI's %XX escapes decoded; a malformed escape is kept as written.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

SplitAddress SplitUri(const std::string& address) {
  SplitAddress split{address, std::nullopt};
  const size_t query = address.find('?');
  if (query == std::string::npos) return split;
  std::string kept;
  size_t at = query + 1;
  while (at <= address.size()) {
    const size_t end = std::min(address.find('&', at), address.size());
    const std::string_view pair(address.data() + at, end - at);
    const size_t equals = pair.find('=');
    if (PercentDecoded(pair.substr(0, equals)) == kServerTimeoutParameter) {
      split.serverTimeout =
          equals == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(equals + 1));
    } else if (!pair.empty()) {
      kept += (kept.empty() ? "" : "&") + std::string(pair);
    }
    at = end + 1;
  }
  split.conninfo = address.substr(0, query) + (kept.empty() ? "" : "?" + kept);
  return split;
}

// Keyword form as libpq reads it: `keyword = value` pairs apart by blanks, a value either quoted
// ('...', with \\ and \' inside) or running to the next blank (a backslash escaping the next
// character).
SplitAddress SplitKeywords(const std::string& address) {
  SplitAddress split{std::string(), std::nullopt};
  auto blank = [&](size_t i) { return i < address.size() && std::isspace(static_cast<unsigned char>(address[i])); };
  size_t at = 0;
  size_t keptFrom = 0;
  while (at < address.size()) {
    while (blank(at)) ++at;
    if (at >= address.size()) break;
    const size_t start = at;
    while (at < address.size() && address[at] != '=' && !blank(at)) ++at;
    const std::string keyword = address.substr(start, at - start);
    while (blank(at)) ++at;
    // Not a pair: libpq refuses the text, and will say so with its own words.
    if (at >= address.size() || address[at] != '=') return {address, std::nullopt};
    ++at;
    while (blank(at)) ++at;
    std::string value;
    if (at < address.size() && address[at] == '\'') {
      ++at;
      while (at < address.size() && address[at] != '\'') {
        if (address[at] == '\\' && at + 1 < address.size()) ++at;
        value += address[at++];
      }
      if (at < address.size()) ++at;
    } else {
      while (at < address.size() && !blank(at)) {
        if (address[at] == '\\' && at + 1 < address.size()) ++at;
        value += address[at++];
      }
    }
    if (keyword == kServerTimeoutParameter) {
      split.conninfo += address.substr(keptFrom, start - keptFrom);
      split.serverTimeout = value;
      keptFrom = at;
    }
  }
  split.conninfo += address.substr(keptFrom);
  return split;
}

// Whole seconds from 0 to the maximum, written as plain digits.
std::optional<int> ParseSeconds(const std::string& text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  int seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > kMaxServerTimeoutSeconds) return std::nullopt;
  return seconds;
}

bool IsSqlState(std::string_view text) {
  if (text.size() != 5) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// Whether a line of a verbose message is its location: "<label>:  <function>, <file>:<line>",
// the label being libpq's (translated) word for it.
bool IsLocationLine(std::string_view line) {
  const size_t label = line.find(":  ");
  if (label == std::string_view::npos) return false;
  const std::string_view where = line.substr(label + 3);
  const size_t comma = where.find(", ");
  const size_t colon = where.rfind(':');
  if (comma == std::string_view::npos || colon == std::string_view::npos || colon < comma) {
    return false;
  }
  const std::string_view number = where.substr(colon + 1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  for (char c : where.substr(0, comma)) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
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


bool Succeeded(const PGresult* result) noexcept {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// Waits until the socket can be read (with `write`: or written), or has failed. False when
// `timeoutMs` (0: no bound) passed first.
bool WaitForSocket(PGconn* conn, bool write, int timeoutMs) noexcept {
  const int socket = PQsocket(conn);
  if (socket < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    const SocketWait ready = WaitOnSocket(socket, write, wait);
    if (ready == SocketWait::kReady) return true;
    if (ready == SocketWait::kTimedOut) return false;
  }
}

// Whether the server that answered last is read-only (a hot standby, or a primary whose
// sessions are read-only by default), as it reported when the session started. libpq keeps what
// the last server of the address reported, also when it then refused it.
bool AnsweredReadOnly(PGconn* conn) {
  for (const char* parameter : {"in_hot_standby", "default_transaction_read_only"}) {
    const char* value = PQparameterStatus(conn, parameter);
    if (value != nullptr && std::strcmp(value, "on") == 0) return true;
  }
  return false;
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

// Whether a SQLSTATE says the connection is gone or going: the class "connection exception" and
// a server shutting down or not taking sessions.
bool MeansUnreachable(std::string_view code) noexcept {
  return code.substr(0, 2) == "08" || code == "57P01" || code == "57P02" || code == "57P03";
}

ServerErrorKind ClassifySqlState(const char* sqlstate) noexcept {
  const std::string_view code = sqlstate != nullptr ? sqlstate : "";
  const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY);
  if (MeansUnreachable(code)) {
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

SplitAddress SplitOwnParameters(const std::string& address) {
  return IsUriAddress(address) ? SplitUri(address) : SplitKeywords(address);
}

int ServerTimeoutSeconds(const std::optional<std::string>& fromAddress) {
  if (fromAddress) {
    if (const std::optional<int> seconds = ParseSeconds(*fromAddress)) return *seconds;
    hostcore::Refuse(E_INVALIDARG,
                   HostText(OLESTR("The workspace address sets qvcfs_server_timeout to '")) +
                       MessageText(fromAddress->c_str()) +
                       OLESTR("'; give whole seconds from 0 (no bound) to 86400."));
  }
  const char* variable = std::getenv(kServerTimeoutVariable);
  if (variable == nullptr || variable[0] == 0) return kDefaultServerTimeoutSeconds;
  if (const std::optional<int> seconds = ParseSeconds(variable)) return *seconds;
  hostcore::Refuse(E_INVALIDARG,
                 HostText(OLESTR("The environment sets QVCFS_SERVER_TIMEOUT to '")) +
                     MessageText(variable) +
                     OLESTR("'; give whole seconds from 0 (no bound) to 86400, or unset it."));
}

HbaRefusal ReadHbaRefusal(const std::string& message) {
  if (message.find("pg_hba.conf") == std::string::npos) return HbaRefusal::kNone;
  return message.find("no encryption") != std::string::npos ||
                 message.find("SSL off") != std::string::npos
             ? HbaRefusal::kUnencrypted
             : HbaRefusal::kNoRule;
}

ConnectError ReadConnectError(const char* verboseMessage) {
  ConnectError error;
  std::string_view rest = verboseMessage != nullptr ? verboseMessage : "";
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (IsLocationLine(line)) continue;
    // "<severity>:  <SQLSTATE>: <text>": the code follows the first double blank after a colon.
    std::string kept(line);
    const size_t severity = line.find(":  ");
    if (severity != std::string_view::npos && line.size() >= severity + 3 + 7 &&
        IsSqlState(line.substr(severity + 3, 5)) && line.substr(severity + 8, 2) == ": ") {
      error.sqlstates.emplace_back(line.substr(severity + 3, 5));
      kept = std::string(line.substr(0, severity + 3)) + std::string(line.substr(severity + 10));
    }
    error.message += kept;
    if (end != std::string_view::npos) error.message += '\n';
  }
  return error;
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
    return hostcore::FromUtf8(text, OLESTR("The server's message"));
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
    hostcore::Refuse(E_INVALIDARG, OLESTR("A value is too large to send to the workspace server."));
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
  return Owned(kTextOid, hostcore::ToUtf8(value, what));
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
  return hostcore::FromUtf8(PQgetvalue(result_, row_, column),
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
    : lockTimeoutMs_(lockTimeoutMs) {
  SplitAddress split = SplitOwnParameters(conninfo);
  conninfo_ = std::move(split.conninfo);
  if (HoldsPassword(conninfo_)) {
    hostcore::Refuse(E_INVALIDARG,
                   OLESTR("The workspace address holds a password. Remove it from the address "
                          "and put it in " QV_PQ_PASSWORD_FILE
                          ", PGPASSWORD or a service file instead."));
  }
  serverTimeoutMs_ = ServerTimeoutSeconds(split.serverTimeout) * 1000;
  Connect();
}

void PgConnection::Connect() {
  // The caller's text is expanded by libpq as it is; the keywords after it set what this host
  // relies on: UTF-8 texts, and a name the server's administrator can recognise. The keywords
  // before it are defaults that the text may override: how long each server of the address has
  // to answer before the next one is tried, since libpq would otherwise wait on a hung server
  // (or an unreachable host's TCP timeout) for as long as it takes, holding a failover back;
  // keepalives; and the kernel's limit on unacknowledged data, the same as this host's bound.
  const char* const keywords[] = {"connect_timeout",     "keepalives",       "keepalives_idle",
                                  "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                                  "dbname",              "client_encoding",
                                  "fallback_application_name", nullptr};
  const std::string timeout = DefaultConnectTimeout();
  const std::string userTimeout = std::to_string(serverTimeoutMs_);
  const char* const values[] = {timeout.c_str(),
                                "1",
                                kKeepalivesIdleSeconds,
                                kKeepalivesIntervalSeconds,
                                kKeepalivesCount,
                                userTimeout.c_str(),
                                conninfo_.c_str(),
                                "UTF8",
                                "qvcfs",
                                nullptr};
  // Started only to set the verbose error level, then connected from the beginning as
  // PQconnectdbParams does (each server within connect_timeout): at that level a refusal carries
  // the server's SQLSTATE, which tells a wrong password from a missing database.
  conn_.Reset(PQconnectStartParams(keywords, values, 1));
  if (!conn_) throw std::bad_alloc();
  PQsetNoticeReceiver(conn_.Get(), &PgConnection::KeepNotice, this);
  if (PQstatus(conn_.Get()) == CONNECTION_BAD) RaiseConnectFailure();
  PQsetErrorVerbosity(conn_.Get(), PQERRORS_VERBOSE);
  PQreset(conn_.Get());
  if (PQstatus(conn_.Get()) != CONNECTION_OK) RaiseConnectFailure();
  PQsetErrorVerbosity(conn_.Get(), PQERRORS_DEFAULT);
  // Nothing waits inside libpq from here on: every wait is this host's, bounded.
  if (PQsetnonblocking(conn_.Get(), 1) != 0) {
    Raise(nullptr, OLESTR("The connection to the workspace server cannot be set up."));
  }
  // Contents go out as 1 MiB statements (see RunPipelined).
  WidenLocalSendBuffer(PQsocket(conn_.Get()));
  prepared_.clear();
  ApplySessionSettings();
}

void PgConnection::RaiseConnectFailure() {
  PGconn* conn = conn_.Get();
  const ConnectError error = ReadConnectError(PQerrorMessage(conn));
  auto refusedWith = [&](std::string_view prefix) {
    for (const std::string& sqlstate : error.sqlstates) {
      if (sqlstate.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  };
  HRESULT hr = E_FAIL;
  const OLECHAR* why = OLESTR(
      "Check that the server runs and that the address (host, port) is right.");
  if (RefusedCertificate(PQerrorMessage(conn))) {
    why = OLESTR("The server's TLS certificate was not accepted: no trusted root signed it, or it "
                 "is not made out to the address's host. Check with the server's administrator, "
                 "and name the root certificate with sslrootcert=FILE in the address or put it in "
                 QV_PQ_ROOT_CERTIFICATE_FILE ".");
  } else if (const HbaRefusal hba = ReadHbaRefusal(error.message); hba != HbaRefusal::kNone) {
    // Decided before any password is asked for: a password would not have helped.
    hr = E_ACCESSDENIED;
    why = hba == HbaRefusal::kUnencrypted
              ? OLESTR("The server's access rules (pg_hba.conf) refuse unencrypted connections "
                       "from this host as this role: connect with TLS (sslmode=require in the "
                       "address, or verify-full with the server's root certificate), or ask the "
                       "server's administrator to let this host in.")
              : OLESTR("The server's access rules (pg_hba.conf) let no connection in from this "
                       "host as this role to this database: ask the server's administrator to "
                       "add one.");
  } else if (PQconnectionNeedsPassword(conn)) {
    hr = E_ACCESSDENIED;
    why = OLESTR("The server asks for a password and none was found: put it in "
                 QV_PQ_PASSWORD_FILE ", PGPASSWORD or a service file.");
  } else if (AsksForPrimary(conn) && AnsweredReadOnly(conn)) {
    why = OLESTR("No server of the address takes writes: the one that answered is read-only "
                 "(a standby), and the address asks for one that takes writes "
                 "(target_session_attrs). During a failover there is none until a standby is "
                 "promoted: then try again.");
  } else if (refusedWith("28")) {
    hr = E_ACCESSDENIED;
    why = OLESTR("The server refused the authentication: check the role's password in "
                 QV_PQ_PASSWORD_FILE ", PGPASSWORD or the service file.");
  } else if (refusedWith("3D000")) {
    why = OLESTR("The server has no such database: check the database name in the address "
                 "(a team workspace's database is made by the server's administrator).");
  } else if (refusedWith("42501")) {
    hr = E_ACCESSDENIED;
    why = OLESTR("The server refused this role the right to connect to the database: ask the "
                 "workspace's administrator.");
  } else if (refusedWith("53300")) {
    hr = HRESULT_FROM_WIN32(ERROR_BUSY);
    why = OLESTR("The server has too many connections. Try again later.");
  } else if (refusedWith("57P03")) {
    why = OLESTR("The server is starting up, shutting down or recovering, and takes no "
                 "connections now. Try again in a moment.");
  } else if (AsksForPrimary(conn)) {
    why = OLESTR(
        "Check that the server runs and that the address is right. The address asks for a "
        "server that takes writes (target_session_attrs); during a failover there is none "
        "until a standby is promoted: then try again.");
  }
  const HostText reason = HostText(OLESTR("Cannot connect to the team workspace (")) +
                          ServerLabel() + OLESTR("). ") + why;
  throw HostFailure(hr, reason).With(hr, MessageText(error.message.c_str()), kServerSource, 0);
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

void PgConnection::KeepNotice(void* self, const PGresult* notice) {
  // WARNING and above, by the severity's untranslated name; "there is no transaction in
  // progress" (25P01) is what a rollback after a failed statement may meet, and explains
  // nothing.
  auto* connection = static_cast<PgConnection*>(self);
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  const char* sqlstate = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
  if (severity == nullptr) return;
  const bool kept = std::strcmp(severity, "WARNING") == 0 || std::strcmp(severity, "FATAL") == 0 ||
                    std::strcmp(severity, "PANIC") == 0;
  if (!kept || (sqlstate != nullptr && std::strcmp(sqlstate, "25P01") == 0)) return;
  const char* message = PQresultErrorMessage(notice);
  try {
    connection->notice_ = message != nullptr ? message : "";
  } catch (...) {
  }
}

void PgConnection::BeginStatement(bool commit) noexcept {
  const PGTransactionStatusType status = PQtransactionStatus(conn_.Get());
  inTransaction_ = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  committing_ = commit && inTransaction_;
  notice_.clear();
}

HostText PgConnection::Outcome() const {
  // A commit in doubt is the caller's to explain (its reason says what may have been stored).
  if (inTransaction_ && !committing_) {
    return OLESTR(" The server rolls back the transaction of this command, so it changed "
                  "nothing.");
  }
  return HostText();
}

void PgConnection::Raise(const PGresult* result, const HostText& reason) const {
  const char* sqlstate =
      result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  ServerErrorKind kind = ClassifySqlState(sqlstate);
  // A failure of libpq's own (no SQLSTATE) can be a session the server closed, which libpq
  // reports as lost only once it has read the rest of the input.
  if (sqlstate == nullptr) ReadArrivedInput(conn_.Get());
  const bool lost = PQstatus(conn_.Get()) != CONNECTION_OK;
  if (lost) kind = ClassifySqlState("08006");
  HostText text = Reason(reason, kind.advice);
  HRESULT hr = kind.hr;
  if (lost || MeansUnreachable(sqlstate != nullptr ? sqlstate : "")) {
    text = reason + OLESTR(" The workspace server cannot be reached (") + ServerLabel() +
           OLESTR("): the connection was lost or the server is shutting down.") +
           Outcome() + OLESTR(" Check that the server runs, then try again.");
    if (committing_) hr = XACT_E_INDOUBT;
  }
  const char* message = result != nullptr ? PQresultErrorMessage(result) : "";
  if (message == nullptr || message[0] == 0) message = PQerrorMessage(conn_.Get());
  HostFailure failure(hr, text);
  failure.With(hr, MessageText(message), kServerSource, PackSqlState(sqlstate));
  if (!notice_.empty()) failure.With(hr, MessageText(notice_.c_str()), kServerSource, 0);
  throw failure;
}

void PgConnection::RaiseSilence(const HostText& reason) const {
  const int seconds = serverTimeoutMs_ / 1000;
  const HRESULT hr = committing_ ? XACT_E_INDOUBT : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  const HostText text =
      reason + OLESTR(" The workspace server (") + ServerLabel() +
      OLESTR(") neither answered nor took anything for ") + hostcore::SignedDecimal(seconds) +
      OLESTR(" s, so the command stopped waiting and closed the connection.") + Outcome() +
      OLESTR(" Check that the server runs and answers, then try again (a server that is only "
             "slow can be given longer: qvcfs_server_timeout=SECONDS in the address, or "
             "QVCFS_SERVER_TIMEOUT).");
  throw HostFailure(hr, text);
}

void PgConnection::Abandon() noexcept {
  const int socket = PQsocket(conn_.Get());
  if (socket >= 0) ShutDownSocket(socket);
}

bool PgConnection::Flush() noexcept {
  PGconn* conn = conn_.Get();
  for (;;) {
    // A failed send is reported by the result that follows.
    if (PQflush(conn) != 1) return true;
    if (!WaitForSocket(conn, true, serverTimeoutMs_)) {
      Abandon();
      return false;
    }
    if (PQconsumeInput(conn) != 1) return true;
  }
}

bool PgConnection::AwaitResult() noexcept {
  if (!Flush()) return false;
  PGconn* conn = conn_.Get();
  while (PQisBusy(conn) == 1) {
    if (!WaitForSocket(conn, false, serverTimeoutMs_)) {
      Abandon();
      return false;
    }
    if (PQconsumeInput(conn) != 1) return true;
  }
  return true;
}

PgResult PgConnection::NextResult(const HostText& reason) {
  if (!AwaitResult()) RaiseSilence(reason);
  return PgResult(PQgetResult(conn_.Get()));
}

PgResult PgConnection::Collect(const HostText& reason) {
  PgResult kept;
  for (;;) {
    PgResult result = NextResult(reason);
    if (!result) break;
    if (kept && !Succeeded(kept.Get())) continue;
    kept = std::move(result);
  }
  if (!kept) Raise(nullptr, reason);
  return kept;
}

std::string PgConnection::Execute(const char* sql, const HostText& reason) {
  BeginStatement(std::strcmp(sql, "COMMIT") == 0);
  if (PQsendQuery(conn_.Get(), sql) != 1) Raise(nullptr, reason);
  PgResult result = Collect(reason);
  if (!Succeeded(result.Get())) Raise(result.Get(), reason);
  return PQcmdStatus(result.Get());
}

void PgConnection::RollbackQuietly() noexcept {
  PGconn* conn = conn_.Get();
  if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) == PQTRANS_IDLE) return;
  BeginStatement(false);
  if (PQsendQuery(conn, "ROLLBACK") != 1) return;
  while (AwaitResult()) {
    PGresult* raw = PQgetResult(conn);
    if (raw == nullptr) return;
    PQclear(raw);
  }
}

void PgConnection::Prepare(const PgStatement& statement, const PgParams& params,
                           const HostText& reason) {
  if (prepared_.count(statement.name) != 0) return;
  BeginStatement(false);
  if (PQsendPrepare(conn_.Get(), statement.name, statement.sql, params.Count(),
                    params.Types()) != 1) {
    Raise(nullptr, reason);
  }
  PgResult result = Collect(reason);
  if (!Succeeded(result.Get())) Raise(result.Get(), reason);
  prepared_.insert(statement.name);
}

PgResult PgConnection::Run(const PgStatement& statement, const PgParams& params,
                           const HostText& reason) {
  Prepare(statement, params, reason);
  BeginStatement(false);
  if (PQsendQueryPrepared(conn_.Get(), statement.name, params.Count(), params.Values(),
                          params.Lengths(), params.Formats(), kBinary) != 1) {
    Raise(nullptr, reason);
  }
  PgResult result = Collect(reason);
  if (!Succeeded(result.Get())) Raise(result.Get(), reason);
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
    BeginStatement(false);
    if (PQenterPipelineMode(conn) != 1) Raise(nullptr, reason);
    // A statement's parameters are asked for only once the one before it is sent (flushed to
    // the socket, the server taking in most of it), so what `next` does meanwhile overlaps the
    // server's work on it.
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
      if (!Flush()) RaiseSilence(reason);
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
      while (PgResult result = NextResult(reason)) {
        if (!Succeeded(result.Get()) && !failure) failure = std::move(result);
      }
      if (PQstatus(conn) != CONNECTION_OK) break;
    }
    if (synced && PQstatus(conn) == CONNECTION_OK) {
      PgResult sync = NextResult(reason);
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
  BeginStatement(false);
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
    while (PgResult result = NextResult(reason)) {
      const ExecStatusType status = PQresultStatus(result.Get());
      if (status == PGRES_SINGLE_TUPLE) {
        row(PgRow(result.Get(), 0));
        ++rows;
      } else if (status != PGRES_TUPLES_OK) {
        Drain();
        Raise(result.Get(), reason);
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
  PGconn* conn = conn_.Get();
  while (AwaitResult()) {
    PGresult* raw = PQgetResult(conn);
    if (raw == nullptr) return;
    PQclear(raw);
  }
}

}  // namespace qv::team
