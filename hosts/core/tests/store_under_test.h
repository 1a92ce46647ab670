// The stores the host core's tests run over: the reference host's SQLite workspace in a scratch
// folder, and, where the build runs a throwaway PostgreSQL server (Linux), the team store in a
// database of its own on it. One behaviour suite, TEST_P over StoreKinds(), holds both to the
// same answers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hosts/core/file_store.h"
#include "hosts/core/host_failure.h"

namespace qv::hostcore::testing {

enum class StoreKind { kSqlite, kTeam };

// The kinds this build can run: kSqlite everywhere, kTeam where the tests have a server.
std::vector<StoreKind> StoreKinds();
// "SQLite" or "Team": the parameter's name in the test's name.
std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info);

// Expects the description `actual` a store of this kind gave where the reference host gives
// `expected`, in which "<time>" stands for any UTC time (testing::MaskTimes). They are the same
// text on both, but for a file checked out to another user: both
// begin "File <oid> is checked out to <holder>. ", and what follows is each host's own way on
// (the team host says since when it is held and who may break it; its own tests pin that).
void ExpectDescription(StoreKind kind, const HostText& expected, const HostText& actual);

// A fresh, empty workspace of one kind, gone with the object. On the team store each user works
// through a connection of their own, logged in as their own role, as members of a team do; the
// members are alice and bob.
class StoreUnderTest {
 public:
  explicit StoreUnderTest(StoreKind kind);
  ~StoreUnderTest();
  StoreUnderTest(const StoreUnderTest&) = delete;
  StoreUnderTest& operator=(const StoreUnderTest&) = delete;

  StoreKind Kind() const;
  // The store as the one who set the workspace up reaches it.
  FileStore& Store() { return *store_; }
  // The store as `user` reaches it: on SQLite the one store, on the team store the user's own
  // connection.
  FileStore& StoreOf(const HostText& user);
  // Another connection of `user` to the same workspace, as a second client process has.
  std::unique_ptr<FileStore> OpenAnother(const HostText& user) const;

 private:
  struct Place;
  std::unique_ptr<Place> place_;
  std::unique_ptr<FileStore> store_;
  std::map<HostText, std::unique_ptr<FileStore>> members_;
};

}  // namespace qv::hostcore::testing
