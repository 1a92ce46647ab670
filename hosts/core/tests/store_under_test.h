// The stores the host core's tests run over: the reference host's SQLite workspace in a scratch
// folder, and, where the build runs a throwaway PostgreSQL server (Linux), the team store in a
// database of its own on it. One behaviour suite, TEST_P over StoreKinds(), holds both to the
// same answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hosts/core/file_store.h"

namespace qv::hostcore::testing {

enum class StoreKind { kSqlite, kTeam };

// The kinds this build can run: kSqlite everywhere, kTeam where the tests have a server.
std::vector<StoreKind> StoreKinds();
// "SQLite" or "Team": the parameter's name in the test's name.
std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info);

// A fresh, empty workspace of one kind, gone with the object.
class StoreUnderTest {
 public:
  explicit StoreUnderTest(StoreKind kind);
  ~StoreUnderTest();
  StoreUnderTest(const StoreUnderTest&) = delete;
  StoreUnderTest& operator=(const StoreUnderTest&) = delete;

  FileStore& Store() { return *store_; }
  // Another connection to the same workspace, as a second client process has.
  std::unique_ptr<FileStore> OpenAnother() const;

 private:
  struct Place;
  std::unique_ptr<Place> place_;
  std::unique_ptr<FileStore> store_;
};

}  // namespace qv::hostcore::testing
