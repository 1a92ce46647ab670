// The team host against the reference host: AddFile, CheckoutFile into an empty checkout tree,
// CheckinFile of a copy with a few bytes changed and GetFile into an empty tree, through the
// component, of one large embedded file, on the SQLite host and on the team host over a
// throwaway PostgreSQL server that the bench starts itself. Each pair also measures PostgreSQL's
// own durable store of the same bytes (MeasureFloor), which every store of the team host is
// held against; reading back is held against the reference host. The component is handed each
// host's workspace through a wrapper that times the host's own calls (TimedWorkspace), so that
// each operation is also split into the host's share and the component's, and the hosts' shares
// are held against the same marks.
//
// The server is the tests' fixture server (hosts/teamworkspace/tests/pg-server) with fsync,
// synchronous commit and full-page writes switched back on, so that a commit is as durable as
// the reference host's (SQLite's rollback journal with synchronous=FULL syncs at every commit).
// Each file size gets a database of its own, and its workspace one connection, whose server
// process (backend) serves every command of that size: the backend's peak resident memory
// (VmHWM) shows whether the server holds whole files.
//
// The hosts run in alternating pairs (reference first in even pairs, team first in odd ones), a
// pair doing the four operations once on each; a figure is the median over the pairs, the ratio
// team / reference of the medians, and the spread the lowest and highest ratio of one pair. The
// file a pair added is removed afterwards (untimed), and both databases vacuumed, so the stores
// do not grow with the pairs and every add writes into fresh pages, as in a workspace that grows.
//
// Usage: team_bench [--quick] [--pairs N] [--sizes MiB,MiB,...] [--server-setting NAME=VALUE]...
// (default 5 pairs of 64 and 256 MiB; --quick: one pair of 1 MiB, to prove that every step still
// runs; --server-setting: a server parameter for the whole run, such as a tuned server's
// shared_buffers, set before the first pair). Files go under $TMPDIR (default /tmp).
#include <libpq-fe.h>
#include <sqlite3.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/module/module.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The folder of the bench's server, stopped and removed at exit whatever happens.
fs::path g_serverDir;

void StopServer() {
  if (g_serverDir.empty()) return;
  const std::string stop = std::string(QV_PG_SERVER_SCRIPT) + " stop " + g_serverDir.string() +
                           " >/dev/null";
  if (std::system(stop.c_str()) != 0) std::fprintf(stderr, "team_bench: cannot stop the server\n");
  g_serverDir.clear();
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "team_bench: %s\n", what.c_str());
  StopServer();
  std::exit(1);
}

// A connection of its own for one statement; the server's notices are not shown.
PGconn* Connect(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Die("cannot connect: " + std::string(PQerrorMessage(conn)));
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return conn;
}

// Runs SQL; a failure ends the bench.
void Sql(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = Connect(conninfo);
  PGresult* result = PQexec(conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  const std::string message = PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Die(sql + ": " + message);
}

// The first column of the first row, or "" without rows.
std::string Query(const std::string& conninfo, const std::string& sql) {
  PGconn* conn = Connect(conninfo);
  PGresult* result = PQexec(conn, sql.c_str());
  if (PQresultStatus(result) != PGRES_TUPLES_OK) Die(sql + ": " + PQerrorMessage(conn));
  std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
  PQclear(result);
  PQfinish(conn);
  return value;
}

// Settings given with --server-setting, applied after the durable ones.
std::vector<std::string> g_serverSettings;

// Starts the server and returns its connection text (no database named).
std::string StartServer(const fs::path& dir) {
  g_serverDir = dir;
  std::atexit(StopServer);
  const std::string start =
      std::string(QV_PG_SERVER_SCRIPT) + " start " + dir.string() + " >/dev/null";
  if (std::system(start.c_str()) != 0) Die("the server did not start");
  std::ifstream in(dir / "conninfo");
  std::string conninfo;
  if (!std::getline(in, conninfo)) Die("the server wrote no connection text");
  const std::string maintenance = conninfo + " dbname=postgres";
  for (const char* setting : {"fsync", "synchronous_commit", "full_page_writes"}) {
    Sql(maintenance, std::string("ALTER SYSTEM SET ") + setting + " = on");
  }
  Sql(maintenance, "SELECT pg_reload_conf()");
  // The reload is a signal: new sessions see it once the server has read the file again.
  for (int tries = 0; Query(maintenance, "SHOW fsync") != "on"; ++tries) {
    if (tries == 100) Die("the server did not take fsync = on");
    usleep(20000);
  }
  if (!g_serverSettings.empty()) {
    // Settings such as shared_buffers take effect only when the server starts again.
    for (const std::string& setting : g_serverSettings) {
      const size_t equals = setting.find('=');
      Sql(maintenance, "ALTER SYSTEM SET " + setting.substr(0, equals) + " = '" +
                           setting.substr(equals + 1) + "'");
    }
    const std::string script = std::string(QV_PG_SERVER_SCRIPT) + " ";
    if (std::system((script + "halt " + dir.string() + " fast >/dev/null").c_str()) != 0 ||
        std::system((script + "resume " + dir.string() + " >/dev/null").c_str()) != 0) {
      Die("the server did not start again with the settings given");
    }
    for (const std::string& setting : g_serverSettings) {
      const size_t equals = setting.find('=');
      std::printf("server setting %s = %s\n", setting.substr(0, equals).c_str(),
                  Query(maintenance, "SHOW " + setting.substr(0, equals)).c_str());
    }
  }
  return conninfo;
}

// The file's bytes, which do not compress.
void MakeFile(const fs::path& path, size_t bytes) {
  if (!qv::bench::WriteIncompressibleFile(path, bytes)) Die("cannot write " + path.string());
}

// Leaves the checkout tree empty.
void EmptyTree(const fs::path& data) {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(data, error)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  fs::remove_all(data);
  fs::create_directories(data);
}

// The one file in the checkout tree.
fs::path CopyInTree(const fs::path& data) {
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (entry.is_regular_file()) return entry.path();
  }
  Die("no copy in the checkout tree");
}

// The component's Main, created as an automation client creates it: through its class object.
qv::ComPtr<qv::IQVCFileSvcsMain> CreateMain() {
  qv::ComPtr<IClassFactory> spFactory;
  qv::ComPtr<qv::IQVCFileSvcsMain> spMain;
  const HRESULT hr =
      qv::GetModuleClassObject(qv::CLSID_Main, IID_IClassFactory, spFactory.ReceiveVoid());
  if (FAILED(hr) ||
      FAILED(spFactory->CreateInstance(nullptr, qv::IID_IQVCFileSvcsMain, spMain.ReceiveVoid()))) {
    Die("cannot create Main");
  }
  return spMain;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Times one call of the component; a failure ends the bench.
double Timed(const char* what, const std::function<HRESULT()>& call) {
  const auto started = Clock::now();
  const HRESULT hr = call();
  const double seconds = Seconds(started, Clock::now());
  if (FAILED(hr)) Die(std::string(what) + " failed with 0x" + std::to_string(hr));
  return seconds;
}

// The host's share of an operation: the time the component spends inside the host's own calls
// (SetRequestText, Execute, GetResponseText) of every command, summed. The rest of the operation
// is the component's: reading and encoding the local file, decoding the response and writing
// the copy, which no host can shorten. The bench hands the component a workspace that passes
// every call on to the real one and times those three.
using BenchObjectRoot = qv::ObjectRootEx<qv::ApartmentCount, qv::HoldsNoModule>;

class TimedCommand : public BenchObjectRoot, public qv::IHostCommand, public ISupportErrorInfo {
 public:
  TimedCommand(qv::ComPtr<qv::IHostCommand> inner, double* hostSeconds)
      : inner_(std::move(inner)), hostSeconds_(hostSeconds) {}

  static const qv::InterfaceMapEntry<TimedCommand>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<TimedCommand> kMap[] = {
        {&qv::IID_IHostCommand, &qv::InterfaceOf<TimedCommand, qv::IHostCommand>},
        {&IID_IDispatch, &qv::InterfaceOf<TimedCommand, qv::IHostCommand>},
        {&IID_ISupportErrorInfo, &qv::InterfaceOf<TimedCommand, ISupportErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    return inner_->GetTypeInfoCount(pctinfo);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** ppTInfo) override {
    return inner_->GetTypeInfo(i, lcid, ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override {
    return inner_->GetIDsOfNames(riid, names, cNames, lcid, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* arg) override {
    return inner_->Invoke(id, riid, lcid, flags, params, result, excep, arg);
  }
  HRESULT STDMETHODCALLTYPE SetServiceName(BSTR bstrServiceName) override {
    return inner_->SetServiceName(bstrServiceName);
  }
  HRESULT STDMETHODCALLTYPE SetCommandName(BSTR bstrCommandName) override {
    return inner_->SetCommandName(bstrCommandName);
  }
  HRESULT STDMETHODCALLTYPE GetCommandName(BSTR* pbstrCommandName) override {
    return inner_->GetCommandName(pbstrCommandName);
  }
  HRESULT STDMETHODCALLTYPE SetRequestText(const OLECHAR* pszRequestText) override {
    return Time([&] { return inner_->SetRequestText(pszRequestText); });
  }
  HRESULT STDMETHODCALLTYPE GetResponseText(BSTR* pbstrResponseText) override {
    return Time([&] { return inner_->GetResponseText(pbstrResponseText); });
  }
  HRESULT STDMETHODCALLTYPE SetFlags(LONG lFlags) override { return inner_->SetFlags(lFlags); }
  HRESULT STDMETHODCALLTYPE Execute(LONG lReserved) override {
    return Time([&] { return inner_->Execute(lReserved); });
  }
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    qv::ComPtr<ISupportErrorInfo> spInfo;
    if (FAILED(inner_->QueryInterface(IID_ISupportErrorInfo, spInfo.ReceiveVoid()))) return S_FALSE;
    return spInfo->InterfaceSupportsErrorInfo(riid);
  }

 private:
  template <typename Call>
  HRESULT Time(Call call) {
    const auto started = Clock::now();
    const HRESULT hr = call();
    *hostSeconds_ += std::chrono::duration<double>(Clock::now() - started).count();
    return hr;
  }

  qv::ComPtr<qv::IHostCommand> inner_;
  double* hostSeconds_;
};

class TimedWorkspace : public BenchObjectRoot, public qv::IHostWorkspace {
 public:
  TimedWorkspace(qv::ComPtr<qv::IHostWorkspace> inner, double* hostSeconds)
      : inner_(std::move(inner)), hostSeconds_(hostSeconds) {}

  static const qv::InterfaceMapEntry<TimedWorkspace>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<TimedWorkspace> kMap[] = {
        {&qv::IID_IHostWorkspace, &qv::InterfaceOf<TimedWorkspace, qv::IHostWorkspace>},
        {&IID_IDispatch, &qv::InterfaceOf<TimedWorkspace, qv::IHostWorkspace>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    return inner_->GetTypeInfoCount(pctinfo);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID lcid, ITypeInfo** ppTInfo) override {
    return inner_->GetTypeInfo(i, lcid, ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                                          DISPID* rgDispId) override {
    return inner_->GetIDsOfNames(riid, names, cNames, lcid, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                                   UINT* arg) override {
    return inner_->Invoke(id, riid, lcid, flags, params, result, excep, arg);
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* pbstrName) override {
    return inner_->GetDisplayName(pbstrName);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentUser(BSTR* pbstrUser) override {
    return inner_->GetCurrentUser(pbstrUser);
  }
  HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* pbstrIdentifier) override {
    return inner_->GetIdentifier(pbstrIdentifier);
  }
  HRESULT STDMETHODCALLTYPE CreateCommand(qv::IHostCommand** ppCommand) override {
    if (ppCommand == nullptr) return E_POINTER;
    *ppCommand = nullptr;
    qv::ComPtr<qv::IHostCommand> spInner;
    const HRESULT hr = inner_->CreateCommand(spInner.Receive());
    if (FAILED(hr)) return hr;
    auto* command = new qv::ComObject<TimedCommand>(std::move(spInner), hostSeconds_);
    return command->QueryInterface(qv::IID_IHostCommand, reinterpret_cast<void**>(ppCommand));
  }

 private:
  qv::ComPtr<qv::IHostWorkspace> inner_;
  double* hostSeconds_;
};

enum Operation { kAdd, kCheckout, kCheckin, kGet, kOperations };
const char* const kOperationNames[kOperations] = {"AddFile", "CheckoutFile", "CheckinFile",
                                                  "GetFile"};

// What the team host's server did for one operation, read outside the timed call: the CPU time
// of the workspace's backend, the WAL it wrote and the table pages that backends had to write out
// themselves to free a buffer (pages an earlier command left dirty: a read sets hint bits on
// the rows it visits). Together with the operation's time they split it into the server's work
// and the client's.
struct ServerProbe {
  std::string maintenance;  // a connection text for the probe's own queries
  std::string backend;      // the workspace connection's server process
};

struct ServerWork {
  double cpuSeconds = 0;
  double walMiB = 0;
  double backendWritesMiB = 0;
  double clientCpuSeconds = 0;  // this process's, every thread: the component and the host
};

// The CPU time (user + system) a process has used so far, in seconds.
double CpuSeconds(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtol(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The server's WAL insert position in bytes.
double WalBytes(const ServerProbe& probe) {
  return std::strtod(
      Query(probe.maintenance, "SELECT pg_current_wal_lsn() - '0/0'::pg_lsn").c_str(), nullptr);
}

// The table pages written by backends (not the background writer or the checkpointer) so far, in
// bytes.
double BackendWriteBytes(const ServerProbe& probe) {
  return std::strtod(Query(probe.maintenance,
                           "SELECT buffers_backend * current_setting('block_size')::bigint "
                           "FROM pg_stat_bgwriter")
                         .c_str(),
                     nullptr);
}

// Times one call of the component and, with a probe, records the server's work for it.
double TimedWithServer(const char* what, const std::function<HRESULT()>& call,
                       const ServerProbe* probe, ServerWork* work) {
  if (probe == nullptr) return Timed(what, call);
  const double cpu = CpuSeconds(probe->backend);
  const double wal = WalBytes(*probe);
  const double written = BackendWriteBytes(*probe);
  const double client = CpuSeconds("self");
  const double seconds = Timed(what, call);
  work->clientCpuSeconds = CpuSeconds("self") - client;
  work->cpuSeconds = CpuSeconds(probe->backend) - cpu;
  work->walMiB = (WalBytes(*probe) - wal) / (1 << 20);
  work->backendWritesMiB = (BackendWriteBytes(*probe) - written) / (1 << 20);
  return seconds;
}

// One pair's four operations on one host; the file it added is removed afterwards.
void RunOperations(qv::hostcore::HostWorkspace& workspace, const fs::path& source,
                   const fs::path& data, size_t bytes, double seconds[kOperations],
                   double hostShare[kOperations], const ServerProbe* probe,
                   ServerWork work[kOperations]) {
  double hostSeconds = 0;
  qv::ComPtr<qv::IHostWorkspace> spHost;
  qv::ComPtr<IDispatch> spWsp;
  if (FAILED(workspace.Dispatch()->QueryInterface(qv::IID_IHostWorkspace, spHost.ReceiveVoid())) ||
      FAILED((new qv::ComObject<TimedWorkspace>(std::move(spHost), &hostSeconds))
                 ->QueryInterface(IID_IDispatch, spWsp.ReceiveVoid()))) {
    Die("cannot wrap the workspace");
  }
  // Each operation's host share is what the timed workspace adds up while it runs.
  auto share = [&](Operation op, double operationSeconds) {
    hostShare[op] = hostSeconds;
    hostSeconds = 0;
    return operationSeconds;
  };
  EmptyTree(data);
  LONG oid = 0;
  const std::u16string path = source.u16string();
  qv::Bstr bstrPath = qv::Bstr::Copy(path.c_str());
  seconds[kAdd] = share(
      kAdd, TimedWithServer(
                "AddFile",
                [&] { return CreateMain()->AddFile(bstrPath.Get(), VARIANT_FALSE, spWsp.Get(), &oid); },
                probe, &work[kAdd]));
  EmptyTree(data);
  seconds[kCheckout] = share(kCheckout, TimedWithServer(
                                             "CheckoutFile",
                                             [&] {
                                               BSTR bstrCopy = nullptr;
                                               const HRESULT hr = CreateMain()->CheckoutFile(
                                                   oid, spWsp.Get(), &bstrCopy);
                                               qv::Bstr owned(bstrCopy);
                                               return hr;
                                             },
                                             probe, &work[kCheckout]));
  {
    std::fstream copy(CopyInTree(data), std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(static_cast<std::streamoff>(bytes / 2));
    copy.put('!');
    if (!copy) Die("cannot change the checked-out copy");
  }
  seconds[kCheckin] = share(
      kCheckin, TimedWithServer(
                    "CheckinFile", [&] { return CreateMain()->CheckinFile(oid, spWsp.Get()); },
                    probe, &work[kCheckin]));
  EmptyTree(data);
  seconds[kGet] = share(
      kGet, TimedWithServer(
                "GetFile",
                [&] { return CreateMain()->GetFile(oid, VARIANT_FALSE, nullptr, spWsp.Get()); },
                probe, &work[kGet]));
  EmptyTree(data);
  workspace.RemoveFile(oid);
}

// Gives the reference database's free pages back to the file system: an add into pages a removed
// file left would have to journal their old contents first, a cost that a workspace which only
// grows never pays.
void VacuumReference(const fs::path& database) {
  sqlite3* db = nullptr;
  const bool done = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                        SQLITE_OK &&
                    sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close_v2(db);
  if (!done) Die("cannot vacuum " + database.string());
}

// PostgreSQL's own durable store of the same bytes, the floor of any client of the server: the
// best of two ways, each one transaction into a table of 1 MiB rows kept out of line and
// uncompressed as the team store's chunks are, committed with fsync on.
//   insert: the server copies one 1 MiB row (stored beforehand) into every row, so nothing
//           crosses the connection;
//   copy:   COPY ... FROM STDIN (FORMAT binary) of the file's own bytes from this process.
// The table is emptied (untimed) after each.
struct FloorSeconds {
  double insert = 0;
  double copy = 0;
  // The CPU time of the floor's backend for each way, against the team backend's for a store.
  double insertCpu = 0;
  double copyCpu = 0;
  double Best() const { return std::min(insert, copy); }
};

void PrepareFloor(const std::string& conninfo, const fs::path& source) {
  Sql(conninfo, "DROP TABLE IF EXISTS qv_floor, qv_floor_piece");
  Sql(conninfo, "CREATE TABLE qv_floor (seq integer PRIMARY KEY, data bytea NOT NULL)");
  Sql(conninfo, "ALTER TABLE qv_floor ALTER COLUMN data SET STORAGE EXTERNAL");
  Sql(conninfo, "CREATE TABLE qv_floor_piece (data bytea NOT NULL)");
  Sql(conninfo, "ALTER TABLE qv_floor_piece ALTER COLUMN data SET STORAGE EXTERNAL");
  // The first MiB of the file, which does not compress, as the one row the insert copies.
  std::ifstream in(source, std::ios::binary);
  std::vector<char> piece(1 << 20);
  in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
  PGconn* conn = Connect(conninfo);
  const char* values[1] = {piece.data()};
  const int lengths[1] = {static_cast<int>(in.gcount())};
  const int formats[1] = {1};
  PGresult* result = PQexecParams(conn, "INSERT INTO qv_floor_piece VALUES ($1)", 1, nullptr,
                                  values, lengths, formats, 0);
  const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  const std::string message = PQerrorMessage(conn);
  PQfinish(conn);
  if (!done) Die("cannot store the floor's piece: " + message);
}

// COPY's binary form: a header, then per row a field count and each field's length and bytes,
// all integers big-endian; a trailer of -1.
void AppendBigEndian(std::string* out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xff));
  }
}

// The team host's loader offers only the calls the host makes; COPY's two come from libpq itself.
struct CopyCalls {
  int (*putCopyData)(PGconn*, const char*, int) = nullptr;
  int (*putCopyEnd)(PGconn*, const char*) = nullptr;
};

const CopyCalls& Copy() {
  static const CopyCalls calls = [] {
    CopyCalls found;
    void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) Die(std::string("cannot load libpq.so.5 for COPY: ") + dlerror());
    found.putCopyData =
        reinterpret_cast<int (*)(PGconn*, const char*, int)>(dlsym(library, "PQputCopyData"));
    found.putCopyEnd =
        reinterpret_cast<int (*)(PGconn*, const char*)>(dlsym(library, "PQputCopyEnd"));
    if (found.putCopyData == nullptr || found.putCopyEnd == nullptr) Die("libpq has no COPY calls");
    return found;
  }();
  return calls;
}

double CopyFloor(PGconn* conn, const fs::path& source) {
  const auto started = Clock::now();
  PGresult* result = PQexec(conn, "COPY qv_floor (seq, data) FROM STDIN (FORMAT binary)");
  if (PQresultStatus(result) != PGRES_COPY_IN) Die("COPY: " + std::string(PQerrorMessage(conn)));
  PQclear(result);
  std::string header("PGCOPY\n\377\r\n\0", 11);
  AppendBigEndian(&header, 0, 4);  // flags
  AppendBigEndian(&header, 0, 4);  // header extension length
  if (Copy().putCopyData(conn, header.data(), static_cast<int>(header.size())) != 1) Die("COPY header");
  std::ifstream in(source, std::ios::binary);
  std::vector<char> piece(1 << 20);
  for (uint32_t seq = 0;; ++seq) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string row;
    AppendBigEndian(&row, 2, 2);
    AppendBigEndian(&row, 4, 4);
    AppendBigEndian(&row, seq, 4);
    AppendBigEndian(&row, static_cast<uint32_t>(got), 4);
    if (Copy().putCopyData(conn, row.data(), static_cast<int>(row.size())) != 1 ||
        Copy().putCopyData(conn, piece.data(), static_cast<int>(got)) != 1) {
      Die("COPY row: " + std::string(PQerrorMessage(conn)));
    }
  }
  const char trailer[2] = {'\377', '\377'};
  if (Copy().putCopyData(conn, trailer, 2) != 1 || Copy().putCopyEnd(conn, nullptr) != 1) Die("COPY end");
  bool failed = false;
  while ((result = PQgetResult(conn)) != nullptr) {
    failed = failed || PQresultStatus(result) != PGRES_COMMAND_OK;
    PQclear(result);
  }
  if (failed) Die("COPY: " + std::string(PQerrorMessage(conn)));
  return Seconds(started, Clock::now());
}

FloorSeconds MeasureFloor(const std::string& conninfo, const fs::path& source, size_t mib) {
  FloorSeconds floor;
  PGconn* conn = Connect(conninfo);
  auto exec = [&](const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!done) Die(sql + ": " + PQerrorMessage(conn));
  };
  const std::string backend = std::to_string(PQbackendPID(conn));
  double cpu = CpuSeconds(backend);
  const auto started = Clock::now();
  exec("INSERT INTO qv_floor SELECT g, p.data FROM generate_series(0, " +
       std::to_string(mib - 1) + ") g, qv_floor_piece p");
  floor.insert = Seconds(started, Clock::now());
  floor.insertCpu = CpuSeconds(backend) - cpu;
  exec("TRUNCATE qv_floor");
  cpu = CpuSeconds(backend);
  floor.copy = CopyFloor(conn, source);
  floor.copyCpu = CpuSeconds(backend) - cpu;
  exec("TRUNCATE qv_floor");
  PQfinish(conn);
  return floor;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak resident size of a process in KiB (VmHWM), or -1 when it cannot be read.
long PeakKiB(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void RunSize(const std::string& conninfo, const fs::path& root, size_t mib, int pairs) {
  const size_t bytes = mib << 20;
  const fs::path source = root / "src" / "big.bin";
  const fs::path data = root / "data";
  fs::create_directories(source.parent_path());
  MakeFile(source, bytes);

  const std::string database = "qv_bench_" + std::to_string(mib);
  const std::string maintenance = conninfo + " dbname=postgres";
  Sql(maintenance, "DROP DATABASE IF EXISTS " + database);
  Sql(maintenance, "CREATE DATABASE " + database);
  const std::string teamConninfo = conninfo + " dbname=" + database;
  qv::ComPtr<qv::team::TeamWorkspace> team = qv::team::TeamWorkspace::Open(teamConninfo, true);
  const fs::path referencePath = root / ("reference-" + std::to_string(mib) + ".db");
  qv::ComPtr<qv::sample::SampleWorkspace> reference = qv::sample::SampleWorkspace::Open(
      referencePath.u16string(), qv::sample::OpenMode::kCreateIfMissing);
  const std::string backend = Query(
      maintenance, "SELECT pid FROM pg_stat_activity WHERE datname = '" + database + "'");
  if (backend.empty()) Die("the team workspace has no server process");

  const ServerProbe probe{maintenance, backend};
  PrepareFloor(teamConninfo, source);
  std::vector<double> floorInsert, floorCopy, floorBest, floorInsertCpu, floorCopyCpu;
  std::vector<double> seconds[2][kOperations];
  std::vector<double> hostSeconds[2][kOperations];
  std::vector<double> serverCpu[kOperations];
  std::vector<double> serverWal[kOperations];
  std::vector<double> backendWrites[kOperations];
  std::vector<double> clientCpu[kOperations];
  for (int pair = 0; pair < pairs; ++pair) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool teamTurn = (pair + turn) % 2 == 1;
      double figures[kOperations];
      double hostShare[kOperations];
      ServerWork work[kOperations];
      qv::hostcore::HostWorkspace* host = teamTurn
                                            ? static_cast<qv::hostcore::HostWorkspace*>(team.Get())
                                            : reference.Get();
      RunOperations(*host, source, data, bytes, figures, hostShare, teamTurn ? &probe : nullptr,
                    work);
      for (int op = 0; op < kOperations; ++op) {
        seconds[teamTurn][op].push_back(figures[op]);
        hostSeconds[teamTurn][op].push_back(hostShare[op]);
        if (teamTurn) {
          serverCpu[op].push_back(work[op].cpuSeconds);
          serverWal[op].push_back(work[op].walMiB);
          backendWrites[op].push_back(work[op].backendWritesMiB);
          clientCpu[op].push_back(work[op].clientCpuSeconds);
        }
      }
    }
    const FloorSeconds floor = MeasureFloor(teamConninfo, source, mib);
    floorInsert.push_back(floor.insert);
    floorCopy.push_back(floor.copy);
    floorInsertCpu.push_back(floor.insertCpu);
    floorCopyCpu.push_back(floor.copyCpu);
    floorBest.push_back(floor.Best());
    Sql(teamConninfo, "VACUUM");
    VacuumReference(referencePath);
  }

  std::printf("\n%zu MiB, %d pair%s (medians; ratio = team / reference; spread = lowest-highest "
              "pair)\n",
              mib, pairs, pairs == 1 ? "" : "s");
  std::printf("| operation | reference s | team s | ratio | spread | goal |\n");
  std::printf("|---|---:|---:|---:|---|---:|\n");
  for (int op = 0; op < kOperations; ++op) {
    double low = 1e9, high = 0;
    for (int pair = 0; pair < pairs; ++pair) {
      const double ratio = seconds[1][op][pair] / seconds[0][op][pair];
      low = std::min(low, ratio);
      high = std::max(high, ratio);
    }
    const double reference = Median(seconds[0][op]);
    const double teamSeconds = Median(seconds[1][op]);
    // Storing is judged against PostgreSQL's own floor (the next table), not this host.
    const bool stores = op == kAdd || op == kCheckin;
    std::printf("| %s | %.3f | %.3f | %.2fx | %.2f-%.2f | %s |\n", kOperationNames[op],
                reference, teamSeconds, teamSeconds / reference, low, high,
                stores ? "see the floor" : "<= 1.2x");
  }
  std::printf("\nPostgreSQL's own durable store of the same %zu MiB in the same run (medians): "
              "server-side INSERT %.3f s (server CPU %.3f s), COPY from this process %.3f s "
              "(server CPU %.3f s); floor = the better of the two in each pair, median %.3f s\n",
              mib, Median(floorInsert), Median(floorInsertCpu), Median(floorCopy),
              Median(floorCopyCpu), Median(floorBest));
  std::printf("| operation | team s | floor s | ratio to floor | spread | goal |\n"
              "|---|---:|---:|---:|---|---|\n");
  for (int op = 0; op < kOperations; ++op) {
    double low = 1e9, high = 0;
    for (int pair = 0; pair < pairs; ++pair) {
      const double ratio = seconds[1][op][pair] / floorBest[pair];
      low = std::min(low, ratio);
      high = std::max(high, ratio);
    }
    const double ratio = Median(seconds[1][op]) / Median(floorBest);
    // Storing is held against the floor; reading back against the reference host.
    const bool stores = op == kAdd || op == kCheckin;
    const double goal = stores ? 1.3 : 1.2;
    const double judged = stores ? ratio : Median(seconds[1][op]) / Median(seconds[0][op]);
    std::printf("| %s | %.3f | %.3f | %.2fx | %.2f-%.2f | %s <= %.1fx: %s |\n",
                kOperationNames[op], Median(seconds[1][op]), Median(floorBest), ratio, low, high,
                stores ? "floor" : "reference", goal, judged <= goal ? "met" : "MISSED");
  }
  // The same judgement on the hosts' own shares: what the component does around the host's calls
  // is the same for both hosts and counts against neither.
  std::printf("\nthe hosts' own share (the time inside the host's calls; medians; the rest of an "
              "operation is the component's own work, the same on both hosts)\n");
  std::printf("| operation | reference host s | component s | team host s | component s | "
              "team host / reference host | team host / floor | spread | goal |\n"
              "|---|---:|---:|---:|---:|---:|---:|---|---|\n");
  for (int op = 0; op < kOperations; ++op) {
    const bool stores = op == kAdd || op == kCheckin;
    double low = 1e9, high = 0;
    std::vector<double> component[2];
    for (int pair = 0; pair < pairs; ++pair) {
      const double judged = hostSeconds[1][op][pair] /
                            (stores ? floorBest[pair] : hostSeconds[0][op][pair]);
      low = std::min(low, judged);
      high = std::max(high, judged);
      for (int team = 0; team < 2; ++team) {
        component[team].push_back(seconds[team][op][pair] - hostSeconds[team][op][pair]);
      }
    }
    const double reference = Median(hostSeconds[0][op]);
    const double teamHost = Median(hostSeconds[1][op]);
    const double toReference = teamHost / reference;
    const double toFloor = teamHost / Median(floorBest);
    const double goal = stores ? 1.3 : 1.2;
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2fx | %.2fx | %.2f-%.2f | %s <= %.1fx: %s |\n",
                kOperationNames[op], reference, Median(component[0]), teamHost,
                Median(component[1]), toReference, toFloor, low, high,
                stores ? "floor" : "reference host", goal,
                (stores ? toFloor : toReference) <= goal ? "met" : "MISSED");
  }
  std::printf("\nthe team host per operation (medians; the CPU time of this process, which runs the "
              "component and the host, and of the server's backend, the WAL it wrote, and the "
              "table pages backends wrote out themselves to free buffers)\n");
  std::printf("| operation | team s | client CPU s | server CPU s | WAL MiB | backend writes MiB |\n"
              "|---|---:|---:|---:|---:|---:|\n");
  for (int op = 0; op < kOperations; ++op) {
    std::printf("| %s | %.3f | %.3f | %.3f | %.1f | %.1f |\n", kOperationNames[op],
                Median(seconds[1][op]), Median(clientCpu[op]), Median(serverCpu[op]),
                Median(serverWal[op]), Median(backendWrites[op]));
  }
  const long peak = PeakKiB(backend);
  std::printf("team server process (backend %s) peak resident memory: %.1f MiB = %.3f B/B\n",
              backend.c_str(), peak / 1024.0, peak * 1024.0 / static_cast<double>(bytes));
  std::fflush(stdout);
  team.Reset();
  reference.Reset();
  fs::remove(source);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {64, 256};
  int pairs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      sizes = {1};
      pairs = 1;
    } else if (arg == "--server-setting" && i + 1 < argc) {
      // NAME=VALUE, a server parameter for the whole run (letters, digits and _ in the name).
      const std::string setting = argv[++i];
      const size_t equals = setting.find('=');
      const bool named =
          equals != std::string::npos && equals > 0 &&
          setting.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == equals &&
          setting.find('\'', equals) == std::string::npos;
      if (!named) Die("--server-setting takes NAME=VALUE, for example shared_buffers=1GB");
      g_serverSettings.push_back(setting);
    } else if (arg == "--pairs" && i + 1 < argc) {
      pairs = std::atoi(argv[++i]);
    } else if (arg == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        sizes.push_back(std::strtoul(item.c_str(), nullptr, 10));
        if (sizes.back() == 0) pairs = 0;
      }
    } else {
      pairs = 0;
    }
  }
  if (pairs <= 0 || sizes.empty()) {
    Die("usage: team_bench [--quick] [--pairs N] [--sizes MiB,MiB,...] "
        "[--server-setting NAME=VALUE]...");
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp != nullptr ? tmp : "/tmp") / "qv-team-bench.XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a folder under " + pattern);
  const fs::path root = pattern;
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  const std::string conninfo = StartServer(root / "pg");
  std::printf("team host on PostgreSQL %s with fsync = on, against the reference host on SQLite\n",
              Query(conninfo + " dbname=postgres", "SHOW server_version").c_str());
  try {
    for (size_t mib : sizes) RunSize(conninfo, root, mib, pairs);
  } catch (const qv::hostcore::HostFailure& failure) {
    Die("a host refused: " + std::to_string(failure.Result()));
  }
  StopServer();
  std::error_code error;
  EmptyTree(root / "data");
  fs::remove_all(root, error);
  return 0;
}
