#include "platform/posix/posix_text.h"

#include <cstring>

#include "platform/com/text_conversion.h"

namespace qv::plat::posix {

// Both directions are strict (a path is never silently changed into another one) and stop at the
// first problem, ill-formed text or no room, whichever comes first.

uint32_t Utf16ToUtf8(const OLECHAR* src, char* dest, size_t capacity, bool mapBackslash) {
  if (src == nullptr) return ERROR_INVALID_PARAMETER;
  if (capacity == 0) return ERROR_INSUFFICIENT_BUFFER;
  const size_t cch = OleStrLen(src);
  size_t used = 0;
  uint32_t error = 0;
  for (size_t i = 0; i < cch;) {
    char32_t cp = 0;
    size_t units = 0;
    if (!DecodeUtf16(src + i, cch - i, &cp, &units)) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      break;
    }
    if (mapBackslash && cp == U'\\') cp = U'/';
    char bytes[4];
    const size_t n = EncodeUtf8(cp, bytes);
    if (capacity - used <= n) {  // room for the terminator stays
      error = ERROR_INSUFFICIENT_BUFFER;
      break;
    }
    std::memcpy(dest + used, bytes, n);
    used += n;
    i += units;
  }
  dest[error == 0 ? used : 0] = '\0';
  return error;
}

uint32_t Utf8ToUtf16(const char* src, OLECHAR* dest, size_t capacity) {
  if (src == nullptr) return ERROR_INVALID_PARAMETER;
  if (capacity == 0) return ERROR_INSUFFICIENT_BUFFER;
  const size_t cb = std::strlen(src);
  size_t used = 0;
  uint32_t error = 0;
  for (size_t i = 0; i < cb;) {
    char32_t cp = 0;
    size_t units = 0;
    if (!DecodeUtf8(src + i, cb - i, &cp, &units)) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      break;
    }
    OLECHAR pair[2];
    const size_t n = EncodeUtf16(cp, pair);
    if (capacity - used <= n) {
      error = ERROR_INSUFFICIENT_BUFFER;
      break;
    }
    for (size_t k = 0; k < n; ++k) dest[used++] = pair[k];
    i += units;
  }
  dest[error == 0 ? used : 0] = 0;
  return error;
}

}  // namespace qv::plat::posix
