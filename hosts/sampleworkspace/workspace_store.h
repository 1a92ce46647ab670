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

#include "hosts/sampleworkspace/host_failure.h"

struct sqlite3;

namespace qv::sample {

// What the workspace records about one stored file.
struct StoredFile {
  int32_t oid = 0;
  HostText filename;
  HostText linkPath;
  uint32_t checksum = 0;
  bool isLinked = false;
  // Empty when nobody holds the checkout.
  HostText checkoutOwner;
  // Whether contents are stored, and how many bytes.
  bool hasContents = false;
  uint64_t contentsSize = 0;
  // SHA-256 of the stored contents as 64 lowercase hexadecimal digits; empty without contents.
  HostText sha256;
};

// One stored version of a file's contents.
struct StoredVersion {
  // 1 for the contents the file was stored with, one more for every later store.
  int32_t version = 0;
  // Empty when not recorded (contents kept from a format that did not record them).
  HostText storedBy;
  // UTC, as 2026-12-25T06:10:17.123Z; empty when not recorded.
  HostText storedAt;
  uint64_t size = 0;
  uint32_t checksum = 0;
  // Empty when not recorded (a row another program wrote without a hash).
  HostText sha256;
};

// A file about to be stored.
struct NewFile {
  HostText filename;
  HostText linkPath;
  uint32_t checksum = 0;
  bool isLinked = false;
  // Null: no contents are stored (a linked file).
  const std::vector<uint8_t>* contents = nullptr;
  // Who stores the contents; may be empty.
  HostText storedBy;
};

enum class OpenMode {
  // The database must exist and be a workspace database.
  kOpenExisting,
  // A missing database file (or an empty one) is made into a new, empty workspace.
  kCreateIfMissing,
};

class WorkspaceStore {
 public:
  // Opens the workspace database at `path`. A missing file (kOpenExisting), a file that is not a
  // SQLite database, a database of another application and one written by a newer format are
  // refused with a HostFailure that says so; none of them is changed.
  static std::unique_ptr<WorkspaceStore> Open(const HostText& path, OpenMode mode);

  ~WorkspaceStore();
  WorkspaceStore(const WorkspaceStore&) = delete;
  WorkspaceStore& operator=(const WorkspaceStore&) = delete;

  // The database's absolute path: it tells this workspace apart from every other.
  const HostText& Identifier() const noexcept { return identifier_; }

  // One transaction on the store. Only one is open on a store at a time.
  class Transaction {
   public:
    enum class Kind { kRead, kWrite };
    Transaction(WorkspaceStore& store, Kind kind);
    // Rolls back unless Commit succeeded.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    WorkspaceStore& store_;
    bool open_ = false;
  };

  // The following need an open transaction; the writing ones a writing one.
  std::optional<StoredFile> FindFile(int32_t oid);
  std::vector<uint8_t> ReadContents(int32_t oid);
  std::vector<StoredFile> ListFiles();
  int32_t InsertFile(const NewFile& file);
  // Sets the holder of the checkout; an empty owner ends the checkout.
  void SetCheckoutOwner(int32_t oid, const HostText& owner);
  // Stores the contents with their checksum and their SHA-256 as the file's next version; the
  // versions before it are kept. `storedBy` may be empty. `sha256` is the contents' hash when the
  // caller has computed it already; empty, it is computed here.
  void StoreContents(int32_t oid, const std::vector<uint8_t>& contents, uint32_t checksum,
                     const HostText& storedBy, const HostText& sha256 = HostText());
  // The file's stored versions, oldest first; none for a file without contents.
  std::vector<StoredVersion> ListVersions(int32_t oid);
  // The contents of one stored version; nullopt when the file has no such version.
  std::optional<std::vector<uint8_t>> ReadVersion(int32_t oid, int32_t version);
  void SetLinked(int32_t oid, bool isLinked);
  // Deletes the file: its record, every version of its contents and its checkout. Its OID is
  // never handed out again.
  void EraseFile(int32_t oid);

  // How many database pages this store has written to its file since it was opened: what its
  // commands cost the disk.
  uint64_t PagesWritten() const;

 private:
  WorkspaceStore(sqlite3* db, HostText identifier) noexcept;

  sqlite3* db_;
  HostText identifier_;
};

}  // namespace qv::sample
