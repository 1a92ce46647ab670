// Shared helpers of the team host's tests: the fixture's server, a database of its own for each
// test case, raw SQL outside the host, and catching a refusal.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/teamworkspace/pg.h"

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
  // Runs SQL in this database directly, outside the host (to set up a fault or inspect rows);
  // a failure fails the test.
  void Sql(const std::string& sql) const;
  // The first column of the first row as an integer (0 without rows).
  int64_t QueryInt(const std::string& sql) const;

 private:
  std::string name_;
};

// Runs SQL on the fixture server's maintenance database.
void ServerSql(const std::string& sql);

// Runs `action`, which must raise a HostFailure, and returns it. A test fails when it does not.
HostFailure CatchRefusal(const std::function<void()>& action);

// The UTF-8 form of a host text, for messages of failing checks.
std::string Narrow(const HostText& text);
// All records of a failure as one line each, for messages of failing checks.
std::string Describe(const HostFailure& failure);

// Bytes that do not compress, the same for the same seed.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed);

}  // namespace qv::team::testing
