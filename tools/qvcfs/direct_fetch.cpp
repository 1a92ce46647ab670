/*
 * Fetches an oversized stored version straight from the host into a temporary beside the target,
 * then swaps it in under the target's name. FetchDirectly drives the work: it prepares the folder,
 * sweeps out old temporaries, streams the pieces through Temporary and PassingDigest, and then
 * calls Finish, the caller's hook and Place in that order. Until Place succeeds, Temporary's
 * destructor removes the partial copy, so an exception on the way needs no cleanup of its own. The
 * link limit from FollowChars is worked out once and handed to the file calls made on the target,
 * its temporary and the tree's folders.
 */
#include "tools/qvcfs/direct_fetch.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/com/automation_limits.h"
#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 64;

std::string Quoted(const fs::path& path) { return "'" + path.u8string() + "'"; }

// Platform calls take OLE text, so a path is converted through UTF-8, and one that does not
// convert ends the action with a failure instead of reaching the disk in altered form.
OleText OlePath(const fs::path& path, const std::string& action) {
  OleText text;
  if (!FromUtf8(path.u8string(), &text)) {
    FailClient(action, E_INVALIDARG, Quoted(path) + " is not valid UTF-8.");
  }
  return text;
}

// Takes the digits from the highest four bits down and keeps leading zeros, so 0xBEEF gives
// "~qv0000beef.tmp". The fixed eight digits matter: IsTemporaryName accepts no other count, and a
// shorter name would never be swept.
std::string TemporaryName(uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "~qv";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
  return name + ".tmp";
}

// Either code means that the name is in use, so another name may work. Other errors, such as a
// denied folder, would meet each further name too and are reported at once.
bool NameTaken(uint32_t error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Callers pass the error code they have already saved or read, because later platform calls may
// overwrite the last error. The reason comes without a full stop, since the system's message and
// the ending are added here.
[[noreturn]] void FailOn(const std::string& action, uint32_t error, const std::string& reason) {
  const HRESULT hr = HRESULT_FROM_WIN32(error);
  std::string text = reason + " (" + SystemMessage(hr) + ")";
  if (error == plat::kErrorStoppedOnLink) {
    text += "; a link stands there, inside the checkout tree, where no link is followed. Remove "
            "it and try again.";
  } else {
    text += ".";
  }
  FailClient(action, hr, text);
}

// How much of the target's path may be reached through links: in the checkout tree the roaming
// data folder only, as the component follows it; elsewhere the folders up to the file's name.
uint32_t FollowChars(const DirectFetch& fetch) {
  if (fetch.inCheckoutTree) {
    return static_cast<uint32_t>(OlePath(CheckoutTree().parent_path(), fetch.action).size());
  }
  // The length is that of the path up to and including the last separator: for "/home/ann/a.txt"
  // it is 15 - 5 = 10 characters, "/home/ann/". The file name lies beyond it, so a link standing
  // at the name itself is not followed.
  const OleText target = OlePath(fetch.target, fetch.action);
  return static_cast<uint32_t>(target.size() -
                               OlePath(fetch.target.filename(), fetch.action).size());
}

// The checkout tree's folders down to the copy's, each made without following a link, as the
// component makes them; an existing one must be a folder reached without a link.
void MakeTreeFolders(const fs::path& folder, uint32_t cchFollow, const std::string& action) {
  const fs::path data = CheckoutTree().parent_path();
  fs::path at = data;
  const fs::path relative = folder.lexically_relative(data);
  for (const fs::path& part : relative) {
    at /= part;
    const OleText text = OlePath(at, action);
    // Making the folder first and examining it only when it exists leaves no gap between a check
    // and the creation, and tolerates another process making the same folder meanwhile.
    if (plat::CreateDirectory(text.c_str(), cchFollow)) continue;
    const uint32_t failed = plat::LastError();
    if (failed != ERROR_ALREADY_EXISTS) {
      FailOn(action, failed, "The folder " + Quoted(at) + " cannot be made");
    }
    const uint32_t attributes = plat::GetAttributes(text.c_str(), cchFollow);
    if (attributes == plat::kInvalidAttributes) {
      FailOn(action, plat::LastError(), Quoted(at) + " cannot be read");
    }
    // Links are tested before the folder bit because on Windows a link to a folder carries both
    // attributes and would pass the second test.
    if ((attributes & plat::kAttributeReparsePoint) != 0) {
      FailOn(action, plat::kErrorStoppedOnLink, Quoted(at) + " is not a folder of the tree");
    }
    if ((attributes & plat::kAttributeDirectory) == 0) {
      FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
                 Quoted(at) + " is a file where the checkout tree needs a folder; move it away "
                              "and try again.");
    }
  }
}

// A temporary is renamed moments after its last write; one that nothing has made, written or
// changed for this long was left by a fetch that was killed.
constexpr int64_t kStaleTemporarySeconds = 15 * 60;

// Compares character by character and returns at the first mismatch. The terminating zero matches
// no expected character, so a short name ends the test there and nothing past its end is read.
// Capital hexadecimal digits are accepted too, although TemporaryName writes small ones.
bool IsTemporaryName(const OLECHAR* name) {
  static const char kPrefix[] = "~qv";
  static const char kSuffix[] = ".tmp";
  size_t at = 0;
  for (size_t i = 0; kPrefix[i] != 0; ++i, ++at) {
    if (name[at] != static_cast<OLECHAR>(kPrefix[i])) return false;
  }
  for (int i = 0; i < 8; ++i, ++at) {
    const OLECHAR c = name[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  for (size_t i = 0; kSuffix[i] != 0; ++i, ++at) {
    if (name[at] != static_cast<OLECHAR>(kSuffix[i])) return false;
  }
  return name[at] == 0;
}

// The state SweepEntry needs for each entry, passed through ListFolder's untyped context pointer.
// The folder text is borrowed and must outlive the listing.
struct Sweep {
  const OleText* folder;  // ends with a separator
  uint32_t cchFollow;
  int64_t nowSeconds;
  uint32_t removed;
};

// Removes a stale temporary of the copies' names, as the component does where it writes one:
// only plain files, never a folder or a link; a file somebody holds open refuses the deletion
// and is left as it was.
void SweepEntry(void* context, const plat::FolderEntry& entry) {
  Sweep& sweep = *static_cast<Sweep*>(context);
  if ((entry.attributes & (plat::kAttributeDirectory | plat::kAttributeReparsePoint)) != 0) return;
  if (!IsTemporaryName(entry.name)) return;
  // With the limit of 900 seconds, a file changed 899 seconds ago stays and one changed 900
  // seconds ago goes. A change time in the future gives a negative age, so that file stays as
  // well.
  if (sweep.nowSeconds - entry.changedSeconds < kStaleTemporarySeconds) return;
  const OleText path = *sweep.folder + OleText(entry.name);
  // The attributes are read again just before the deletion, because the entry may have been
  // replaced by a link or folder since it was listed.
  const uint32_t attributes = plat::GetAttributes(path.c_str(), sweep.cchFollow);
  if (attributes == plat::kInvalidAttributes ||
      (attributes & (plat::kAttributeDirectory | plat::kAttributeReparsePoint)) != 0) {
    return;
  }
  // Finish may have made an abandoned copy read-only, and Windows refuses to delete a read-only
  // file, so the bit is cleared first. When the deletion then fails, the branch below puts the old
  // attributes back.
  if ((attributes & plat::kAttributeReadOnly) != 0 &&
      !plat::SetAttributes(path.c_str(), attributes & ~plat::kAttributeReadOnly, sweep.cchFollow)) {
    return;
  }
  if (plat::DeleteFile(path.c_str(), sweep.cchFollow)) {
    ++sweep.removed;
  } else if ((attributes & plat::kAttributeReadOnly) != 0) {
    plat::SetAttributes(path.c_str(), attributes, sweep.cchFollow);
  }
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The copy under its temporary name until Place; removed on destruction unless placed.
class Temporary {
 public:
  // Keeps a reference to the fetch, which must therefore outlive this object. The temporary is
  // made in the target's own folder so that the later replacement stays within one folder.
  Temporary(const DirectFetch& fetch, uint32_t cchFollow)
      : fetch_(fetch), cchFollow_(cchFollow) {
    std::random_device device;
    std::mt19937 names(device());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      OleText candidate =
          OlePath(fetch_.target.parent_path() / TemporaryName(names()), fetch_.action);
      // Creation fails if the name exists, so a file of another fetch is never opened or
      // overwritten. The path is stored only on success, so it never names a file this object did
      // not make.
      file_ = plat::CreateNewForWriting(candidate.c_str(), cchFollow_);
      if (file_ != plat::kInvalidFile) {
        path_ = std::move(candidate);
        return;
      }
      const uint32_t error = plat::LastError();
      if (!NameTaken(error)) {
        FailOn(fetch_.action, error,
               "A new file cannot be made in " + Quoted(fetch_.target.parent_path()) +
                   ", so " + Quoted(fetch_.target) + " was left as it was");
      }
    }
    FailClient(fetch_.action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
               "No free temporary name was found in " + Quoted(fetch_.target.parent_path()) +
                   "; remove the files named ~qv*.tmp there that no program writes.");
  }
  ~Temporary() {
    // The file is closed before it is deleted, since Windows may refuse to delete one that is
    // open. The read-only bit is cleared for the same reason: a failure after Finish, in the
    // caller's hook or in Place, leaves a copy that already carries it.
    plat::Close(file_);
    if (placed_ || path_.empty()) return;
    const uint32_t attributes = plat::GetAttributes(path_.c_str(), cchFollow_);
    if (attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0) {
      plat::SetAttributes(path_.c_str(), attributes & ~plat::kAttributeReadOnly, cchFollow_);
    }
    plat::DeleteFile(path_.c_str(), cchFollow_);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Writes at most 1 MiB (1,048,576 bytes) per call, which also keeps the count within 32 bits. A
  // block of 2,621,440 bytes goes out as 1,048,576, 1,048,576 and 524,288.
  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
      uint32_t done = 0;
      if (!plat::Write(file_, data, count, &done) || done != count) {
        const uint32_t error = plat::LastError();
        // A short write may leave no error code behind. It is then reported as a full disk, so
        // that the failure never carries a success code.
        FailOn(fetch_.action, error != ERROR_SUCCESS ? error : ERROR_DISK_FULL,
               "Writing the copy of " + Quoted(fetch_.target) + " failed, so it was left as it "
               "was; make room and try again");
      }
      data += count;
      size -= count;
    }
  }

  // On the storage device and closed, read-only unless writable.
  void Finish() {
    // The flush needs the open handle and so comes before the close. It also comes before Place,
    // so that the target's name is not given to contents still waiting to be stored.
    if (!plat::Flush(file_)) {
      FailOn(fetch_.action, plat::LastError(),
             "Writing the copy of " + Quoted(fetch_.target) + " to the disk failed, so it was "
             "left as it was; make room and try again");
    }
    plat::Close(file_);
    file_ = plat::kInvalidFile;
    if (fetch_.writable) return;
    const uint32_t attributes = plat::GetAttributes(path_.c_str(), cchFollow_);
    if (attributes == plat::kInvalidAttributes ||
        !plat::SetAttributes(path_.c_str(), attributes | plat::kAttributeReadOnly, cchFollow_)) {
      FailOn(fetch_.action, plat::LastError(),
             "The copy of " + Quoted(fetch_.target) + " cannot be made read-only, so it was "
             "not put in place");
    }
  }

  // Gives the copy the target's name, replacing what stands there (a link as a name). A
  // read-only copy there loses its read-only state only for the replacement, and gets it back
  // when that fails.
  void Place() {
    const OleText target = OlePath(fetch_.target, fetch_.action);
    const uint32_t before = plat::GetAttributes(target.c_str(), cchFollow_);
    // A link is left out here: its attributes are not touched, because the replacement takes over
    // the link's name and should not change the file it points to.
    const bool wasReadOnly = before != plat::kInvalidAttributes &&
                             (before & plat::kAttributeReparsePoint) == 0 &&
                             (before & plat::kAttributeReadOnly) != 0;
    if (wasReadOnly) {
      plat::SetAttributes(target.c_str(), before & ~plat::kAttributeReadOnly, cchFollow_);
    }
    if (!plat::ReplaceFile(path_.c_str(), target.c_str(), cchFollow_)) {
      // The error is saved before the attributes are restored, as that call may set a new last
      // error.
      const uint32_t error = plat::LastError();
      if (wasReadOnly) plat::SetAttributes(target.c_str(), before, cchFollow_);
      FailOn(fetch_.action, error,
             "The fetched copy cannot take the place of " + Quoted(fetch_.target) +
                 ", which was left as it was; close the programs that hold it open and try "
                 "again");
    }
    // From here the temporary name no longer belongs to this object, and the destructor must not
    // delete anything under it.
    placed_ = true;
  }

 private:
  const DirectFetch& fetch_;
  uint32_t cchFollow_;
  OleText path_;
  plat::FileHandle file_ = plat::kInvalidFile;
  bool placed_ = false;
};

// The piece digest of the bytes as they pass, cut into pieces of PieceDigest::kPieceBytes
// whatever pieces the store hands over.
class PassingDigest {
 public:
  // Fills a buffer borrowed from the digest and hashes it only when full. If three blocks of 0.75
  // piece arrive, the second completes piece one and leaves 0.5, and the third completes piece two
  // and leaves 0.25 for Finish.
  void Update(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (buffer_ == nullptr) {
        buffer_ = digest_.Next();
        filled_ = 0;
      }
      const size_t take = std::min<size_t>(size, PieceDigest::kPieceBytes - filled_);
      std::copy(data, data + take, buffer_ + filled_);
      filled_ += static_cast<uint32_t>(take);
      data += take;
      size -= take;
      if (filled_ == PieceDigest::kPieceBytes) {
        digest_.Hash(buffer_, filled_);
        // Dropping the buffer makes the next byte ask for a new one. If no byte follows, Finish
        // sees no buffer and hashes no empty last piece.
        buffer_ = nullptr;
      }
    }
  }
  std::string Finish() {
    if (buffer_ != nullptr) digest_.Hash(buffer_, filled_);
    buffer_ = nullptr;
    return digest_.Finish();
  }

 private:
  PieceDigest digest_;
  uint8_t* buffer_ = nullptr;
  uint32_t filled_ = 0;
};

// Two small hexadecimal digits per byte, high half first, so 0xA7 becomes "a7". The result is
// empty when the hash cannot be completed. Final ends the hash, so this is called once, after the
// last byte.
std::string DigestHex(plat::Sha256& hash) {
  uint8_t digest[plat::kSha256Bytes];
  if (!hash.Final(digest)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

}  // namespace

uint32_t RemoveStaleTemporaries(const fs::path& folder, uint32_t cchFollow, int64_t nowSeconds) {
  OleText text;
  if (!FromUtf8(folder.u8string(), &text)) return 0;
  // SweepEntry appends the bare entry name to this text, so the separator has to be there:
  // "/srv/a" becomes "/srv/a/".
  if (text.empty() || text.back() != plat::kPathSeparator) text.push_back(plat::kPathSeparator);
  Sweep sweep{&text, cchFollow, nowSeconds, 0};
  // The listing's own result is not examined, so a folder that cannot be listed does not stop a
  // fetch; the sweep is only housekeeping.
  plat::ListFolder(text.c_str(), cchFollow, &SweepEntry, &sweep);
  return sweep.removed;
}

bool NeedsDirectFetch(const hostcore::StoredFile& file) {
  // The limit itself still goes through the component; only a size above it is fetched here.
  // Linked files and files without contents are excluded whatever size they record.
  return !file.isLinked && file.hasContents && file.contentsSize > plat::kLargestStoredFileBytes;
}

std::optional<hostcore::StoredFile> DirectlyFetched(const WorkspaceSession& session,
                                                    int32_t oid) {
  std::optional<hostcore::StoredFile> file = session.FindFile(oid);
  // A removed file is refused by the component, as every command refuses it.
  if (!file || file->IsRemoved() || !NeedsDirectFetch(*file)) return std::nullopt;
  return file;
}

// Has two ways out: when the target already holds the version as a plain file, only its attributes
// change; otherwise the whole version is streamed, finished and placed.
LocalFile FetchDirectly(const WorkspaceSession& session, const hostcore::StoredFile& file,
                        const DirectFetch& fetch, const std::function<void()>& beforePlacing) {
  const uint32_t cchFollow = FollowChars(fetch);
  const fs::path folder = fetch.target.parent_path();
  if (fetch.inCheckoutTree) {
    MakeTreeFolders(folder, cchFollow, fetch.action);
  } else {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      FailClient(fetch.action, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                 "The folder " + Quoted(folder) + " cannot be made: " + error.message() +
                     "; name a folder you may write to.");
    }
  }
  if (fetch.current != nullptr) {
    const OleText target = OlePath(fetch.target, fetch.action);
    const uint32_t attributes = plat::GetAttributes(target.c_str(), cchFollow);
    // A link at the target fails this test even if the file behind it holds the right contents,
    // and the full fetch below then replaces the link with a real file.
    if (attributes != plat::kInvalidAttributes &&
        (attributes & (plat::kAttributeReparsePoint | plat::kAttributeDirectory)) == 0) {
      // The hook runs on this path too, before the attributes change, so a caller's refusal leaves
      // the file untouched.
      if (beforePlacing) beforePlacing();
      // Only the read-only bit is altered and the other attributes are carried over. When the
      // state is already right, no call is made.
      const uint32_t wanted = fetch.writable ? attributes & ~plat::kAttributeReadOnly
                                             : attributes | plat::kAttributeReadOnly;
      if (wanted != attributes && !plat::SetAttributes(target.c_str(), wanted, cchFollow)) {
        FailOn(fetch.action, plat::LastError(),
               Quoted(fetch.target) + " holds the stored version but cannot be made " +
                   (fetch.writable ? "writable" : "read-only"));
      }
      LocalFile kept = *fetch.current;
      kept.writable = fetch.writable;
      return kept;
    }
  }
  // The sweep runs before this fetch makes its own temporary, and only after the shortcut above
  // has been ruled out.
  RemoveStaleTemporaries(folder, cchFollow, NowSeconds());
  Temporary copy(fetch, cchFollow);
  PassingDigest pieces;
  // Only a version recorded without a hash is hashed here; any other is checked against its
  // recorded SHA-256 as it passes.
  std::optional<plat::Sha256> hash;
  // The optional stays empty when a hash is recorded, which spares a second SHA-256 pass over a
  // very large file.
  if (file.sha256.empty()) hash.emplace();
  bool writeFailed = false;
  try {
    session.StreamVersion(file.oid, file.version, [&](const uint8_t* data, size_t size) {
      try {
        copy.Write(data, size);
      } catch (...) {
        // A failed local write and damaged stored contents both arrive below as ClientFailure.
        // This flag tells them apart, so a full disk is not described as a fault of the stored
        // version.
        writeFailed = true;
        throw;
      }
      pieces.Update(data, size);
      if (hash) hash->Update(data, size);
    });
  } catch (const ClientFailure& failure) {
    if (writeFailed) throw;
    // The host's reasons say what is wrong with the stored version; this says what became of
    // the copy.
    std::vector<ErrorLine> lines = failure.Lines();
    // The outcome for the target goes first and the host's own lines follow unchanged. The
    // original result code is kept as well, so callers can still act on it.
    lines.insert(lines.begin(),
                 ErrorLine{"The stored contents were not fetched whole and intact, so nothing "
                               "was put at " + Quoted(fetch.target) +
                               ": whatever stood there is as it was.",
                           "qvcfs", {}});
    throw ClientFailure(fetch.action, failure.Result(), std::move(lines));
  }
  copy.Finish();
  // An exception from the hook unwinds through the copy's destructor, which removes the finished
  // temporary while the target stands as before.
  if (beforePlacing) beforePlacing();
  copy.Place();
  // The record is built from the stored file's data and the digests taken while streaming, so the
  // large copy is not read back from the disk.
  LocalFile placed;
  placed.exists = true;
  placed.writable = fetch.writable;
  placed.size = file.contentsSize;
  placed.sha256 = hash ? DigestHex(*hash) : ToUtf8(file.sha256.data(), file.sha256.size());
  placed.pieces = pieces.Finish();
  placed.checksum = file.checksum;
  return placed;
}

}  // namespace qv::cli
