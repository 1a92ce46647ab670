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
// The largest file a workspace stores, on every build: what every client of the workspace can
// fetch back whole. A response carries the file's base64 text (4 characters per 3 bytes) behind
// its header line in one automation string, and the Windows runtime's strings are the shorter:
// 0x3FFFFFFB characters. 768 MiB less 4 KiB leaves 5 455 characters of them for the header line
// (file name, link path, holder, hash and numbers take at most about 1 200). A Linux client could
// send more, but a Windows client could never fetch it back, so no client may store more.
inline constexpr uint64_t kLargestStoredFileBytes = (uint64_t{768} << 20) - 4096;
static_assert((kLargestStoredFileBytes + 2) / 3 * 4 + 4096 <= 0x3FFFFFFBu,
              "the largest stored file's text and its header line fit a Windows string");

// NOTE: on POSIX, strings of several megabytes are also put on transparent huge pages as they
// are allocated; Windows' runtime allocates them in its own heap, where that is not offered.

}  // namespace qv::plat
