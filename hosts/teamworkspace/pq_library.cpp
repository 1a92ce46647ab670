// libpq, loaded when a team workspace is first opened rather than when the program starts.
//
// libpq brings some twenty libraries of its own (TLS, Kerberos, LDAP, SASL): loading and binding
// them took about 7 ms at the start of every process, while most runs of the client and most
// hosts of the component never reach a server. So nothing links libpq itself; this file defines
// the libpq functions the team host calls (with the prototypes of libpq-fe.h, so the compiler
// checks every one), each forwarding to the function of the library opened on first use.
#include <libpq-fe.h>

#include <mutex>
#include <string>

#include "hosts/core/host_failure.h"
#include "hosts/core/host_text.h"
#include "hosts/teamworkspace/pq_loader.h"

// The one list of libpq functions, expanded once to declare the pointers of PqLibrary and once to
// fill them. A name added here also needs a forwarder in the extern "C" block below, or calls to
// it do not link; a forwarder without an entry here does not compile, as PqLibrary has no such
// member. Each entry is also a requirement: a library that lacks even one of them is refused as a
// whole, whether or not that function is ever called.
#define QV_PQ_FUNCTIONS(X)                                                                   \
  X(PQbackendPID)                                                                            \
  X(PQclear)                                                                                 \
  X(PQcmdStatus)                                                                             \
  X(PQconndefaults)                                                                          \
  X(PQconnectdb)                                                                             \
  X(PQconnectdbParams)                                                                       \
  X(PQconnectionNeedsPassword)                                                               \
  X(PQconnectionUsedPassword)                                                                \
  X(PQconnectStartParams)                                                                    \
  X(PQconninfo)                                                                              \
  X(PQconninfoFree)                                                                          \
  X(PQconninfoParse)                                                                         \
  X(PQconsumeInput)                                                                          \
  X(PQdb)                                                                                    \
  X(PQenterPipelineMode)                                                                     \
  X(PQerrorMessage)                                                                          \
  X(PQexec)                                                                                  \
  X(PQexecParams)                                                                            \
  X(PQexecPrepared)                                                                          \
  X(PQexitPipelineMode)                                                                      \
  X(PQfinish)                                                                                \
  X(PQflush)                                                                                 \
  X(PQfreemem)                                                                               \
  X(PQgetisnull)                                                                             \
  X(PQgetlength)                                                                             \
  X(PQgetResult)                                                                             \
  X(PQgetvalue)                                                                              \
  X(PQhost)                                                                                  \
  X(PQisBusy)                                                                                \
  X(PQntuples)                                                                               \
  X(PQparameterStatus)                                                                       \
  X(PQpipelineSync)                                                                          \
  X(PQport)                                                                                  \
  X(PQprepare)                                                                               \
  X(PQreset)                                                                                 \
  X(PQresultErrorField)                                                                      \
  X(PQresultErrorMessage)                                                                    \
  X(PQresultStatus)                                                                          \
  X(PQsendPrepare)                                                                           \
  X(PQsendQuery)                                                                             \
  X(PQsendQueryPrepared)                                                                     \
  X(PQsetErrorVerbosity)                                                                     \
  X(PQsetnonblocking)                                                                        \
  X(PQsetNoticeProcessor)                                                                    \
  X(PQsetNoticeReceiver)                                                                     \
  X(PQsetSingleRowMode)                                                                      \
  X(PQsocket)                                                                                \
  X(PQstatus)                                                                                \
  X(PQtransactionStatus)                                                                     \
  X(PQuser)

namespace qv::team {
namespace {

using hostcore::HostFailure;
using hostcore::HostText;

// The table the forwarders call through. The pointers may be used only while `loaded` is true:
// after a failed lookup the entries before the missing one are set, and the missing one and those
// after it are null.
struct PqLibrary {
// For PQfinish this yields `void (*PQfinish)(PGconn*) = nullptr`. The type is taken from the
// libpq-fe.h prototype, so it needs no second spelling here; the `::` names the global function
// rather than the member being declared.
#define QV_PQ_POINTER(name) decltype(&::name) name = nullptr;
  QV_PQ_FUNCTIONS(QV_PQ_POINTER)
#undef QV_PQ_POINTER
  bool loaded = false;
  std::string failure;  // why it could not be loaded
};

// Opens the library and looks up every listed function, stopping at the first one missing. A
// failure to open or to resolve is returned in `failure`, not raised; an exception can still come
// from building the strings, for lack of memory.
PqLibrary LoadLibraryOnce() {
  PqLibrary library;
  PqLibraryFile file = OpenPqLibraryFile();
  if (file.handle == nullptr) {
    library.failure = std::move(file.failure);
    return library;
  }
  void* handle = file.handle;
// `#name` gives the lookup its string and `library.name` the member, so PQexec is looked up as
// "PQexec" and stored in library.PQexec. The lookup goes through the handle, which finds the
// library's function and not the forwarder of the same name in this file. The `return` leaves
// LoadLibraryOnce itself, with `loaded` still false.
#define QV_PQ_RESOLVE(name)                                                                  \
  library.name = reinterpret_cast<decltype(&::name)>(PqLibraryFunction(handle, #name));     \
  if (library.name == nullptr) {                                                             \
    library.failure = std::string(PqLibraryFileName()) + " has no function " #name           \
                      " (libpq 14 or later is needed).";                                     \
    return library;                                                                          \
  }
  // With libpq 13 on Linux, for instance, the entries up to PQdb resolve and PQenterPipelineMode
  // does not, so `failure` becomes "libpq.so.5 has no function PQenterPipelineMode (libpq 14 or
  // later is needed)."
  QV_PQ_FUNCTIONS(QV_PQ_RESOLVE)
#undef QV_PQ_RESOLVE
  // The handle stays open for the life of the process: connections may outlive any owner here.
  library.loaded = true;
  return library;
}

// The function-local static makes the first caller load the library while other threads wait, and
// all of them then share one table. A failed load is kept as well: installing libpq afterwards has
// no effect until the process restarts. Only an exception out of LoadLibraryOnce leaves the static
// unset, so that the next call tries again.
const PqLibrary& Library() {
  static const PqLibrary library = LoadLibraryOnce();
  return library;
}

// The loaded library; raises E_FAIL, saying what is missing and what to install, when it cannot
// be loaded.
const PqLibrary& Loaded() {
  const PqLibrary& library = Library();
  if (!library.loaded) {
    HostText why;
    // The reason is only an addition: if it cannot be converted from UTF-8, a general sentence
    // takes its place, so that the caller still gets the refusal below and not a conversion error.
    try {
      why = hostcore::FromUtf8(library.failure, OLESTR("The loader's message"));
    } catch (const HostFailure&) {
      why = OLESTR("The library was not found or could not be loaded.");
    }
    hostcore::Refuse(E_FAIL, HostText(OLESTR("The PostgreSQL client library cannot be loaded, so "
                                           "no team workspace can be opened: ")) +
                               why);
  }
  return library;
}

// For the functions that only release what the library handed out: without the library nothing
// was handed out, and they may run in destructors, which must not raise.
const PqLibrary* LoadedOrNull() noexcept {
  // The first libpq call in the process may be a release, and then the library is loaded here. An
  // exception from that load would end the program at `noexcept`, so it becomes null.
  try {
    const PqLibrary& library = Library();
    return library.loaded ? &library : nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace
}  // namespace qv::team

using qv::team::Loaded;
using qv::team::LoadedOrNull;

extern "C" {

// The forwarders built on Loaded() load the library on the first call and raise if it is not
// available, so callers must expect an exception as well as libpq's own error results. After that,
// each call costs a check of the static and of `loaded`. Null arguments and indexes are passed on
// unchecked.
int PQbackendPID(const PGconn* conn) { return Loaded().PQbackendPID(conn); }
// Releases go through LoadedOrNull, so a destructor or a cleanup during unwinding can call them;
// without the library the call does nothing.
void PQclear(PGresult* res) {
  if (const auto* library = LoadedOrNull()) library->PQclear(res);
}
char* PQcmdStatus(PGresult* res) { return Loaded().PQcmdStatus(res); }
PQconninfoOption* PQconndefaults(void) { return Loaded().PQconndefaults(); }
// A failed connection still gives an object, which needs PQstatus to judge it and PQfinish to
// release it; null means that libpq had no memory for one. A library that cannot be loaded raises
// before any object exists.
PGconn* PQconnectdb(const char* conninfo) { return Loaded().PQconnectdb(conninfo); }
PGconn* PQconnectdbParams(const char* const* keywords, const char* const* values,
                          int expand_dbname) {
  return Loaded().PQconnectdbParams(keywords, values, expand_dbname);
}
int PQconnectionNeedsPassword(const PGconn* conn) {
  return Loaded().PQconnectionNeedsPassword(conn);
}
int PQconnectionUsedPassword(const PGconn* conn) {
  return Loaded().PQconnectionUsedPassword(conn);
}
PQconninfoOption* PQconninfo(PGconn* conn) { return Loaded().PQconninfo(conn); }
void PQconninfoFree(PQconninfoOption* connOptions) {
  if (const auto* library = LoadedOrNull()) library->PQconninfoFree(connOptions);
}
PQconninfoOption* PQconninfoParse(const char* conninfo, char** errmsg) {
  return Loaded().PQconninfoParse(conninfo, errmsg);
}
int PQconsumeInput(PGconn* conn) { return Loaded().PQconsumeInput(conn); }
char* PQdb(const PGconn* conn) { return Loaded().PQdb(conn); }
int PQenterPipelineMode(PGconn* conn) { return Loaded().PQenterPipelineMode(conn); }
char* PQerrorMessage(const PGconn* conn) { return Loaded().PQerrorMessage(conn); }
PGresult* PQexec(PGconn* conn, const char* query) { return Loaded().PQexec(conn, query); }
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat) {
  return Loaded().PQexecParams(conn, command, nParams, paramTypes, paramValues, paramLengths,
                               paramFormats, resultFormat);
}
PGresult* PQexecPrepared(PGconn* conn, const char* stmtName, int nParams,
                         const char* const* paramValues, const int* paramLengths,
                         const int* paramFormats, int resultFormat) {
  return Loaded().PQexecPrepared(conn, stmtName, nParams, paramValues, paramLengths, paramFormats,
                                 resultFormat);
}
int PQexitPipelineMode(PGconn* conn) { return Loaded().PQexitPipelineMode(conn); }
void PQfinish(PGconn* conn) {
  if (const auto* library = LoadedOrNull()) library->PQfinish(conn);
}
// Memory that libpq allocated has to go back to libpq's own allocator, since on Windows a DLL may
// use a different heap from the program's.
void PQfreemem(void* ptr) {
  if (const auto* library = LoadedOrNull()) library->PQfreemem(ptr);
}
int PQgetisnull(const PGresult* res, int tup_num, int field_num) {
  return Loaded().PQgetisnull(res, tup_num, field_num);
}
int PQgetlength(const PGresult* res, int tup_num, int field_num) {
  return Loaded().PQgetlength(res, tup_num, field_num);
}
// Each non-null result is the caller's to release with PQclear; null marks the end of the current
// command's results.
PGresult* PQgetResult(PGconn* conn) { return Loaded().PQgetResult(conn); }
char* PQgetvalue(const PGresult* res, int tup_num, int field_num) {
  return Loaded().PQgetvalue(res, tup_num, field_num);
}
char* PQhost(const PGconn* conn) { return Loaded().PQhost(conn); }
int PQisBusy(PGconn* conn) { return Loaded().PQisBusy(conn); }
int PQntuples(const PGresult* res) { return Loaded().PQntuples(res); }
int PQpipelineSync(PGconn* conn) { return Loaded().PQpipelineSync(conn); }
char* PQport(const PGconn* conn) { return Loaded().PQport(conn); }
PGresult* PQprepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                    const Oid* paramTypes) {
  return Loaded().PQprepare(conn, stmtName, query, nParams, paramTypes);
}
char* PQresultErrorField(const PGresult* res, int fieldcode) {
  return Loaded().PQresultErrorField(res, fieldcode);
}
char* PQresultErrorMessage(const PGresult* res) { return Loaded().PQresultErrorMessage(res); }
ExecStatusType PQresultStatus(const PGresult* res) { return Loaded().PQresultStatus(res); }
int PQsendQueryPrepared(PGconn* conn, const char* stmtName, int nParams,
                        const char* const* paramValues, const int* paramLengths,
                        const int* paramFormats, int resultFormat) {
  return Loaded().PQsendQueryPrepared(conn, stmtName, nParams, paramValues, paramLengths,
                                      paramFormats, resultFormat);
}
// libpq keeps `proc` and `arg` with the connection and calls back later, so what `arg` points to
// must live as long as they are installed.
PQnoticeProcessor PQsetNoticeProcessor(PGconn* conn, PQnoticeProcessor proc, void* arg) {
  return Loaded().PQsetNoticeProcessor(conn, proc, arg);
}
// Takes effect only between sending a query and the first PQgetResult for it.
int PQsetSingleRowMode(PGconn* conn) { return Loaded().PQsetSingleRowMode(conn); }
ConnStatusType PQstatus(const PGconn* conn) { return Loaded().PQstatus(conn); }
char* PQuser(const PGconn* conn) { return Loaded().PQuser(conn); }

PGconn* PQconnectStartParams(const char* const* keywords, const char* const* values,
                             int expand_dbname) {
  return Loaded().PQconnectStartParams(keywords, values, expand_dbname);
}
// 0 means that everything was sent, 1 that some data is still queued and -1 that sending failed.
// After 1, waiting for writability alone can stall while the server is itself blocked on sending,
// so the wait has to cover reading too.
int PQflush(PGconn* conn) { return Loaded().PQflush(conn); }
const char* PQparameterStatus(const PGconn* conn, const char* paramName) {
  return Loaded().PQparameterStatus(conn, paramName);
}
// Returns nothing but is no release: it reconnects, so it goes through Loaded() and raises without
// the library rather than silently doing nothing.
void PQreset(PGconn* conn) { Loaded().PQreset(conn); }
int PQsendPrepare(PGconn* conn, const char* stmtName, const char* query, int nParams,
                  const Oid* paramTypes) {
  return Loaded().PQsendPrepare(conn, stmtName, query, nParams, paramTypes);
}
int PQsendQuery(PGconn* conn, const char* query) { return Loaded().PQsendQuery(conn, query); }
PGVerbosity PQsetErrorVerbosity(PGconn* conn, PGVerbosity verbosity) {
  return Loaded().PQsetErrorVerbosity(conn, verbosity);
}
PQnoticeReceiver PQsetNoticeReceiver(PGconn* conn, PQnoticeReceiver proc, void* arg) {
  return Loaded().PQsetNoticeReceiver(conn, proc, arg);
}
int PQsetnonblocking(PGconn* conn, int arg) { return Loaded().PQsetnonblocking(conn, arg); }
// The descriptor stays libpq's: it can be waited on or shut down, but closing it is left to
// PQfinish. It is -1 when there is no connection, and may change after PQreset.
int PQsocket(const PGconn* conn) { return Loaded().PQsocket(conn); }
PGTransactionStatusType PQtransactionStatus(const PGconn* conn) {
  return Loaded().PQtransactionStatus(conn);
}

}  // extern "C"
