#include "userservices/qvcfilesvcs/main/local_copy.h"

#include <chrono>

#include "platform/com/files.h"

namespace qv {

namespace {

// Attempts at a free temporary name before giving up.
constexpr uint32_t kTemporaryNameAttempts = 64;

uint32_t Seed() noexcept {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  int local = 0;
  uintptr_t place = reinterpret_cast<uintptr_t>(&local);
  return static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32) ^
         static_cast<uint32_t>(place >> 4);
}

// "~qv" and eight hexadecimal digits, with the extension ".tmp".
void FormatName(uint32_t value, OLECHAR (&strName)[16]) noexcept {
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

}  // namespace

TemporaryFile::~TemporaryFile() {
  if (!made_) return;
  // The reason a caller fails with stays the thread's last error.
  const uint32_t error = plat::LastError();
  const uint32_t attributes = plat::GetAttributes(strTempPath_, cchFollow_);
  if (attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0) {
    plat::SetAttributes(strTempPath_, attributes & ~plat::kAttributeReadOnly, cchFollow_);
  }
  plat::DeleteFile(strTempPath_, cchFollow_);
  plat::SetLastError(error);
}

bool TemporaryFile::NextName(const PathParts& target, uint32_t attempt) noexcept {
  if (attempt == 0) seed_ = Seed();
  OLECHAR strName[16];
  FormatName(seed_ + attempt * 0x9E3779B9u, strName);
  return MakePath(strTempPath_, kMaxPathChars + 1, target.drive, target.dir, WholeText(strName),
                  PathPart());
}

HRESULT TemporaryFile::Create(const PathParts& target, uint32_t cchFollow) noexcept {
  cchFollow_ = cchFollow;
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
    return false;
  }
  if (!plat::RenameNoReplace(temporary.Path(), strTarget, cchFollow)) {
    if (plat::LastError() == ERROR_ALREADY_EXISTS) plat::SetLastError(ERROR_FILE_EXISTS);
    return false;
  }
  temporary.HandedOver();
  return true;
}

}  // namespace qv
