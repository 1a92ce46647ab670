/*
 * Presents one TeamStore as a file store, passing calls on to it and adding the transaction state.
 * BeginTransaction opens the one current transaction and notes whether it writes;
 * CommitTransaction or RollbackTransaction ends it, and FindFile passes the note on. InsertFile,
 * SetCheckoutOwner, StoreContents and EraseFile also hand over the current Comment(), while
 * BreakCheckout, RestoreFile and PurgeFile carry a reason of their own.
 */
#include "hosts/teamworkspace/team_file_store.h"

#include <utility>

namespace qv::team {

TeamFileStore::TeamFileStore(std::unique_ptr<TeamStore> store) noexcept
    : store_(std::move(store)) {}

TeamFileStore::~TeamFileStore() = default;

// The store is opened in full before the wrapper is made, so an exception from TeamStore::Open
// leaves no half-built object.
std::unique_ptr<TeamFileStore> TeamFileStore::Open(const std::string& conninfo,
                                                   const TeamStoreOptions& options) {
  return std::make_unique<TeamFileStore>(TeamStore::Open(conninfo, options));
}

std::unique_ptr<TeamFileStore> TeamFileStore::Create(const std::string& conninfo,
                                                     const TeamStoreOptions& options) {
  return std::make_unique<TeamFileStore>(TeamStore::Create(conninfo, options));
}

void TeamFileStore::BeginTransaction(Transaction::Kind kind) {
  const bool writing = kind == Transaction::Kind::kWrite;
  // emplace ends a transaction still held before it starts the new one. `writing_` changes only
  // once that has succeeded, so a failed start leaves it as it was.
  transaction_.emplace(*store_, writing ? TeamStore::Transaction::Kind::kWrite
                                        : TeamStore::Transaction::Kind::kRead);
  writing_ = writing;
}

void TeamFileStore::CommitTransaction() {
  // The transaction is over whether or not the server confirms it.
  struct Ending {
    std::optional<TeamStore::Transaction>& transaction;
    ~Ending() { transaction.reset(); }
  } ending{transaction_};
  // Needs an open transaction. If Commit throws, `ending` still empties `transaction_` on the way
  // out, so a new one can begin.
  transaction_->Commit();
}

// Destroying the TeamStore transaction without Commit is the rollback; with none open this does
// nothing.
void TeamFileStore::RollbackTransaction() noexcept { transaction_.reset(); }

std::optional<StoredFile> TeamFileStore::FindFile(int32_t oid) {
  return store_->FindFile(oid, writing_);
}

void TeamFileStore::StreamContents(int32_t oid, const ContentsSink& sink) {
  store_->ReadContents(oid, sink);
}

std::vector<StoredFile> TeamFileStore::ListFiles() { return store_->ListFiles(); }

int32_t TeamFileStore::InsertFile(const NewFile& file) {
  return store_->InsertFile(file, Comment());
}

void TeamFileStore::SetCheckoutOwner(int32_t oid, const HostText& owner) {
  store_->SetCheckoutOwner(oid, owner, Comment());
}

void TeamFileStore::StoreContents(int32_t oid, hostcore::ContentsSource& contents,
                                  uint32_t checksum, const HostText& storedBy,
                                  const HostText& sha256) {
  store_->StoreContents(oid, contents, checksum, storedBy, sha256, Comment());
}

std::vector<StoredVersion> TeamFileStore::ListVersions(int32_t oid) {
  return store_->ListVersions(oid);
}

bool TeamFileStore::StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) {
  return store_->ReadVersionContents(oid, version, sink);
}

void TeamFileStore::SetLinked(int32_t oid, bool isLinked) { store_->SetLinked(oid, isLinked); }

void TeamFileStore::EraseFile(int32_t oid) { store_->EraseFile(oid, Comment()); }

std::vector<StoredFile> TeamFileStore::ListRemovedFiles() { return store_->ListRemovedFiles(); }

std::vector<WorkspaceEvent> TeamFileStore::ListEvents(int32_t oid) {
  return store_->ListEvents(oid);
}

std::vector<WorkspaceEvent> TeamFileStore::ListLastBreaks() { return store_->ListLastBreaks(); }

void TeamFileStore::BreakCheckout(int32_t oid, const HostText& reason) {
  store_->BreakCheckout(oid, reason);
}

void TeamFileStore::RestoreFile(int32_t oid, const HostText& reason) {
  store_->RestoreFile(oid, reason);
}

void TeamFileStore::RenameFile(int32_t oid, const HostText& newName, const HostText& user) {
  (void)user;
  // `user` is not passed on, and neither is Comment().
  store_->RenameFile(oid, newName);
}

void TeamFileStore::PurgeFile(int32_t oid, const HostText& reason) {
  store_->PurgeFile(oid, reason);
}

}  // namespace qv::team
