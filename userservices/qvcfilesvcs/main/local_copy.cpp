#include "userservices/qvcfilesvcs/main/local_copy.h"

#include <chrono>

#include "platform/com/files.h"

namespace qv {

namespace {

// Attempts at a free temporary name before giving up.
constexpr uint32_t kTemporaryNameAttempts = 64;

// Mixes the clock with a stack address to make names of concurrent callers unlikely to meet.
// Uniqueness does not rest on it: creation refuses an existing name, and the next attempt follows.
uint32_t Seed() noexcept {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  int local = 0;
  uintptr_t place = reinterpret_cast<uintptr_t>(&local);
  return static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32) ^
         static_cast<uint32_t>(place >> 4);
}

// "~qv" and eight hexadecimal digits, with the extension ".tmp".
void FormatName(uint32_t value, OLECHAR (&strName)[16]) noexcept {
  // The array is filled exactly: 3 characters of prefix, 8 digits, 4 of suffix and the terminator
  // make 16. The value 0x1A2B3C4D gives ~qv1a2b3c4d.tmp.
  static const OLECHAR kHex[] = OLESTR("0123456789abcdef");
  const OLECHAR kPrefix[] = OLESTR("~qv");
  const OLECHAR kSuffix[] = OLESTR(".tmp");
  uint32_t n = 0;
  for (uint32_t i = 0; kPrefix[i] != 0; ++i) strName[n++] = kPrefix[i];
  for (int shift = 28; shift >= 0; shift -= 4) strName[n++] = kHex[(value >> shift) & 0xF];
  for (uint32_t i = 0; kSuffix[i] != 0; ++i) strName[n++] = kSuffix[i];
  strName[n] = 0;
}

bool NameTaken(uint32_t error) noexcept {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool MissingOrUnknown(uint32_t error) noexcept {
  return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// True for "~qv", eight lowercase hexadecimal digits and ".tmp": the names FormatName makes.
bool IsTemporaryName(const OLECHAR* name) noexcept {
  const OLECHAR kPrefix[] = OLESTR("~qv");
  const OLECHAR kSuffix[] = OLESTR(".tmp");
  uint32_t n = 0;
  for (uint32_t i = 0; kPrefix[i] != 0; ++i, ++n) {
    if (name[n] != kPrefix[i]) return false;
  }
  for (uint32_t i = 0; i < 8; ++i, ++n) {
    const OLECHAR c = name[n];
    if (!((c >= OLESTR('0') && c <= OLESTR('9')) || (c >= OLESTR('a') && c <= OLESTR('f')))) {
      return false;
    }
  }
  for (uint32_t i = 0; kSuffix[i] != 0; ++i, ++n) {
    if (name[n] != kSuffix[i]) return false;
  }
  return name[n] == 0;
}

int64_t NowSeconds() noexcept {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Sweep {
  const PathParts* target;
  uint32_t cchFollow;
  int64_t nowSeconds;
  uint32_t removed;
};

void SweepEntry(void* context, const plat::FolderEntry& entry) {
  Sweep& sweep = *static_cast<Sweep*>(context);
  // Only plain files of our own names; never a folder or a link, whatever its name.
  if ((entry.attributes & (plat::kAttributeDirectory | plat::kAttributeReparsePoint)) != 0) return;
  if (!IsTemporaryName(entry.name)) return;
  if (sweep.nowSeconds - entry.changedSeconds < kStaleTemporarySeconds) return;
  OLECHAR strPath[kMaxPathChars + 1];
  if (!MakePath(strPath, kMaxPathChars + 1, sweep.target->drive, sweep.target->dir,
                WholeText(entry.name), PathPart())) {
    return;
  }
  const uint32_t attributes = plat::GetAttributes(strPath, sweep.cchFollow);
  if (attributes == plat::kInvalidAttributes ||
      (attributes & (plat::kAttributeDirectory | plat::kAttributeReparsePoint)) != 0) {
    return;
  }
  // A read-only one was left between being made read-only and its rename. Deleting refuses a
  // file somebody holds open, which is then left alone, read-only again as it was.
  if ((attributes & plat::kAttributeReadOnly) != 0 &&
      !plat::SetAttributes(strPath, attributes & ~plat::kAttributeReadOnly, sweep.cchFollow)) {
    return;
  }
  if (plat::DeleteFile(strPath, sweep.cchFollow)) {
    ++sweep.removed;
  } else if ((attributes & plat::kAttributeReadOnly) != 0) {
    plat::SetAttributes(strPath, attributes, sweep.cchFollow);
  }
}

}  // namespace

uint32_t RemoveStaleTemporaries(const PathParts& target, uint32_t cchFollow,
                                int64_t nowSeconds) noexcept {
  OLECHAR strFolder[kMaxPathChars + 1];
  if (!MakePath(strFolder, kMaxPathChars + 1, target.drive, target.dir, PathPart(), PathPart()) ||
      strFolder[0] == 0) {
    return 0;
  }
  // The last error stays the caller's.
  const uint32_t error = plat::LastError();
  Sweep sweep{&target, cchFollow, nowSeconds, 0};
  plat::ListFolder(strFolder, cchFollow, &SweepEntry, &sweep);
  plat::SetLastError(error);
  return sweep.removed;
}

TemporaryFile::~TemporaryFile() {
  if (!made_) return;
  // The reason a caller fails with stays the thread's last error.
  const uint32_t error = plat::LastError();
  const uint32_t attributes = plat::GetAttributes(strTempPath_, cchFollow_);
  // Windows does not delete a read-only file, so the attribute is taken off first.
  if (attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0) {
    plat::SetAttributes(strTempPath_, attributes & ~plat::kAttributeReadOnly, cchFollow_);
  }
  plat::DeleteFile(strTempPath_, cchFollow_);
  plat::SetLastError(error);
}

bool TemporaryFile::NextName(const PathParts& target, uint32_t attempt) noexcept {
  if (attempt == 0) seed_ = Seed();
  OLECHAR strName[16];
  // The multiplier is odd, so different attempts add different amounts modulo 2^32 and no name is
  // tried twice in one run.
  FormatName(seed_ + attempt * 0x9E3779B9u, strName);
  return MakePath(strTempPath_, kMaxPathChars + 1, target.drive, target.dir, WholeText(strName),
                  PathPart());
}

HRESULT TemporaryFile::Create(const PathParts& target, uint32_t cchFollow) noexcept {
  cchFollow_ = cchFollow;
  RemoveStaleTemporaries(target, cchFollow, NowSeconds());
  for (uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    if (!NextName(target, attempt)) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    plat::FileHandle file = plat::CreateNewForWriting(strTempPath_, cchFollow);
    if (file != plat::kInvalidFile) {
      plat::Close(file);
      made_ = true;
      return S_OK;
    }
    const uint32_t error = plat::LastError();
    if (error == plat::kErrorStoppedOnLink) return HRESULT_FROM_WIN32(error);
    // A folder that may not be written to, or a full disk, keeps the system's reason; a missing
    // folder is explained by what stands on the way, which the caller looks for.
    if (!NameTaken(error)) return MissingOrUnknown(error) ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  return E_FAIL;
}

bool TemporaryFile::CreateCopyOf(const OLECHAR* strSource, const PathParts& target,
                                 uint32_t cchFollow) noexcept {
  cchFollow_ = cchFollow;
  RemoveStaleTemporaries(target, cchFollow, NowSeconds());
  for (uint32_t attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    if (!NextName(target, attempt)) {
      plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    if (plat::CopyFileNoOverwrite(strSource, strTempPath_, cchFollow)) {
      made_ = true;
      return true;
    }
    if (!NameTaken(plat::LastError())) return false;
  }
  return false;
}

bool PlaceReadOnlyCopy(const OLECHAR* strSource, const OLECHAR* strTarget) noexcept {
  if (strSource == nullptr || strTarget == nullptr || strTarget[0] == 0) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint32_t cchFollow = LocalCopyFollowChars(strTarget);
  // An existing name (a link among them) is never replaced; asking first spares a whole copy.
  if (plat::GetAttributes(strTarget, cchFollow) != plat::kInvalidAttributes) {
    plat::SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  PathParts target;
  SplitPath(strTarget, &target);
  TemporaryFile temporary;
  if (!temporary.CreateCopyOf(strSource, target, cchFollow)) return false;
  // Read-only before it bears its name: the copy is never seen writable.
  const uint32_t attributes = plat::GetAttributes(temporary.Path(), cchFollow);
  if (attributes == plat::kInvalidAttributes ||
      !plat::SetAttributes(temporary.Path(), attributes | plat::kAttributeReadOnly, cchFollow)) {
    // The destructor removes the copy here, and the last error of the failed call survives it.
    return false;
  }
  // The target may have appeared since the check above, so the refusing rename is what really
  // protects it.
  if (!plat::RenameNoReplace(temporary.Path(), strTarget, cchFollow)) {
    // Callers thus see one code for an existing target, whether the check or the rename found it.
    if (plat::LastError() == ERROR_ALREADY_EXISTS) plat::SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  // Only after the rename succeeded: earlier, a failure would leave the temporary file behind.
  temporary.HandedOver();
  return true;
}

}  // namespace qv
