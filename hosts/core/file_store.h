// What the host's commands need of a workspace's storage: the records of its files, their
// contents and every stored version, read and changed inside transactions.
//
// Every reading or writing happens inside a Transaction. A writing one keeps what a command reads
// and what it then writes from being interleaved with another client's command on the same
// workspace; a transaction that is not committed is rolled back whole. Failures of the storage
// raise HostFailure with a description of what failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// What the workspace records about one stored file.
struct StoredFile {
  int32_t oid = 0;
  HostText filename;
  HostText linkPath;
  uint32_t checksum = 0;
  bool isLinked = false;
  // Empty when nobody holds the checkout.
  HostText checkoutOwner;
  // Whether contents are stored; then the number of their version (StoredVersion::version) and
  // how many bytes they hold.
  bool hasContents = false;
  int32_t version = 0;
  uint64_t contentsSize = 0;
  // SHA-256 of the stored contents as 64 lowercase hexadecimal digits; empty without contents.
  HostText sha256;
  // Since when the checkout is held (UTC, as StoredVersion::storedAt) and the comment its holder
  // gave; empty when not recorded (a store or format that keeps neither).
  HostText checkedOutAt;
  HostText checkoutComment;
  // Who removed the file, when (UTC) and why (may be empty). A removed file's versions are kept;
  // the commands of System.FileServices refuse it as if it were not there. Only a store that
  // keeps removed files (the team store) sets them.
  HostText removedBy;
  HostText removedAt;
  HostText removedReason;

  bool IsRemoved() const noexcept { return !removedAt.empty(); }
  // Who recorded the link path (the user who added the file); empty when not recorded (a file
  // stored before the workspace recorded it). A link path names a file on that user's machine,
  // which only that user may choose to have read.
  HostText linkRecordedBy;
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
  // What the one who stored it said about it; may be empty.
  HostText comment;
};

// Something done to a file that is not a version: kept as history, shown by `log` (the team
// store keeps every kind; the reference host keeps renames only).
struct WorkspaceEvent {
  int32_t oid = 0;
  // "checkout_broken", "removed", "restored", "purged" or "renamed".
  HostText kind;
  // Who did it and when (UTC).
  HostText actor;
  HostText at;
  // A broken checkout's holder, since when it was held and the holder's comment.
  HostText holder;
  HostText heldSince;
  HostText holderComment;
  // Why (a break's, removal's, restoring's or purge's reason); may be empty.
  HostText reason;
  // What else was recorded (a purge: the file's name and how many versions it had).
  HostText detail;
  // A rename's name before and after.
  HostText oldName;
  HostText newName;
};

// The kind of a rename's event.
inline const OLECHAR* const kRenamedEvent = OLESTR("renamed");

// Contents on their way into the store, handed over in order, piece by piece, so that no whole
// copy of them need be held: a request's base64 text is decoded as the store writes it.
class ContentsSource {
 public:
  virtual ~ContentsSource() = default;
  // The number of bytes the source gives in all.
  virtual uint64_t Size() const noexcept = 0;
  // Puts the next min(capacity, bytes left) bytes at `out` and returns how many: fewer than
  // asked only at the end. Raises when the contents prove damaged (a text that is no base64, a
  // checksum that does not match), the last piece included: that ends the store, and the
  // caller's transaction then keeps nothing of it.
  virtual size_t Read(uint8_t* out, size_t capacity) = 0;
};

// The bytes of a vector as a ContentsSource; the vector must outlive the source.
class BytesSource : public ContentsSource {
 public:
  explicit BytesSource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t Size() const noexcept override { return bytes_.size(); }
  size_t Read(uint8_t* out, size_t capacity) override;

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

// A file about to be stored.
struct NewFile {
  HostText filename;
  HostText linkPath;
  uint32_t checksum = 0;
  bool isLinked = false;
  // Null: no contents are stored (a linked file). With `source`, contents are ignored.
  const std::vector<uint8_t>* contents = nullptr;
  // Who stores the contents and records the link path; may be empty.
  HostText storedBy;
  // The contents as a source (a request's text, decoded as it is stored); read once.
  ContentsSource* source = nullptr;
};

// The source of a new file's contents: its own, or one over its bytes made in *bytes; null for a
// file without contents.
ContentsSource* SourceOf(const NewFile& file, std::optional<BytesSource>* bytes);

// Receives stored contents piece by piece, in order; the bytes are valid only during the call.
// A sink may raise, which ends the reading.
using ContentsSink = std::function<void(const uint8_t* data, size_t size)>;

class FileStore {
 public:
  virtual ~FileStore() = default;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // Tells this workspace apart from every other; stays the same for the life of the workspace.
  virtual const HostText& Identifier() const noexcept = 0;

  // One transaction on the store. Only one is open on a store at a time.
  class Transaction {
   public:
    enum class Kind { kRead, kWrite };
    Transaction(FileStore& store, Kind kind);
    // Rolls back unless Commit succeeded.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    FileStore& store_;
    bool open_ = false;
  };

  // The following need an open transaction; the writing ones a writing one.
  virtual std::optional<StoredFile> FindFile(int32_t oid) = 0;
  // Hands the contents of the file's current version to `sink` in the pieces the store keeps
  // (about 1 MiB each), so that no reader needs a whole copy; a file without contents gives
  // nothing. Their size is StoredFile::contentsSize; the pieces are the stored ones, unchecked.
  virtual void StreamContents(int32_t oid, const ContentsSink& sink) = 0;
  // The contents of the file's current version, gathered whole.
  std::vector<uint8_t> ReadContents(int32_t oid);
  // Every stored file, in the order of their OIDs.
  virtual std::vector<StoredFile> ListFiles() = 0;
  // Hands every stored file to `sink`, in the order of their OIDs, without holding them all: the
  // record handed over is valid only during the call. By default over ListFiles.
  virtual void ForEachFile(const std::function<void(const StoredFile&)>& sink);
  // Stores a new file (with its first version when it has contents) and returns its OID, which
  // no other file of the workspace has had.
  virtual int32_t InsertFile(const NewFile& file) = 0;
  // Sets the holder of the checkout; an empty owner ends the checkout.
  virtual void SetCheckoutOwner(int32_t oid, const HostText& owner) = 0;
  // Stores the contents with their checksum and their SHA-256 as the file's next version; the
  // versions before it are kept. `storedBy` may be empty. `sha256` is the contents' hash when the
  // caller has computed it already; empty, it is computed here.
  virtual void StoreContents(int32_t oid, ContentsSource& contents, uint32_t checksum,
                             const HostText& storedBy, const HostText& sha256 = HostText()) = 0;
  void StoreContents(int32_t oid, const std::vector<uint8_t>& contents, uint32_t checksum,
                     const HostText& storedBy, const HostText& sha256 = HostText()) {
    BytesSource source(contents);
    StoreContents(oid, source, checksum, storedBy, sha256);
  }
  // The file's stored versions, oldest first; none for a file without contents.
  virtual std::vector<StoredVersion> ListVersions(int32_t oid) = 0;
  // Hands one stored version's contents to `sink` as StreamContents does; false (and nothing
  // handed) when the file has no such version.
  virtual bool StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) = 0;
  // The contents of one stored version, gathered whole; nullopt when the file has no such version.
  std::optional<std::vector<uint8_t>> ReadVersion(int32_t oid, int32_t version);
  virtual void SetLinked(int32_t oid, bool isLinked) = 0;
  // Takes the file out of the workspace. The reference host deletes its record, every version
  // and its checkout; the team store marks it removed (who, when, the comment as the reason) and
  // keeps every version. Its OID is never handed out again.
  virtual void EraseFile(int32_t oid) = 0;

  // Gives the file the stored name `newName` and records the rename (who: the store's user,
  // `user` where the store does not know it; when; the name before and after) as an event of
  // the file. The caller has checked the name and the file's state; a store that keeps no
  // renames refuses (E_NOTIMPL).
  virtual void RenameFile(int32_t oid, const HostText& newName, const HostText& user);

  // The comment the changes are recorded with: a checkout's, a stored version's, a removal's
  // reason. Set by the workspace for the commands of one client operation; empty: none.
  void SetComment(HostText comment) { comment_ = std::move(comment); }
  const HostText& Comment() const noexcept { return comment_; }

  // Whether a new file's OID is drawn where a rollback does not give it back (a server's
  // sequence): the caller then checks a new file's contents before it is inserted, so that a
  // refused file uses up no OID.
  virtual bool KeepsOidsOfRollbacks() const noexcept { return false; }

  // Whether the store has administrators who may break checkouts, restore and purge files
  // (the team store); the reference host has none: whoever can write its file can change it.
  virtual bool HasAdministrators() const noexcept { return false; }
  // Removed files (IsRemoved), in the order of their OIDs; none where removing deletes.
  virtual std::vector<StoredFile> ListRemovedFiles() { return {}; }
  // What was done to the file besides storing versions, oldest first; none where nothing is kept.
  virtual std::vector<WorkspaceEvent> ListEvents(int32_t oid) {
    (void)oid;
    return {};
  }
  // For every file nobody holds now whose checkout was broken: the last break, in the order of
  // the OIDs (one read for a whole listing).
  virtual std::vector<WorkspaceEvent> ListLastBreaks() { return {}; }
  // Export and import of a whole workspace (workspace_copy.h). The export is the reading
  // methods above plus these two; the import writes a store that holds nothing yet, inside one
  // writing transaction, every fact exactly as the source had it. A store that cannot be
  // written this way refuses the import methods (E_NOTIMPL).
  //
  // The highest OID the workspace has handed out (0 for none), removed and deleted files
  // included, so that a copy never hands one out again.
  virtual int32_t LastOid();
  // True when the workspace has never stored a file.
  virtual bool IsEmpty();
  // Makes `identity` the workspace's identity (Identifier()), as the source's was.
  virtual void ImportIdentity(const HostText& identity);
  // Stores the file's record with its OID and every recorded fact of it, without contents.
  virtual void ImportFile(const StoredFile& file);
  // Stores one version of the file with its recorded facts; `produce` hands the contents to the
  // sink it is given, piece by piece, so that no whole copy is held.
  virtual void ImportVersion(int32_t oid, const StoredVersion& version,
                             const std::function<void(const ContentsSink&)>& produce);
  // Stores one event of a file's history, as recorded.
  virtual void ImportEvent(const WorkspaceEvent& event);
  // Makes `oid` the highest OID handed out: the next file gets a higher one.
  virtual void ImportLastOid(int32_t oid);

  // An administrator's commands; a store without administrators refuses them (E_NOTIMPL).
  // Ends anyone's checkout of the file, recording who did it, when, whose it was and why.
  virtual void BreakCheckout(int32_t oid, const HostText& reason);
  // Puts a removed file back, with every version it had.
  virtual void RestoreFile(int32_t oid, const HostText& reason);
  // Deletes a removed file and every version of it, recording who did it, when and why.
  virtual void PurgeFile(int32_t oid, const HostText& reason);

 protected:
  FileStore() = default;

  // What a Transaction asks of the store. Rollback runs from a destructor and cannot fail.
  virtual void BeginTransaction(Transaction::Kind kind) = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() noexcept = 0;

 private:
  HostText comment_;
};

}  // namespace qv::hostcore
