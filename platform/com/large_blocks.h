// The large-memory seam: what portable code may ask of the platform about blocks of many
// megabytes (request texts that hold a whole file in base64).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// The most characters one automation string holds on this build. Windows' runtime (oleaut32, as
// measured under Wine 8) allocates SysAllocStringLen up to 0x3FFFFFFB characters and refuses
// from 0x3FFFFFFC on: its whole block must stay below 2 GiB. The POSIX layer's strings use their
// whole 32-bit byte-count prefix: 0xFFFFFFF6 bytes of text, with the prefix and the terminator
// below 4 GiB.
#if defined(_WIN32)
inline constexpr uint32_t kMaxAutomationStringChars = 0x3FFFFFFBu;
#else
inline constexpr uint32_t kMaxAutomationStringChars = 0x7FFFFFFBu;
#endif

// Asks the system to back the whole large pages inside [block, block + bytes) with large pages
// (2 MiB transparent huge pages on Linux), which saves a page fault per 4 KiB when the block is
// written for the first time. Only a hint: where the system does not offer them (Windows without
// the lock-pages privilege, Linux with them switched off), or the block holds no whole large page,
// nothing happens. Never fails.
void AdviseLargePages(void* block, size_t bytes) noexcept;

}  // namespace qv::plat
