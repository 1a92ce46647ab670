#include "hosts/teamworkspace/tests/pg_test_support.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "hosts/core/content_base64.h"
#include "hosts/core/host_text.h"
#include "platform/com/owners.h"
#include "wire/checksum.h"

// POSIX leaves this declaration to the program. Script passes it on, so the script runs with the
// environment of the test process.
extern char** environ;

namespace qv::team::testing {
namespace {

std::atomic<int> g_databases{0};

// Owns a connection for one scope. PQconnectdb returns an object to be finished even when
// connecting failed, so the destructor does not look at the status; users check PQstatus before
// they send anything.
struct Raw {
  explicit Raw(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {}
  ~Raw() { PQfinish(conn); }
  PGconn* conn;
};

// The result does not depend on the connection, so it may be returned after `raw` has closed. The
// caller owns it and must PQclear it; null stands for a failure already recorded, and PQclear
// accepts null, so callers clear without a check.
PGresult* RunRaw(const std::string& conninfo, const std::string& sql) {
  Raw raw(conninfo);
  if (PQstatus(raw.conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect with '" << conninfo << "': " << PQerrorMessage(raw.conn);
    return nullptr;
  }
  PGresult* result = PQexec(raw.conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // A statement that returns no rows by nature gives COMMAND_OK, a query gives TUPLES_OK even when
  // it finds none. Any other status counts as a failure here.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
    return nullptr;
  }
  return result;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == 0) {
    ADD_FAILURE() << name << " is not set: run this test through ctest, which sets it";
    return std::string();
  }
  return value;
}

// The value of `key` in a connection text of space-separated key=value words.
std::string ConninfoValue(const std::string& conninfo, const std::string& key) {
  size_t at = 0;
  while (at < conninfo.size()) {
    // The last word has no space after it: find gives npos, and min cuts that to the length. In
    // "host=/tmp/x port=5" the first word ends at 11, the second runs from 12 to 18, and the value
    // of "port" is "5".
    const size_t end = std::min(conninfo.find(' ', at), conninfo.size());
    const std::string word = conninfo.substr(at, end - at);
    // The '=' is part of the comparison, so that the key "host" does not match a word such as
    // "hostaddr=...".
    if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    at = end + 1;
  }
  return std::string();
}

}  // namespace

std::string ServerConninfo() {
  const char* file = std::getenv("QV_TEST_PG_CONNINFO_FILE");
  if (file == nullptr) {
    ADD_FAILURE() << "QV_TEST_PG_CONNINFO_FILE is not set: run this test through ctest, which "
                     "starts the throwaway server (fixture qv_pg)";
    return std::string();
  }
  std::ifstream in(file);
  std::string conninfo;
  std::getline(in, conninfo);
  // A file that cannot be opened also leaves the line empty, so this one check covers both cases.
  if (conninfo.empty()) ADD_FAILURE() << "no connection text in " << file;
  return conninfo;
}

void ServerSql(const std::string& sql) {
  // Databases are created and dropped from here because PostgreSQL will not drop the database a
  // session is connected to.
  PQclear(RunRaw(ServerConninfo() + " dbname=postgres", sql));
}

void SqlAt(const std::string& conninfo, const std::string& sql) {
  PQclear(RunRaw(conninfo, sql));
}

std::string QueryTextAt(const std::string& conninfo, const std::string& sql) {
  PGresult* result = RunRaw(conninfo, sql);
  std::string value;
  if (result != nullptr && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) {
    // PQgetvalue points into the result, so the text is copied before PQclear frees it.
    value = PQgetvalue(result, 0, 0);
  }
  PQclear(result);
  return value;
}

bool WaitForStatement(const std::string& conninfo, const std::string& statementPrefix,
                      std::chrono::milliseconds limit) {
  return WaitForBackend(conninfo, statementPrefix, limit) != 0;
}

int WaitForBackend(const std::string& conninfo, const std::string& statementPrefix,
                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Raw raw(conninfo);
  if (PQstatus(raw.conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect with '" << conninfo << "': " << PQerrorMessage(raw.conn);
    return 0;
  }
  const char* sql =
      "SELECT pid FROM pg_stat_activity WHERE application_name = 'qvcfs' AND "
      "state = 'active' AND starts_with(query, $1) LIMIT 1";
  const char* values[] = {statementPrefix.c_str()};
  while (std::chrono::steady_clock::now() < deadline) {
    PGresult* result = PQexecParams(raw.conn, sql, 1, nullptr, values, nullptr, nullptr, 0);
    const int pid = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                        ? static_cast<int>(std::strtol(PQgetvalue(result, 0, 0), nullptr, 10))
                        : 0;
    PQclear(result);
    if (pid != 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int FreeTcpPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (socket >= 0) ::close(socket);
  if (port == 0) ADD_FAILURE() << "no free port on 127.0.0.1";
  return port;
}

StoppedProcess::StoppedProcess(int pid) : pid_(pid) {
  if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) {
    ADD_FAILURE() << "cannot stop process " << pid_;
    pid_ = 0;
  }
}

StoppedProcess::~StoppedProcess() { Continue(); }

void StoppedProcess::Continue() {
  if (pid_ != 0) ::kill(pid_, SIGCONT);
  pid_ = 0;
}

OwnServer::OwnServer(int port) : OwnServer(port, {"durable"}) {}

OwnServer::OwnServer(OverTcp, int port) : OwnServer(port, {"tcp"}) {}

OwnServer::OwnServer(const OwnServer& primary, int port)
    : OwnServer(port, {"standby", primary.dir_}) {}

OwnServer::OwnServer(int port, const std::vector<std::string>& setup) : port_(port) {
  const std::string base = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::string folder = base + "/qv-pgf.XXXXXX";
  // mkdtemp writes the generated name over the X's, hence the writable buffer. dir_ is set only
  // after it succeeds: an empty dir_ tells the destructor that there is nothing to stop.
  if (mkdtemp(folder.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a folder like " << folder;
    return;
  }
  dir_ = folder;
  // Registered before the server exists, so that the cleanup fixture stops it even when this
  // process dies while starting it.
  const std::string registry = Environment("QV_TEST_PG_SCRATCH_REGISTRY");
  if (!registry.empty()) {
    registryEntry_ = registry + "/" + dir_.substr(dir_.rfind('/') + 1);
    // The temporary stream closes at the end of this statement, so the entry is written out before
    // the script runs. A folder /tmp/qv-pgf.a1B2c3 gets an entry named qv-pgf.a1B2c3.
    std::ofstream(registryEntry_) << dir_ << "\n";
  }
  std::vector<std::string> args = setup;
  // The script wants its words in a fixed order: "durable", own folder, port; or "standby", the
  // primary's folder, own folder, port. So the own folder goes last for a standby and second
  // otherwise, before the port is added.
  if (args[0] == "standby") {
    args.push_back(dir_);
  } else {
    args.insert(args.begin() + 1, dir_);
  }
  args.push_back(std::to_string(port));
  Script(args);
  std::ifstream in(dir_ + "/conninfo");
  std::getline(in, conninfo_);
  if (conninfo_.empty()) ADD_FAILURE() << "pg-server wrote no connection text into " << dir_;
  socketFolder_ = ConninfoValue(conninfo_, "host");
}

OwnServer::~OwnServer() {
  if (dir_.empty()) return;
  // The entry goes after the stop, so that a process dying in between still leaves it for the
  // cleanup.
  Script({"stop", dir_});
  if (!registryEntry_.empty()) std::remove(registryEntry_.c_str());
}

// These calls return once the script has exited. None of them reads the connection text again, so
// Conninfo() stays what the constructor found.
void OwnServer::Halt(const std::string& mode) { Script({"halt", dir_, mode}); }
void OwnServer::Resume() { Script({"resume", dir_}); }
void OwnServer::Kill() { Script({"kill", dir_}); }
void OwnServer::Freeze() { Script({"freeze", dir_}); }
void OwnServer::Thaw() { Script({"thaw", dir_}); }
void OwnServer::Promote() { Script({"promote", dir_}); }

void OwnServer::Script(const std::vector<std::string>& args) const {
  std::vector<std::string> words = {Environment("QV_TEST_PG_SERVER_SCRIPT")};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into the strings of `words`, which must therefore stay unchanged until the spawn.
  // The null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes a path and does not search PATH; it returns its error instead of setting
  // errno.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot run " << words[0];
    return;
  }
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still be 0, which reads as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& word : words) line += word + " ";
    ADD_FAILURE() << "failed: " << line;
  }
}

HRESULT Exchange(IHostWorkspace* workspace, const OLECHAR* command, const HostText& request,
                 HostText* response, std::string* description) {
  ComPtr<IHostCommand> spCall;
  HRESULT hr = workspace->CreateCommand(spCall.Receive());
  if (SUCCEEDED(hr)) {
    Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
    Bstr name = Bstr::Copy(command);
    spCall->SetServiceName(service.Get());
    spCall->SetCommandName(name.Get());
    hr = spCall->SetRequestText(request.c_str());
    if (SUCCEEDED(hr)) hr = spCall->Execute(0);
  }
  if (FAILED(hr)) {
    if (description == nullptr) return hr;
    ComPtr<IErrorInfo> spInfo;
    Bstr text;
    // GetErrorInfo answers S_FALSE, a success code, when the thread holds no error information, so
    // the test is for S_OK itself. The description is then empty.
    if (GetErrorInfo(0, spInfo.Receive()) == S_OK) spInfo->GetDescription(text.Receive());
    *description = Narrow(text.Get() != nullptr ? text.Get() : OLESTR(""));
    return hr;
  }
  BSTR text = nullptr;
  hr = spCall->GetResponseText(&text);
  // The length comes from the BSTR, not from a terminator, so a zero character inside the response
  // does not cut it short.
  if (SUCCEEDED(hr)) *response = HostText(text, SysStringLen(text));
  SysFreeString(text);
  return hr;
}

TestDatabase::TestDatabase() {
  std::random_device random;
  // Gives names like t_4711_1_52034: the process id keeps parallel test processes apart, the
  // counter the databases of one process, and the random part a later process that gets the same
  // id. Lower-case letters, digits and underscores need no quoting in SQL.
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(++g_databases) + "_" +
          std::to_string(random() % 100000);
  ServerSql("CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase() {
  ServerSql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  // A workspace's group roles belong to the server, not to the database.
  std::string roles = name_ + "_readers, " + name_ + "_members, " + name_ + "_admins";
  for (const std::string& person : people_) roles += ", " + person;
  ServerSql("SET client_min_messages = warning; DROP ROLE IF EXISTS " + roles);
}

std::string TestDatabase::Conninfo() const { return ServerConninfo() + " dbname=" + name_; }

std::string TestDatabase::ConninfoAs(const std::string& role) const {
  // A keyword given twice takes its last value.
  return Conninfo() + " user=" + role;
}

std::string TestDatabase::TcpConninfoAs(const std::string& role) const {
  const char* file = std::getenv("QV_TEST_PG_CONNINFO_FILE");
  std::string folder = file != nullptr ? file : "";
  folder = folder.substr(0, folder.rfind('/') + 1);
  std::ifstream in(folder + "tcp-port");
  std::string port;
  std::getline(in, port);
  if (port.empty()) ADD_FAILURE() << "no TCP port in " << folder << "tcp-port";
  return "host=127.0.0.1 port=" + port + " user=" + role + " dbname=" + name_ +
         " sslmode=disable";
}

std::string TestDatabase::MakePerson(const std::string& suffix) {
  const std::string person = name_ + "_" + suffix;
  ServerSql("CREATE ROLE " + person + " LOGIN");
  people_.push_back(person);
  return person;
}

void TestDatabase::SetUpTeam(const std::vector<std::string>& members,
                             const std::vector<std::string>& admins,
                             const std::vector<std::string>& readers) const {
  std::string sql = "SELECT qv.set_up_team();";
  auto grant = [&](const std::vector<std::string>& roles, const char* kind) {
    for (const std::string& role : roles) {
      sql += "SELECT qv.grant_right('" + role + "', '" + kind + "');";
    }
  };
  grant(members, "member");
  grant(admins, "admin");
  grant(readers, "reader");
  Sql(sql);
}

void TestDatabase::Sql(const std::string& sql) const { PQclear(RunRaw(Conninfo(), sql)); }

int64_t TestDatabase::QueryInt(const std::string& sql) const {
  PGresult* result = RunRaw(Conninfo(), sql);
  int64_t value = 0;
  if (result != nullptr && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0)) {
    value = std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
  }
  PQclear(result);
  return value;
}

// Only a HostFailure is caught; another exception passes on to the test framework.
HostFailure CatchRefusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const HostFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "the action was not refused";
  // S_OK differs from the error codes that callers expect, so their own checks fail as well.
  return HostFailure(S_OK, HostText());
}

HostText Base64(const std::vector<uint8_t>& bytes) {
  HostText text;
  hostcore::AppendBase64(bytes.data(), bytes.size(), &text);
  return text;
}

HostText ChecksumText(const std::vector<uint8_t>& bytes) {
  return hostcore::SignedDecimal(
      static_cast<int32_t>(wire::ComputeChecksum(bytes.data(), bytes.size())));
}

std::string Narrow(const HostText& text) {
  std::string narrow;
  // Each code unit from 0x80 up becomes one '?', so texts that differ only in such characters look
  // alike afterwards.
  for (OLECHAR c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

std::string Describe(const HostFailure& failure) {
  std::string text;
  for (const auto& record : failure.Records()) {
    text += Narrow(record.source) + ": " + Narrow(record.description) + "\n";
  }
  return text;
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  // The C++ standard fixes this generator's sequence, and the shifts below take each word's low
  // byte first, so a seed gives the same bytes whatever the machine's byte order.
  std::mt19937_64 generator(seed);
  std::vector<uint8_t> bytes(size);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = generator();
    for (int k = 0; k < 8; ++k) bytes[i + static_cast<size_t>(k)] = static_cast<uint8_t>(word >> (8 * k));
  }
  // Each byte left over takes a word of its own: 13 bytes use one word for the first eight and
  // five more for the rest.
  for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(generator());
  return bytes;
}

}  // namespace qv::team::testing
