// A new file that bears its name only when it is whole: written under a temporary name in the
// target's folder ("~qv", eight hexadecimal digits, ".tmp", as the component's own temporaries,
// so that a progress line can watch it), flushed to the disk, and then renamed to the target
// without replacing anything. Until Place succeeds, destruction removes the temporary, so a
// failure at any step leaves nothing in the folder and never touches a file of the target's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/com/files.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {

class NewCopy {
 public:
  // Creates the temporary beside `target`. `action` names what the client is doing in failures.
  // Raises ClientFailure when the target exists already (it is left as it is) or the temporary
  // cannot be made.
  NewCopy(std::filesystem::path target, std::string action);
  ~NewCopy();
  NewCopy(const NewCopy&) = delete;
  NewCopy& operator=(const NewCopy&) = delete;

  // Appends the bytes. Raises ClientFailure when they cannot be written (a full disk); its
  // reason does not say that the folder was left as it was, which the caller adds.
  void Write(const uint8_t* data, size_t size);

  // Flushes and closes the temporary, makes it read-only unless `writable`, and gives it the
  // target's name unless that exists by now. Raises ClientFailure at any failing step; the
  // temporary is removed then.
  void Place(bool writable);

 private:
  [[noreturn]] void Fail(uint32_t error, const std::string& reason) const;

  std::filesystem::path target_;
  std::string action_;
  OleText temporary_;
  uint32_t cchFollow_ = plat::kFollowAll;
  plat::FileHandle file_ = plat::kInvalidFile;
  bool placed_ = false;
};

}  // namespace qv::cli
