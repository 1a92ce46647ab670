// The one owner of a POSIX file descriptor in this layer.
#pragma once

#include <unistd.h>

#include "platform/com/owners.h"

namespace qv::plat::posix {

struct FileDescriptorTraits {
  using Value = int;
  static Value Invalid() noexcept { return -1; }
  static void Close(Value v) noexcept { ::close(v); }
};

// An open file descriptor, closed when the owner is destroyed or reset.
using UniqueFd = qv::UniqueResource<FileDescriptorTraits>;

}  // namespace qv::plat::posix
