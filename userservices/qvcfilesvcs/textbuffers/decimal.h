// The signed decimal of a 32-bit number, written into a fixed buffer: the form every number in
// the component's texts takes (OIDs, checksums, registry versions).
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// Room for the signed decimal of a 32-bit number with its sign and terminator (and to spare).
inline constexpr uint32_t kDecimalChars = 32;

// Writes `value` in signed decimal without leading zeros ("-5", "0", "-2147483648") and a
// terminator. Returns the number of characters before the terminator.
uint32_t FormatSignedDecimal(LONG value, OLECHAR (&strDest)[kDecimalChars]) noexcept;

}  // namespace qv
