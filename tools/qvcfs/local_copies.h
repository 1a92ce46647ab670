// The client's view of local copies: where the component keeps them, what state they are in,
// what the client last placed there, and the backups it keeps before replacing one.
//
// The client keeps its own records under its state folder, never inside the checkout tree
// (POSIX: $XDG_STATE_HOME, else $HOME/.local/state, else the roaming data folder's
// "qvcfs-state"; Windows: the local application data folder, else the roaming one; then
// "qvcfs"):
//   copies/<SHA-256 of the workspace identifier>/<OID>   the SHA-256 of the copy last placed
//   backups/<OID>-<UTC time>-<n>-<stored name>          the bytes of a replaced local copy
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qv::cli {

// The checkout path of oid stored as `filename` in the workspace named `identifier`: the
// roaming data folder, the tree's folder, the escaped identifier, the OID and the name. The
// escaping is the component's table (see README, "The checkout tree"). Raises ClientFailure when
// the data folder cannot be found.
std::filesystem::path CheckoutPathOf(const std::string& identifier, int32_t oid,
                                     const std::string& filename);

// The workspace identifier as one folder name of the checkout tree.
std::string WorkspaceFolderName(const std::string& identifier);

// The client's state folder (not created), from the platform's own file. Raises ClientFailure
// when none of the candidates can be found.
std::filesystem::path StateFolder();

// What a local file holds (without contents: only whether it exists, its kind, write state and
// size). Raises ClientFailure naming the file and the system's reason when it exists but cannot
// be read.
struct LocalFile {
  bool exists = false;
  bool isFolder = false;
  bool writable = false;
  uint64_t size = 0;
  std::string sha256;  // lowercase hexadecimal
  uint32_t checksum = 0;
};
LocalFile ReadLocalFile(const std::filesystem::path& file, bool withContents = true);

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

// The last placed copies of one workspace.
class PlacedCopies {
 public:
  explicit PlacedCopies(const std::string& identifier);
  // The SHA-256 of the copy last placed for oid; none when the client has no record.
  std::optional<std::string> Find(int32_t oid) const;
  // Records the copy now at `copy` as placed; a missing copy removes the record. Failures to
  // write the record are not reported: the record only makes later answers more precise.
  void Record(int32_t oid, const std::filesystem::path& copy) const;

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

// Copies `file` into the backups folder and returns the backup's path. Raises ClientFailure
// naming both paths and the system's reason when it cannot be made; the file is left alone.
std::filesystem::path KeepBackup(const std::filesystem::path& file, int32_t oid);

}  // namespace qv::cli
