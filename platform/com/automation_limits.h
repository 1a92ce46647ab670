// What portable code must know of the platform's automation strings when one holds a whole file
// in base64: how long one can be.
#pragma once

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
// NOTE: on POSIX, strings of several megabytes are also put on transparent huge pages as they
// are allocated; Windows' runtime allocates them in its own heap, where that is not offered.

}  // namespace qv::plat
