// Text conversions for the POSIX layer's own variable-length texts (paths of any length, the
// registry file), over the one converter (platform/com/text_conversion.h). Both directions are
// strict and answer a Windows error number (0 on success); on failure the output is empty. The
// text ends at its first NUL, as the system calls it is meant for read it.
#pragma once

#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/com/text_conversion.h"
#include "platform/posix/posix_text.h"

namespace qv::plat::posix {

inline uint32_t Utf8ToUtf16(const std::string& text, std::u16string* out) {
  return plat::Utf8ToUtf16(text.c_str(), std::strlen(text.c_str()), IllFormedText::kFail, out)
             ? 0
             : ERROR_NO_UNICODE_TRANSLATION;
}

inline uint32_t Utf16ToUtf8(const std::u16string& text, std::string* out) {
  return plat::Utf16ToUtf8(text.c_str(), OleStrLen(text.c_str()), IllFormedText::kFail, out)
             ? 0
             : ERROR_NO_UNICODE_TRANSLATION;
}

}  // namespace qv::plat::posix
