#include "hosts/core/tests/store_under_test.h"

#include <optional>

#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"
#if defined(QV_TEST_TEAM_STORE)
#include "hosts/teamworkspace/team_file_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"
#endif

namespace qv::hostcore::testing {

std::vector<StoreKind> StoreKinds() {
#if defined(QV_TEST_TEAM_STORE)
  return {StoreKind::kSqlite, StoreKind::kTeam};
#else
  return {StoreKind::kSqlite};
#endif
}

std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info) {
  return info.param == StoreKind::kSqlite ? "SQLite" : "Team";
}

void ExpectDescription(StoreKind kind, const HostText& expected, const HostText& actual) {
  const size_t held = expected.find(OLESTR(" is checked out to "));
  if (kind == StoreKind::kSqlite || expected.rfind(OLESTR("File "), 0) != 0 ||
      held == HostText::npos) {
    // Since when a file is held is the time it was checked out: compared as "<time>".
    EXPECT_EQ(expected, sample::testing::MaskTimes(actual)) << sample::testing::Narrow(actual);
    return;
  }
  const HostText first = expected.substr(0, expected.find(OLESTR(". "), held) + 2);
  EXPECT_EQ(first, actual.substr(0, first.size())) << sample::testing::Narrow(actual);
}

// Where the workspace lives: a database file in a scratch folder, or a database on the server.
struct StoreUnderTest::Place {
  StoreKind kind;
  std::optional<sample::testing::ScratchFolder> folder;
#if defined(QV_TEST_TEAM_STORE)
  std::optional<team::testing::TestDatabase> database;
#endif
};

StoreUnderTest::StoreUnderTest(StoreKind kind) : place_(std::make_unique<Place>()) {
  place_->kind = kind;
  if (kind == StoreKind::kSqlite) {
    place_->folder.emplace();
    store_ = sample::WorkspaceStore::Open(place_->folder->File("ws.db"),
                                          sample::OpenMode::kCreateIfMissing);
    return;
  }
#if defined(QV_TEST_TEAM_STORE)
  place_->database.emplace();
  store_ = team::TeamFileStore::Create(place_->database->Conninfo());
  place_->database->SetUpTeam({"alice", "bob"});
#else
  ADD_FAILURE() << "this build runs no PostgreSQL server for the team store";
#endif
}

StoreUnderTest::~StoreUnderTest() {
  // The stores go before their database or folder.
  members_.clear();
  store_.reset();
}

StoreKind StoreUnderTest::Kind() const { return place_->kind; }

FileStore& StoreUnderTest::StoreOf(const HostText& user) {
  // Without a user there is no role to log in as: the command is refused before the store.
  if (place_->kind == StoreKind::kSqlite || user.empty()) return *store_;
  std::unique_ptr<FileStore>& store = members_[user];
  if (!store) store = OpenAnother(user);
  return *store;
}

std::unique_ptr<FileStore> StoreUnderTest::OpenAnother(const HostText& user) const {
  if (place_->kind == StoreKind::kSqlite) {
    return sample::WorkspaceStore::Open(place_->folder->File("ws.db"),
                                        sample::OpenMode::kOpenExisting);
  }
#if defined(QV_TEST_TEAM_STORE)
  return team::TeamFileStore::Open(place_->database->ConninfoAs(sample::testing::Narrow(user)));
#else
  return nullptr;
#endif
}

}  // namespace qv::hostcore::testing
