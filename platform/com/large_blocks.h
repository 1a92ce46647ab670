// Large blocks of memory, such as a whole file's contents: what portable code may ask the
// platform about them.
#pragma once

#include <cstddef>

#include "platform/com/com.h"

namespace qv::plat {

// Blocks from this size on are worth the calls below.
inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;

// Asks for the memory of [block, block + bytes) to be backed by large pages before it is first
// written, which saves a page fault per 4 KiB (in a virtual machine each costs far more than on
// bare metal). Only a hint, worth it for blocks of several megabytes: on POSIX the block's whole
// transparent huge pages are advised, and a block of 16 MiB or more is backed at once by several
// threads (its contents kept); Windows offers large pages only to processes holding the
// lock-pages privilege, so there nothing happens. Never fails.
void AdviseLargeBlock(void* block, size_t bytes) noexcept;

// True when `text` is known to be the start of a live automation string; its length in
// characters is then written to *cch. False otherwise, and the caller finds the text's end
// itself. Known on POSIX for strings of several megabytes, the ones a scan for the terminator
// would cost a pass over; Windows' runtime cannot be asked, so there it is always false.
bool KnownAutomationStringLength(const OLECHAR* text, size_t* cch) noexcept;

}  // namespace qv::plat
