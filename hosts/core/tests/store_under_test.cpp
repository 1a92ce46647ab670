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
#else
  ADD_FAILURE() << "this build runs no PostgreSQL server for the team store";
#endif
}

StoreUnderTest::~StoreUnderTest() {
  // The store goes before its database or folder.
  store_.reset();
}

std::unique_ptr<FileStore> StoreUnderTest::OpenAnother() const {
  if (place_->kind == StoreKind::kSqlite) {
    return sample::WorkspaceStore::Open(place_->folder->File("ws.db"),
                                        sample::OpenMode::kOpenExisting);
  }
#if defined(QV_TEST_TEAM_STORE)
  return team::TeamFileStore::Open(place_->database->Conninfo());
#else
  return nullptr;
#endif
}

}  // namespace qv::hostcore::testing
