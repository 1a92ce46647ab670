#include "platform/posix/posix_text.h"

namespace qv::plat::posix {
namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the UTF-8 form of one code point; false when it does not fit before the terminator.
bool AppendUtf8(uint32_t cp, char* dest, size_t capacity, size_t* used) {
  unsigned char bytes[4];
  size_t n;
  if (cp < 0x80) {
    bytes[0] = static_cast<unsigned char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  if (capacity - *used <= n) return false;  // room for the terminator stays
  for (size_t i = 0; i < n; ++i) dest[(*used)++] = static_cast<char>(bytes[i]);
  return true;
}

// Decodes one UTF-8 sequence at src; returns its length, or 0 when it is not well-formed.
size_t DecodeUtf8(const unsigned char* src, uint32_t* cp) {
  const unsigned char lead = src[0];
  size_t n;
  uint32_t value;
  uint32_t minimum;
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    // A terminator here is not a continuation byte, so a cut sequence stops the loop.
    if ((src[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (src[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return n;
}

}  // namespace

uint32_t Utf16ToUtf8(const OLECHAR* src, char* dest, size_t capacity, bool mapBackslash) {
  if (src == nullptr) return ERROR_INVALID_PARAMETER;
  if (capacity == 0) return ERROR_INSUFFICIENT_BUFFER;
  size_t used = 0;
  uint32_t error = 0;
  for (size_t i = 0; src[i] != 0; ++i) {
    uint32_t cp = static_cast<uint16_t>(src[i]);
    if (IsHighSurrogate(cp)) {
      const uint32_t low = static_cast<uint16_t>(src[i + 1]);
      if (!IsLowSurrogate(low)) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        break;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (IsLowSurrogate(cp)) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      break;
    } else if (mapBackslash && cp == '\\') {
      cp = '/';
    }
    if (!AppendUtf8(cp, dest, capacity, &used)) {
      error = ERROR_INSUFFICIENT_BUFFER;
      break;
    }
  }
  dest[error == 0 ? used : 0] = '\0';
  return error;
}

uint32_t Utf8ToUtf16(const char* src, OLECHAR* dest, size_t capacity) {
  if (src == nullptr) return ERROR_INVALID_PARAMETER;
  if (capacity == 0) return ERROR_INSUFFICIENT_BUFFER;
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  size_t used = 0;
  uint32_t error = 0;
  while (*bytes != 0) {
    uint32_t cp;
    const size_t n = DecodeUtf8(bytes, &cp);
    if (n == 0) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      break;
    }
    const size_t units = cp >= 0x10000 ? 2 : 1;
    if (capacity - used <= units) {
      error = ERROR_INSUFFICIENT_BUFFER;
      break;
    }
    if (units == 2) {
      dest[used++] = static_cast<OLECHAR>(0xD800 + ((cp - 0x10000) >> 10));
      dest[used++] = static_cast<OLECHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      dest[used++] = static_cast<OLECHAR>(cp);
    }
    bytes += n;
  }
  dest[error == 0 ? used : 0] = 0;
  return error;
}

}  // namespace qv::plat::posix
