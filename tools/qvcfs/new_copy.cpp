/*
 * Builds a file beside its target and gives it the target's name as the last step. The constructor
 * opens the temporary, Write appends through the shared handle file_, and Place flushes, closes,
 * sets the attribute and renames. Write must come before Place, which gives the handle up. The
 * destructor reads placed_ to decide whether the temporary still has to be removed. Failures that
 * carry a system error go through Fail, which throws, so a failing step ends the call at once.
 */
#include "tools/qvcfs/new_copy.h"

#include <algorithm>
#include <random>

#include "tools/qvcfs/client_failure.h"

namespace qv::cli {
namespace {

// Attempts at a free temporary name before giving up.
constexpr int kTemporaryNameAttempts = 64;

std::string Quoted(const std::filesystem::path& path) { return "'" + path.u8string() + "'"; }

OleText OlePath(const std::filesystem::path& path, const std::string& action) {
  OleText text;
  if (!FromUtf8(path.u8string(), &text)) {
    FailClient(action, E_INVALIDARG, Quoted(path) + " is not valid UTF-8.");
  }
  return text;
}

// Writes the value as eight digits, highest first, zeros included: 0x1a2b gives "~qv00001a2b.tmp".
// The fixed length of 15 is what IsComponentTemporary in progress.cpp tests for.
std::string TemporaryName(uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string name = "~qv";
  for (int shift = 28; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
  return name + ".tmp";
}

// The system has two codes for a name in use. The constructor answers either with another name,
// and Place with its own message.
bool NameTaken(uint32_t error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

NewCopy::NewCopy(std::filesystem::path target, std::string action)
    : target_(std::move(target)), action_(std::move(action)) {
  // The length of the path up to its last name: "/home/a/b.txt" has 13 units and "b.txt" 5, so
  // cchFollow_ becomes 8 and covers "/home/a/".
  const OleText target16 = OlePath(target_, action_);
  // Links are followed to the folder, which the user chose, but never at the names in it.
  cchFollow_ =
      static_cast<uint32_t>(target16.size() - OlePath(target_.filename(), action_).size());
  // Asked first, so that a taken name is reported before anything is transferred; the rename
  // in Place still never replaces one that appears meanwhile.
  if (plat::GetAttributes(target16.c_str(), cchFollow_) != plat::kInvalidAttributes) {
    Fail(ERROR_FILE_EXISTS, Quoted(target_) + " exists already and is left as it is; move it away "
                            "or name another folder with --to.");
  }
  std::random_device device;
  std::mt19937 names(device());
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    OleText candidate = OlePath(target_.parent_path() / TemporaryName(names()), action_);
    file_ = plat::CreateNewForWriting(candidate.c_str(), cchFollow_);
    if (file_ != plat::kInvalidFile) {
      temporary_ = std::move(candidate);
      return;
    }
    const uint32_t error = plat::LastError();
    // Only a taken name is worth another draw; an error such as a missing right to write would
    // come back at every attempt.
    if (!NameTaken(error)) {
      Fail(error, "A new file cannot be made in " + Quoted(target_.parent_path()) +
                      "; name a folder you may write to with --to.");
    }
  }
  Fail(ERROR_FILE_EXISTS, "No free temporary name was found in " + Quoted(target_.parent_path()) +
                              "; remove the files named ~qv*.tmp there that no program writes.");
}

NewCopy::~NewCopy() {
  plat::Close(file_);
  if (placed_ || temporary_.empty()) return;
  const uint32_t attributes = plat::GetAttributes(temporary_.c_str(), cchFollow_);
  // Place may have set the read-only attribute before its rename failed, and a read-only file can
  // refuse deletion, so the attribute is cleared first.
  if (attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0) {
    plat::SetAttributes(temporary_.c_str(), attributes & ~plat::kAttributeReadOnly, cchFollow_);
  }
  plat::DeleteFile(temporary_.c_str(), cchFollow_);
}

void NewCopy::Fail(uint32_t error, const std::string& reason) const {
  FailClient(action_, HRESULT_FROM_WIN32(error), reason);
}

void NewCopy::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    // The count passed on has 32 bits, so larger data goes out in steps of 1 MiB: 2.5 MiB takes
    // three writes.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
    uint32_t done = 0;
    if (!plat::Write(file_, data, count, &done) || done != count) {
      Fail(plat::LastError(),
           "Writing " + Quoted(target_) + " failed; make room or name another folder with --to.");
    }
    data += count;
    size -= count;
  }
}

void NewCopy::Place(bool writable) {
  // Flushed before the rename, so that a disk that fills up late is noticed while the target's
  // name is still unused.
  if (!plat::Flush(file_)) {
    Fail(plat::LastError(), "Writing " + Quoted(target_) + " failed, so nothing was put in " +
                                Quoted(target_.parent_path()) +
                                "; make room or name another folder with --to.");
  }
  plat::Close(file_);
  // Keeps the destructor from closing the same handle a second time.
  file_ = plat::kInvalidFile;
  // Read-only before it bears its name: the copy is never seen writable.
  if (!writable) {
    const uint32_t attributes = plat::GetAttributes(temporary_.c_str(), cchFollow_);
    if (attributes == plat::kInvalidAttributes ||
        !plat::SetAttributes(temporary_.c_str(), attributes | plat::kAttributeReadOnly,
                             cchFollow_)) {
      Fail(plat::LastError(), Quoted(target_) + " cannot be made read-only, so it was not put "
                              "in place; try again, or add --writable.");
    }
  }
  const OleText target16 = OlePath(target_, action_);
  if (!plat::RenameNoReplace(temporary_.c_str(), target16.c_str(), cchFollow_)) {
    // Read at once, since building the message could change the last error.
    const uint32_t error = plat::LastError();
    Fail(error, NameTaken(error)
                    ? Quoted(target_) + " appeared while the version was fetched and is left as "
                                        "it is; move it away or name another folder with --to."
                    : Quoted(target_) + " cannot be given its name.");
  }
  // From here on the destructor leaves the file alone.
  placed_ = true;
}

}  // namespace qv::cli
