/*
 * Reads, writes, removes and backs up the client's own files under the state folder, through the
 * platform file layer instead of standard streams. Each path goes through Locate, which pairs the
 * full text with the length of the prefix where links may be followed, and that pair goes along
 * with the file calls. Writers first make the folders, then fill a Temporary in the target's
 * folder, then rename it over the target and call Keep; leaving earlier by an exception deletes
 * the temporary. Readers answer none on failure, whereas writers raise ClientFailure with the
 * system's reason.
 */
#include "tools/qvcfs/state_files.h"

#include <random>
#include <system_error>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/local_copies.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 64;

std::string Quoted(const fs::path& path) { return "'" + path.u8string() + "'"; }

// A path beneath the state folder as the file seam takes it: the whole path, and how much of it
// may be reached through links (the state folder and its separator).
struct StatePath {
  fs::path full;
  OleText text;
  // Counted in characters of `text`, not in bytes of the UTF-8 path, because the two differ as
  // soon as the root holds a non-ASCII character.
  uint32_t cchFollow = 0;
};

StatePath Locate(const fs::path& root, const fs::path& relative, const std::string& action) {
  StatePath at;
  // Set before the conversions so that the failure message below can name the whole path.
  at.full = root / relative;
  OleText rootText;
  if (!FromUtf8(root.u8string(), &rootText) || !FromUtf8(at.full.u8string(), &at.text)) {
    FailClient(action, E_INVALIDARG, Quoted(at.full) + " is not valid UTF-8.");
  }
  // The extra one is the separator after the root: a root of 9 characters, "/home/u/s", gives 10,
  // so link checking starts with the first name beneath it.
  at.cchFollow = static_cast<uint32_t>(rootText.size() + 1);
  return at;
}

// `error` is the raw code from plat::LastError(), so callers must fetch it before another platform
// call can change it. `what` tells the user what state things were left in and may be empty.
[[noreturn]] void FailOn(const std::string& action, const fs::path& file, uint32_t error,
                         const std::string& what) {
  const HRESULT hr = HRESULT_FROM_WIN32(error);
  std::string reason = Quoted(file) + ": " + SystemMessage(hr);
  if (error == plat::kErrorStoppedOnLink) {
    reason += " A link stands there, in the client's own state folder, where only the client "
              "writes; it is not followed. Remove it and try again.";
  }
  FailClient(action, hr, reason + (what.empty() ? std::string() : " " + what));
}

// The state folder itself, made as the user's own path (links followed), and every folder from
// it to the one that holds `at`, made without following a link.
void MakeFolders(const fs::path& root, const fs::path& relative, const std::string& action,
                 const std::string& what) {
  // create_directories also returns false when the folder is already there, so success is judged
  // by `error` and not by the result.
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
               "The client's state folder " + Quoted(root) + " cannot be made: " +
                   error.message() + ". " + what);
  }
  fs::path folder;
  // Goes from the outermost folder inwards, since each needs its parent: "a/b/c.txt" makes "a" and
  // then "a/b". A bare file name has an empty parent path and makes nothing.
  for (const fs::path& part : relative.parent_path()) {
    folder /= part;
    const StatePath at = Locate(root, folder, action);
    // Creation is tried first and the name examined only if it is taken, so a folder made
    // meanwhile by another run of the client is accepted like one made here.
    if (plat::CreateDirectory(at.text.c_str(), at.cchFollow)) continue;
    const uint32_t failed = plat::LastError();
    if (failed != ERROR_ALREADY_EXISTS) FailOn(action, at.full, failed, what);
    // An existing name must be a folder reached without a link.
    const uint32_t attributes = plat::GetAttributes(at.text.c_str(), at.cchFollow);
    if (attributes == plat::kInvalidAttributes) FailOn(action, at.full, plat::LastError(), what);
    // Tested before the directory bit, because a link to a folder can carry both attributes and
    // must be refused as a link.
    if ((attributes & plat::kAttributeReparsePoint) != 0) {
      FailOn(action, at.full, plat::kErrorStoppedOnLink, what);
    }
    if ((attributes & plat::kAttributeDirectory) == 0) {
      FailOn(action, at.full, ERROR_DIRECTORY, "It should be a folder of the client's; move it "
                                               "away and try again. " + what);
    }
  }
}

// Writes all eight hexadecimal digits, highest first, keeping leading zeros: 0x0badf00d becomes
// "~qv0badf00d.tmp". RemoveStaleTemporaries recognises names of this form and leaves a shorter one
// such as "~qv123.tmp" alone, so the two must change together.
std::string TemporaryName(uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "~qv";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
  return name + ".tmp";
}

// Tells a collision, which is worth another name or its own message, from failures that a
// different name would not cure.
bool NameTaken(uint32_t error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// A temporary beside `relative`, removed when it was not given its name.
class Temporary {
 public:
  Temporary(const fs::path& root, const fs::path& relative, const std::string& action)
      : root_(root), relative_(relative), action_(action) {}
  ~Temporary() {
    // Closed before the deletion, since Windows can refuse to delete a file that is still open.
    plat::Close(file_);
    // `at_` stays empty until Make succeeds, so a name that belonged to someone else is never
    // deleted here. After Keep the temporary name no longer exists, having been renamed.
    if (!at_.text.empty() && !kept_) plat::DeleteFile(at_.text.c_str(), at_.cchFollow);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // Tries free names with `make` until one is made; `make` answers false with the seam's last
  // error set when it failed.
  template <typename MakeAt>
  void Make(const std::string& what, MakeAt make) {
    std::random_device device;
    std::mt19937 names(device());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      // The candidate lies in the target's own folder, so the later rename stays within one folder
      // and need not move data between volumes.
      StatePath candidate =
          Locate(root_, relative_.parent_path() / TemporaryName(names()), action_);
      if (make(candidate)) {
        at_ = std::move(candidate);
        return;
      }
      // Read straight after `make`, whose failure it describes. Only a taken name leads to another
      // attempt; a full disk or a denied folder ends the loop at once.
      const uint32_t error = plat::LastError();
      if (!NameTaken(error)) FailOn(action_, candidate.full, error, what);
    }
    FailClient(action_, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
               "No free temporary name was found in " + Quoted((root_ / relative_).parent_path()) +
                   "; remove the files named ~qv*.tmp there that no program writes. " + what);
  }

  const StatePath& At() const noexcept { return at_; }
  plat::FileHandle& File() noexcept { return file_; }
  void Keep() noexcept { kept_ = true; }

 private:
  fs::path root_;
  fs::path relative_;
  std::string action_;
  StatePath at_;
  plat::FileHandle file_ = plat::kInvalidFile;
  bool kept_ = false;
};

}  // namespace

namespace {

// The bytes of an opened state file; none when it cannot be read.
std::optional<std::string> ReadWhole(plat::FileHandle opened) {
  // Takes ownership of the handle, so it is closed on each return below, and an open that failed
  // arrives here as an empty owner.
  UniqueResource<plat::FileHandleTraits> file(opened);
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    uint32_t done = 0;
    if (!plat::Read(file.Get(), chunk, sizeof chunk, &done)) return std::nullopt;
    bytes.append(chunk, done);
    // A read that does not fill the chunk marks the end: 10000 bytes come as 4096, 4096 and 1808,
    // and exactly 4096 bytes need a second read that yields 0. An empty file gives an empty
    // string, which differs from none.
    if (done < sizeof chunk) return bytes;
  }
}

}  // namespace

std::optional<std::string> ReadStateFile(const fs::path& relative) {
  const fs::path root = StateFolder();
  StatePath at;
  try {
    at = Locate(root, relative, "reading the client's records");
  } catch (const ClientFailure&) {
    // A path that cannot be converted is treated like a missing file, so callers have one case to
    // handle.
    return std::nullopt;
  }
  return ReadWhole(plat::OpenForReading(at.text.c_str(), at.cchFollow));
}

// A failure leaves `folder_` empty instead of raising, and Read checks for that.
StateFolderFiles::StateFolderFiles(const fs::path& relativeFolder) {
  try {
    const StatePath at = Locate(StateFolder(), relativeFolder, "reading the client's records");
    folder_.Reset(plat::OpenFolder(at.text.c_str(), at.cchFollow));
  } catch (const ClientFailure&) {
  }
}

std::optional<std::string> StateFolderFiles::Read(const std::string& name) const {
  if (!folder_) return std::nullopt;
  OleText text;
  if (!FromUtf8(name, &text)) return std::nullopt;
  return ReadWhole(plat::OpenForReadingIn(folder_.Get(), text.c_str(), false));
}

void WriteStateFile(const fs::path& relative, const std::string& bytes) {
  const fs::path root = StateFolder();
  const std::string action = "writing the client's record " + Quoted(root / relative);
  const std::string what = "The record was not changed.";
  MakeFolders(root, relative, action, what);
  const StatePath target = Locate(root, relative, action);
  Temporary temporary(root, relative, action);
  // The handle is stored in the Temporary from within the callback, so its destructor closes it if
  // a later step throws.
  temporary.Make(what, [&](const StatePath& candidate) {
    temporary.File() = plat::CreateNewForWriting(candidate.text.c_str(), candidate.cchFollow);
    return temporary.File() != plat::kInvalidFile;
  });
  uint32_t done = 0;
  // Empty content skips the write but is still flushed, leaving an empty file. The flush must come
  // before the rename, or a crash could leave the new name on data that never reached the device.
  if ((!bytes.empty() && !plat::Write(temporary.File(), bytes.data(),
                                      static_cast<uint32_t>(bytes.size()), &done)) ||
      !plat::Flush(temporary.File())) {
    FailOn(action, temporary.At().full, plat::LastError(), what);
  }
  plat::Close(temporary.File());
  // The destructor closes whatever File() holds, so without this reset the handle would be closed
  // twice.
  temporary.File() = plat::kInvalidFile;
  if (!plat::ReplaceFile(temporary.At().text.c_str(), target.text.c_str(), target.cchFollow)) {
    FailOn(action, target.full, plat::LastError(), what);
  }
  temporary.Keep();
}

void RemoveStateFile(const fs::path& relative) {
  const fs::path root = StateFolder();
  StatePath at;
  try {
    // WriteStateFile goes through the same conversion, so a path that fails here cannot name a
    // record it wrote.
    at = Locate(root, relative, "removing the client's record");
  } catch (const ClientFailure&) {
    return;
  }
  plat::DeleteFile(at.text.c_str(), at.cchFollow);
}

fs::path CopyIntoStateFolder(const fs::path& file, const fs::path& relative) {
  const fs::path root = StateFolder();
  const std::string action = "keeping a backup of " + Quoted(file);
  const std::string what = "Nothing was replaced.";
  MakeFolders(root, relative, action, what);
  OleText source;
  // The source has no follow limit, unlike the target, because it is the user's own path and links
  // in it are honoured.
  if (!FromUtf8(file.u8string(), &source)) {
    FailClient(action, E_INVALIDARG, Quoted(file) + " is not valid UTF-8. " + what);
  }
  const StatePath target = Locate(root, relative, action);
  Temporary temporary(root, relative, action);
  temporary.Make(what, [&](const StatePath& candidate) {
    if (plat::CopyFileNoOverwrite(source.c_str(), candidate.text.c_str(), candidate.cchFollow)) {
      return true;
    }
    // A failure to read the source is the source's, not the temporary name's.
    const uint32_t error = plat::LastError();
    if (!NameTaken(error)) {
      FailClient(action, HRESULT_FROM_WIN32(error),
                 "Copying " + Quoted(file) + " to " + Quoted(candidate.full) + " failed: " +
                     SystemMessage(HRESULT_FROM_WIN32(error)) + " " + what);
    }
    // Make reads plat::LastError() again after this, so no platform call may come between the
    // failed copy and this return.
    return false;
  });
  // Refuses a taken name in the rename itself, leaving no gap between a check and the rename in
  // which another file could appear.
  if (!plat::RenameNoReplace(temporary.At().text.c_str(), target.text.c_str(), target.cchFollow)) {
    const uint32_t error = plat::LastError();
    if (NameTaken(error)) {
      FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
                 Quoted(target.full) + " exists already and is left as it is. " + what);
    }
    FailOn(action, target.full, error, what);
  }
  temporary.Keep();
  return target.full;
}

std::string ShortenedStateName(const std::string& name) {
  if (name.size() <= kMaxStateNameBytes) return name;
  const std::string digest = Sha256Hex(name.data(), name.size()).substr(0, 16);
  std::string extension;
  const size_t dot = name.rfind('.');
  // The limit of 16 bytes includes the dot. A longer ending is not kept as an extension, though it
  // still counts in the digest.
  if (dot != std::string::npos && name.size() - dot <= 16) extension = name.substr(dot);
  // With ".json" this is 200 - 1 - 16 - 5 = 178, and the parts add up to 200 again. The loop below
  // looks at the first byte dropped, which exists because the name is longer than 200 bytes, and
  // can only make the result shorter.
  size_t keep = kMaxStateNameBytes - 1 - digest.size() - extension.size();
  // Never in the middle of a character: continuation bytes are 10xxxxxx.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + "~" + digest + extension;
}

}  // namespace qv::cli
