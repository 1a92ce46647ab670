#include "hosts/teamworkspace/tests/pg_test_support.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace qv::team::testing {
namespace {

std::atomic<int> g_databases{0};

struct Raw {
  explicit Raw(const std::string& conninfo) : conn(PQconnectdb(conninfo.c_str())) {}
  ~Raw() { PQfinish(conn); }
  PGconn* conn;
};

PGresult* RunRaw(const std::string& conninfo, const std::string& sql) {
  Raw raw(conninfo);
  if (PQstatus(raw.conn) != CONNECTION_OK) {
    ADD_FAILURE() << "cannot connect with '" << conninfo << "': " << PQerrorMessage(raw.conn);
    return nullptr;
  }
  PGresult* result = PQexec(raw.conn, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    PQclear(result);
    return nullptr;
  }
  return result;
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
  if (conninfo.empty()) ADD_FAILURE() << "no connection text in " << file;
  return conninfo;
}

void ServerSql(const std::string& sql) {
  PQclear(RunRaw(ServerConninfo() + " dbname=postgres", sql));
}

TestDatabase::TestDatabase() {
  std::random_device random;
  name_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(++g_databases) + "_" +
          std::to_string(random() % 100000);
  ServerSql("CREATE DATABASE " + name_);
}

TestDatabase::~TestDatabase() { ServerSql("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"); }

std::string TestDatabase::Conninfo() const { return ServerConninfo() + " dbname=" + name_; }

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

HostFailure CatchRefusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const HostFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "the action was not refused";
  return HostFailure(S_OK, HostText());
}

std::string Narrow(const HostText& text) {
  std::string narrow;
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
  std::mt19937_64 generator(seed);
  std::vector<uint8_t> bytes(size);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = generator();
    for (int k = 0; k < 8; ++k) bytes[i + static_cast<size_t>(k)] = static_cast<uint8_t>(word >> (8 * k));
  }
  for (; i < size; ++i) bytes[i] = static_cast<uint8_t>(generator());
  return bytes;
}

}  // namespace qv::team::testing
