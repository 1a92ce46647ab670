// UTF-8 and UTF-16 conversions for the POSIX layer, whose system calls take UTF-8 bytes.
//
// Both are strict: a malformed, overlong or surrogate-encoding UTF-8 sequence, and an unpaired
// surrogate in UTF-16, make the conversion fail (false) with the output left empty, so that a
// name is never silently changed into another one.
#pragma once

#include <cstddef>
#include <string>

namespace qv::plat::posix {

bool Utf16FromUtf8(const char* text, size_t length, std::u16string* out);
bool Utf8FromUtf16(const char16_t* text, size_t length, std::string* out);

inline bool Utf16FromUtf8(const std::string& text, std::u16string* out) {
  return Utf16FromUtf8(text.data(), text.size(), out);
}
inline bool Utf8FromUtf16(const std::u16string& text, std::string* out) {
  return Utf8FromUtf16(text.data(), text.size(), out);
}

}  // namespace qv::plat::posix
