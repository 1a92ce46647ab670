// How local copies appear: every copy, the first one included, is written under a temporary name
// beside its place and then renamed to it, so that a copy is either whole or absent.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"

namespace qv {

// A temporary file beside a target: its path ("~qv", eight hexadecimal digits, ".tmp"), and its
// removal, read-only or not, unless it was handed over under another name. Links on the way are
// followed only as far as the target's path allows (LocalCopyFollowChars).
//
// Making one first removes what an operation that was killed left in that folder: files with a
// temporary's name that nothing has made, written or changed for kStaleTemporarySeconds and that
// nobody holds open. A live operation writes its temporary as it goes and renames it moments
// after its last write, so no temporary still in use is that old.
inline constexpr int64_t kStaleTemporarySeconds = 15 * 60;

class TemporaryFile {
 public:
  TemporaryFile() noexcept = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Creates a new, empty file with a name nobody else uses, in the folder of the target (its
  // drive and directory parts), with links followed as far as cchFollow characters. E_FAIL when
  // none can be created there because the folder is missing, or for no reason the system gives;
  // otherwise HRESULT_FROM_WIN32 of the system's reason (plat::kErrorStoppedOnLink when a link
  // stands in the way, ERROR_ACCESS_DENIED for a folder that may not be written to, a full disk);
  // ERROR_FILENAME_EXCED_RANGE when its path would be too long.
  HRESULT Create(const PathParts& target, uint32_t cchFollow) noexcept;

  // The same, but the new file is a copy of strSource (the user's file, reached as named). False
  // with the platform's last error when the copy cannot be made; nothing is left then.
  bool CreateCopyOf(const OLECHAR* strSource, const PathParts& target,
                    uint32_t cchFollow) noexcept;

  const OLECHAR* Path() const noexcept { return strTempPath_; }
  // The file now bears another name: nothing to remove.
  void HandedOver() noexcept { made_ = false; }

 private:
  // Puts the next candidate name into strTempPath_; false when the path would be too long.
  bool NextName(const PathParts& target, uint32_t attempt) noexcept;

  OLECHAR strTempPath_[kMaxPathChars + 1] = {};
  uint32_t cchFollow_ = 0;
  uint32_t seed_ = 0;
  bool made_ = false;
};

// Removes the stale temporary files (see TemporaryFile) from the folder of the target (its drive
// and directory parts) as of nowSeconds (seconds since 1970, UTC); links on the way followed as
// far as cchFollow. Reports nothing: what cannot be removed stays. The number removed.
uint32_t RemoveStaleTemporaries(const PathParts& target, uint32_t cchFollow,
                                int64_t nowSeconds) noexcept;

// Places a read-only copy of the file strSource at strTarget, which must not exist: the bytes go
// to a temporary file beside the target, which is made read-only and then renamed to the target
// by a rename that refuses to replace. So the target appears whole and read-only or not at all;
// an existing file, or a link, at the target is never touched, and nothing in the checkout tree
// is followed on the way (LocalCopyFollowChars).
//
// False with the platform's last error (ERROR_FILE_EXISTS when the target exists, the copy's or
// the rename's reason otherwise); no temporary file is left then.
bool PlaceReadOnlyCopy(const OLECHAR* strSource, const OLECHAR* strTarget) noexcept;

}  // namespace qv
