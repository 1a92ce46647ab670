// The client's view of local copies: where the component keeps them, what state they are in,
// what the client last placed there, and the backups it keeps before replacing one.
//
// The client keeps its own records under its state folder, never inside the checkout tree
// (POSIX: $XDG_STATE_HOME, else $HOME/.local/state, else the roaming data folder's
// "qvcfs-state"; Windows: the local application data folder, else the roaming one; then
// "qvcfs"):
//   copies/<SHA-256 of the workspace identifier>/<OID>   the SHA-256 of the copy last placed
//                                                         and, once a read of the copy has
//                                                         computed it, a blank and its piece
//                                                         digest
//   backups/<OID>-<UTC time>-<n>-<stored name>          the bytes of a replaced local copy (a
//                                                         long name shortened with a hash, see
//                                                         ShortenedStateName)
// Every one of them is written as state_files.h says: never through a link, whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/state_files.h"

namespace qv::cli {

// The checkout tree: the tree's folder (the wire's) in the roaming data folder. Raises
// ClientFailure when the data folder cannot be found.
std::filesystem::path CheckoutTree();

// The checkout path of oid stored as `filename` in the workspace named `identifier`: the
// roaming data folder, the tree's folder, the escaped identifier, the OID and the name. The
// folder and the escape are the wire's (wire/checkout_tree.h), the component's own. Raises ClientFailure when
// the data folder cannot be found.
std::filesystem::path CheckoutPathOf(const std::string& identifier, int32_t oid,
                                     const std::string& filename);
// The folder of the workspace named `identifier` in the checkout tree, which holds one folder per
// OID; found (and the data folder made when missing) once for a walk over many files.
std::filesystem::path WorkspaceCheckoutFolder(const std::string& identifier);

// The workspace identifier as one folder name of the checkout tree.
std::string WorkspaceFolderName(const std::string& identifier);

// The client's state folder (not created), from the platform's own file. Raises ClientFailure
// when none of the candidates can be found.
std::filesystem::path StateFolder();

// What a local file holds: whether it exists, its kind, write state and size, and as much of
// its contents' identity as the caller asks for. Raises ClientFailure naming the file and the
// system's reason when it exists but cannot be read.
struct LocalFile {
  bool exists = false;
  bool isFolder = false;
  bool writable = false;
  uint64_t size = 0;
  std::string sha256;  // lowercase hexadecimal; empty unless asked for
  std::string pieces;  // the piece digest (PieceDigest), lowercase hexadecimal; empty unless asked
                       // for or when it could not be computed
  uint32_t checksum = 0;  // 0 unless asked for (wire/checksum.h)
};

// What the client wrote down when it placed a copy: the copy's SHA-256 and its piece digest
// (empty in a record written before the client kept one).
struct PlacedRecord {
  std::string sha256;
  std::string pieces;
};

// The record of what the client placed at one copy, read the first time it is asked for: most
// copies' bytes settle their state alone, and those cost no read of their record.
class RecordOnDemand {
 public:
  explicit RecordOnDemand(std::function<std::optional<PlacedRecord>()> read)
      : read_(std::move(read)) {}
  const std::optional<PlacedRecord>& Get() const {
    if (!done_) {
      record_ = read_();
      done_ = true;
    }
    return record_;
  }

 private:
  std::function<std::optional<PlacedRecord>()> read_;
  mutable std::optional<PlacedRecord> record_;
  mutable bool done_ = false;
};

// How much of a file's contents ReadLocalFile reads. The contents are read once, in large
// pieces, whatever is asked for; never held whole.
enum class LocalContents {
  kNone,                // the attributes and size only
  kSha256,              // and the SHA-256
  kSha256AndChecksum,   // and the exchanged checksum, for a workspace that offers no hash
};
//
// With `placed`, the record of the copy the client placed at `file`, the SHA-256 of a file of
// more than one piece is learnt the cheap way when it can be: every byte is read and its piece
// digest computed (on several threads), and when that equals the record's, the copy holds what
// was placed and its SHA-256 is the record's. Only a copy that differs is hashed once more as a
// whole. A file of one piece is hashed once for both, and its record is not asked for.
LocalFile ReadLocalFile(const std::filesystem::path& file,
                        LocalContents contents = LocalContents::kSha256AndChecksum,
                        const std::optional<PlacedRecord>& placed = std::nullopt);
LocalFile ReadLocalFile(const std::filesystem::path& file, LocalContents contents,
                        const RecordOnDemand& placed);

// A folder of local copies opened once, for looking at many copies beneath it (status looks at
// every copy of a workspace): each copy is then reached from the opened folder instead of by its
// whole path, links beneath it followed as ReadLocalFile follows them. A folder that cannot be
// opened is looked into by path, so that every answer and every failure reads the same.
class CopiesFolder {
 public:
  explicit CopiesFolder(std::filesystem::path folder);
  const std::filesystem::path& Path() const noexcept { return path_; }
  // ReadLocalFile of the file at `relative` beneath the folder; failures name its whole path.
  // Safe on several threads.
  LocalFile Read(const std::filesystem::path& relative, LocalContents contents,
                 const RecordOnDemand& placed) const;

 private:
  std::filesystem::path path_;
  UniqueResource<plat::FolderHandleTraits> folder_;
};

// The piece digest of a file's bytes fed in order: the SHA-256 of the length (8 bytes, little
// endian) followed by the SHA-256 of every piece of kPieceBytes in order (the last one may be
// shorter; an empty file is one empty piece). Each piece is hashed apart, on several threads,
// so it costs a fraction of the time that one SHA-256 over the whole file takes, and it is as
// hard to forge: two files with the same digest hold the same bytes.
class PieceDigest {
 public:
  static constexpr uint32_t kPieceBytes = 1 << 20;

  PieceDigest();
  ~PieceDigest();
  PieceDigest(const PieceDigest&) = delete;
  PieceDigest& operator=(const PieceDigest&) = delete;

  // A buffer of kPieceBytes to read the next piece into; waits while every buffer is in use.
  uint8_t* Next();
  // Hashes the buffer that Next gave, holding count bytes (kPieceBytes for every piece but the
  // last); the buffer belongs to the digest afterwards.
  void Hash(uint8_t* buffer, uint32_t count);
  // The digest; empty when the platform's hash provider failed.
  std::string Finish();

 private:
  struct Shared;
  void Work();

  std::unique_ptr<Shared> shared_;
};

// The SHA-256 (lowercase hexadecimal) of bytes.
std::string Sha256Hex(const void* data, size_t size);

// What the workspace stores of an embedded file, as far as a copy is compared with it: its
// strong hash when the workspace offers one, else its checksum only.
struct StoredVersion {
  std::optional<std::string> sha256;
  uint32_t checksum = 0;
};

// The state of a local copy of an embedded file.
enum class CopyState {
  kMissing,                   // no file at the checkout path
  kCurrent,                   // the stored version
  kModified,                  // not what the workspace last gave it
  kStale,                     // what the workspace last gave it, but an older version
  kWritableWithoutCheckout,   // writable although the user holds no checkout
};
const char* CopyStateName(CopyState state);

// The records of one workspace's placed copies, their folder walked to once for reading many
// of them (status): each record is then one open. Safe on several threads.
class PlacedRecords {
 public:
  explicit PlacedRecords(const std::string& identifier);
  // PlacedCopies::FindRecord.
  std::optional<PlacedRecord> Find(int32_t oid) const;

 private:
  StateFolderFiles files_;
};

// The last placed copies of one workspace.
class PlacedCopies {
 public:
  explicit PlacedCopies(const std::string& identifier);
  // The SHA-256 of the copy last placed for oid; none when the client has no record.
  std::optional<std::string> Find(int32_t oid) const;
  // The whole record of the copy last placed for oid.
  std::optional<PlacedRecord> FindRecord(int32_t oid) const;
  // Records the copy now at `copy` as placed, reading it; a missing copy removes the record.
  // Failures to write the record are not reported: the record only makes later answers more
  // precise.
  void Record(int32_t oid, const std::filesystem::path& copy) const;
  // Records a copy whose contents the caller has just read.
  void Record(int32_t oid, const LocalFile& copy) const;
  // Records that the component placed the stored version whose SHA-256 is `sha256` at oid's
  // copy, without reading the copy: for a copy the component wrote and checked against that
  // hash as it wrote it. The record then holds no piece digest; the first read that compares
  // the copy with the record hashes it whole and can bring the record up to date (see
  // RecordPlaced). Every later state is still decided by the bytes the copy holds then, so a
  // copy changed behind the record's back shows as modified, never as current.
  void RecordStored(int32_t oid, const std::string& sha256) const;
  // Writes `record` as the record of oid's copy, for a copy moved here from another folder of
  // the tree. Raises ClientFailure when it cannot be written.
  void Keep(int32_t oid, const PlacedRecord& record) const;
  // Removes the record of oid's copy; a missing one is no failure.
  void Forget(int32_t oid) const;

 private:
  std::filesystem::path folder_;
};

// True when the local copy holds exactly the stored version, as far as can be told: by the
// strong hash when the workspace offers one, else by the checksum, unless the record of what was
// placed shows that the copy changed since.
bool HoldsStoredVersion(const LocalFile& local, const StoredVersion& stored,
                        const std::optional<std::string>& placed);

CopyState ClassifyCopy(const LocalFile& local, const StoredVersion& stored,
                       const std::optional<std::string>& placed, bool checkedOutToMe);
// The same with the record asked for only when the copy's bytes leave its state open.
CopyState ClassifyCopy(const LocalFile& local, const StoredVersion& stored,
                       const RecordOnDemand& placed, bool checkedOutToMe);

// Whether a local copy of an embedded file holds edits of the user's, whatever its permissions:
// none when there is no copy (or a folder stands there); unchanged when it holds the stored
// version or what the workspace last placed there; edited otherwise, also when the client keeps
// no record of what it placed and the copy is not the stored version.
enum class CopyEdits { kNoCopy, kUnchanged, kEdited };
CopyEdits EditsOf(const LocalFile& local, const StoredVersion& stored,
                  const std::optional<std::string>& placed);

// Copies `file` into the backups folder and returns the backup's path. Raises ClientFailure
// naming both paths and the system's reason when it cannot be made; the file is left alone, and
// the reason ends with "Nothing was replaced."
std::filesystem::path KeepBackup(const std::filesystem::path& file, int32_t oid);

}  // namespace qv::cli
