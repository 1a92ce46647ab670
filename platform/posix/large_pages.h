// Transparent huge pages for large heap blocks of the POSIX layer.
#pragma once

#include <cstddef>

#include "platform/com/large_blocks.h"

namespace qv::plat::posix {

// Blocks from this size on are worth backing with huge pages.
inline constexpr size_t kLargeBlockBytes = plat::kLargeBlockBytes;

// Asks the kernel to back the whole 2 MiB pages inside [block, block + bytes) with transparent
// huge pages, which saves a page fault per 4 KiB when the block is first written (in a virtual
// machine each of those costs far more than on bare metal). Only a hint: where THP is switched
// off, or the block holds no whole huge page, nothing happens. A block of 16 MiB or more is also
// backed at once, by several threads, before this returns (its contents stay as they are), so that
// its first writes meet no faults. Never fails.
void AdviseHugePages(void* block, size_t bytes) noexcept;

}  // namespace qv::plat::posix
