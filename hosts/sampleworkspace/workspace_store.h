// The reference host's storage: one SQLite database file per workspace.
//
// A workspace database holds a small row per stored file (names, flags, holder, checksum, hash and
// the number of its current version), a row per version of its contents (who stored it, when, its
// size, checksum and SHA-256) and the contents of every version in pieces of 1 MiB. So changing
// who holds a file writes only its small row, never its contents, and every version stored stays
// readable. A database of an earlier format is brought to the current one when it is first opened,
// in one transaction: the file is left byte for byte as it was if that fails. OIDs are handed out
// by SQLite's
// AUTOINCREMENT, so an OID is never reused, even after the newest file's row is gone; they run
// from 1 to 2147483647 and adding a file beyond that is refused. Every reading or writing
// happens inside a Transaction: a writing one takes the database's write lock when it begins, so
// what a command reads and what it then writes cannot be interleaved with another process's
// command, and a transaction that is not committed is rolled back whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "hosts/core/file_store.h"

struct sqlite3;

namespace qv::sample {

using hostcore::ContentsSink;
using hostcore::FileStore;
using hostcore::HostText;
using hostcore::NewFile;
using hostcore::StoredFile;
using hostcore::StoredVersion;

enum class OpenMode {
  // The database must exist and be a workspace database.
  kOpenExisting,
  // A missing database file (or an empty one) is made into a new, empty workspace.
  kCreateIfMissing,
};

class WorkspaceStore final : public FileStore {
 public:
  // Opens the workspace database at `path`. A missing file (kOpenExisting), a file that is not a
  // SQLite database, a database of another application and one written by a newer format are
  // refused with a HostFailure that says so; none of them is changed.
  static std::unique_ptr<WorkspaceStore> Open(const HostText& path, OpenMode mode);

  ~WorkspaceStore() override;

  // The workspace's identity, kept inside the database: it names the workspace's folder in the
  // checkout tree, and a copied or moved database file keeps it. A workspace made by this host
  // has "sqlite:<name>:<32 random hexadecimal digits>"; one made before the identity was kept
  // has the absolute path it had when it was first opened by this host, the folder its users'
  // copies were already filed under.
  const HostText& Identifier() const noexcept override { return identifier_; }
  // The database's absolute path, as it was opened.
  const HostText& Path() const noexcept { return path_; }

  std::optional<StoredFile> FindFile(int32_t oid) override;
  // One piece row at a time.
  void StreamContents(int32_t oid, const ContentsSink& sink) override;
  std::vector<StoredFile> ListFiles() override;
  void ForEachFile(const std::function<void(const StoredFile&)>& sink) override;
  int32_t InsertFile(const NewFile& file) override;
  void SetCheckoutOwner(int32_t oid, const HostText& owner) override;
  using FileStore::StoreContents;
  void StoreContents(int32_t oid, hostcore::ContentsSource& contents, uint32_t checksum,
                     const HostText& storedBy, const HostText& sha256 = HostText()) override;
  std::vector<StoredVersion> ListVersions(int32_t oid) override;
  bool StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) override;
  void SetLinked(int32_t oid, bool isLinked) override;
  void EraseFile(int32_t oid) override;
  // Renames are kept in the table renames; they are the only events this host keeps.
  void RenameFile(int32_t oid, const HostText& newName, const HostText& user) override;
  std::vector<hostcore::WorkspaceEvent> ListEvents(int32_t oid) override;

  // Export and import (workspace_copy.h). The reference host keeps no removed files, and of the
  // events renames only: FactsKept says so, and ImportEvent refuses any other kind.
  int32_t LastOid() override;
  bool IsEmpty() override;
  void ImportIdentity(const HostText& identity) override;
  void ImportFile(const StoredFile& file) override;
  void ImportVersion(int32_t oid, const StoredVersion& version,
                     const std::function<void(const ContentsSink&)>& produce) override;
  void ImportEvent(const hostcore::WorkspaceEvent& event) override;
  void ImportLastOid(int32_t oid) override;

  // How many database pages this store has written to its file since it was opened: what its
  // commands cost the disk.
  uint64_t PagesWritten() const;

 protected:
  // A writing transaction takes the database's write lock when it begins.
  void BeginTransaction(Transaction::Kind kind) override;
  void CommitTransaction() override;
  void RollbackTransaction() noexcept override;

 private:
  WorkspaceStore(sqlite3* db, HostText path) noexcept;
  // Finds what the opened file holds and makes it a workspace of the current format (or a new
  // one, by `mode`), reading its identity.
  void OpenAs(const HostText& path, OpenMode mode);

  sqlite3* db_;
  HostText path_;
  HostText identifier_;
};

}  // namespace qv::sample
