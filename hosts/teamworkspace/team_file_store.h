// The team store as the host core's FileStore, so that the commands of System.FileServices and
// the host's upkeep commands run over PostgreSQL exactly as over the reference host's SQLite.
//
// A writing transaction locks each file's row as it is found (SELECT ... FOR UPDATE), so a
// command's read, check and write cannot interleave with another client's on the same file; a
// reading one sees one snapshot of the workspace.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hosts/core/file_store.h"
#include "hosts/teamworkspace/team_store.h"

namespace qv::team {

class TeamFileStore final : public hostcore::FileStore {
 public:
  explicit TeamFileStore(std::unique_ptr<TeamStore> store) noexcept;
  ~TeamFileStore() override;

  // TeamStore::Open and TeamStore::Create, as a FileStore.
  static std::unique_ptr<TeamFileStore> Open(const std::string& conninfo,
                                             const TeamStoreOptions& options = {});
  static std::unique_ptr<TeamFileStore> Create(const std::string& conninfo,
                                               const TeamStoreOptions& options = {});

  TeamStore& Store() noexcept { return *store_; }

  const HostText& Identifier() const noexcept override { return store_->Identifier(); }
  std::optional<StoredFile> FindFile(int32_t oid) override;
  // Single-row mode: one chunk at a time.
  void StreamContents(int32_t oid, const ContentsSink& sink) override;
  std::vector<StoredFile> ListFiles() override;
  int32_t InsertFile(const NewFile& file) override;
  void SetCheckoutOwner(int32_t oid, const HostText& owner) override;
  using FileStore::StoreContents;
  void StoreContents(int32_t oid, hostcore::ContentsSource& contents, uint32_t checksum,
                     const HostText& storedBy, const HostText& sha256 = HostText()) override;
  std::vector<StoredVersion> ListVersions(int32_t oid) override;
  bool StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) override;
  void SetLinked(int32_t oid, bool isLinked) override;
  // Marks the file removed, the comment as its reason; its versions are kept.
  void EraseFile(int32_t oid) override;
  bool HasAdministrators() const noexcept override { return true; }
  // The OIDs come from the server's sequence.
  bool KeepsOidsOfRollbacks() const noexcept override { return true; }
  std::vector<StoredFile> ListRemovedFiles() override;
  std::vector<WorkspaceEvent> ListEvents(int32_t oid) override;
  std::vector<WorkspaceEvent> ListLastBreaks() override;
  void BreakCheckout(int32_t oid, const HostText& reason) override;
  void RestoreFile(int32_t oid, const HostText& reason) override;
  void PurgeFile(int32_t oid, const HostText& reason) override;
  // The server records the role that logged in as the one who renamed it.
  void RenameFile(int32_t oid, const HostText& newName, const HostText& user) override;
  int32_t LastOid() override { return store_->LastOid(); }
  bool IsEmpty() override { return store_->IsEmpty(); }
  void ImportIdentity(const HostText& identity) override { store_->ImportIdentity(identity); }
  void ImportFile(const StoredFile& file) override { store_->ImportFile(file); }
  void ImportVersion(int32_t oid, const StoredVersion& version,
                     const std::function<void(const ContentsSink&)>& produce) override {
    store_->ImportVersion(oid, version, produce);
  }
  void ImportEvent(const hostcore::WorkspaceEvent& event) override { store_->ImportEvent(event); }
  void ImportLastOid(int32_t oid) override { store_->ImportLastOid(oid); }

 protected:
  void BeginTransaction(Transaction::Kind kind) override;
  void CommitTransaction() override;
  void RollbackTransaction() noexcept override;

 private:
  std::unique_ptr<TeamStore> store_;
  std::optional<TeamStore::Transaction> transaction_;
  bool writing_ = false;
};

}  // namespace qv::team
