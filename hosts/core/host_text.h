// Text helpers of the workspace hosts: UTF-16 and UTF-8 (what the stores keep), decimal numbers in
// the canonical form the workspace texts use, and literal concatenation.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// UTF-16 to UTF-8. An unpaired surrogate raises E_INVALIDARG naming `what`.
std::string ToUtf8(const OLECHAR* pch, size_t cch, const OLECHAR* what);
inline std::string ToUtf8(const HostText& text, const OLECHAR* what) {
  return ToUtf8(text.data(), text.size(), what);
}

// UTF-8 to UTF-16. Malformed UTF-8 (overlong forms, surrogates, values beyond U+10FFFF,
// truncated sequences) raises E_FAIL naming `what`: such text can only come from a damaged store.
HostText FromUtf8(const char* pch, size_t cb, const OLECHAR* what);
inline HostText FromUtf8(const std::string& text, const OLECHAR* what) {
  return FromUtf8(text.data(), text.size(), what);
}
// As FromUtf8, into *out, whose room is reused.
void FromUtf8Into(const char* pch, size_t cb, const OLECHAR* what, HostText* out);

// The signed decimal of a 32-bit value: "-1" for 0xFFFFFFFF read as signed.
HostText SignedDecimal(int32_t value);
// The decimal of an unsigned 64-bit value, such as a size in bytes.
HostText UnsignedDecimal(uint64_t value);

// Reads a 32-bit signed number in canonical decimal: an optional minus sign, then "0" or a digit
// 1 to 9 followed by digits, within the 32-bit range. "-0", "+1", "007", blanks and anything else
// are refused (false; *value untouched).
bool ParseCanonicalInt32(const OLECHAR* pch, size_t cch, int32_t* value);
inline bool ParseCanonicalInt32(const HostText& text, int32_t* value) {
  return ParseCanonicalInt32(text.data(), text.size(), value);
}

// True when `text` holds `needle` anywhere.
inline bool Contains(const HostText& text, const OLECHAR* needle) {
  return text.find(needle) != HostText::npos;
}

}  // namespace qv::hostcore
