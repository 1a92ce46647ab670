// UTF-16 and UTF-8 conversion for the POSIX platform layer, whose system calls take UTF-8.
//
// Both functions write into caller-provided storage, never past `capacity` units (the terminator
// included), and return 0 or the Windows error number of the failure; on failure dest holds an
// empty text when capacity allows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat::posix {

// UTF-16 to UTF-8. With mapBackslash every backslash becomes a slash (paths accept both
// separators). ERROR_NO_UNICODE_TRANSLATION for an unpaired surrogate, ERROR_INSUFFICIENT_BUFFER
// when the result and its terminator do not fit, ERROR_INVALID_PARAMETER for a null text.
uint32_t Utf16ToUtf8(const OLECHAR* src, char* dest, size_t capacity, bool mapBackslash);

// UTF-8 to UTF-16. ERROR_NO_UNICODE_TRANSLATION for bytes that are not well-formed UTF-8
// (overlong forms, encoded surrogates, values above U+10FFFF, cut sequences),
// ERROR_INSUFFICIENT_BUFFER when the result and its terminator do not fit,
// ERROR_INVALID_PARAMETER for a null text.
uint32_t Utf8ToUtf16(const char* src, OLECHAR* dest, size_t capacity);

}  // namespace qv::plat::posix
