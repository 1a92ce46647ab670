#include "hosts/core/host_text.h"

namespace qv::sample {

std::string ToUtf8(const OLECHAR* pch, size_t cch, const OLECHAR* what) {
  std::string out;
  out.reserve(cch);
  for (size_t i = 0; i < cch; ++i) {
    uint32_t c = static_cast<uint16_t>(pch[i]);
    if (c >= 0xD800 && c <= 0xDFFF) {
      uint32_t low = i + 1 < cch ? static_cast<uint16_t>(pch[i + 1]) : 0;
      if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
        Refuse(E_INVALIDARG, HostText(what) + OLESTR(" holds an unpaired UTF-16 surrogate."));
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

HostText FromUtf8(const char* pch, size_t cb, const OLECHAR* what) {
  auto bad = [what]() {
    Refuse(E_FAIL, HostText(what) + OLESTR(" in the workspace database is not valid UTF-8."));
  };
  HostText out;
  out.reserve(cb);
  for (size_t i = 0; i < cb;) {
    const uint8_t lead = static_cast<uint8_t>(pch[i]);
    size_t extra = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      bad();
    }
    if (extra > cb - i - 1) bad();
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t next = static_cast<uint8_t>(pch[i + k]);
      if ((next & 0xC0) != 0x80) bad();
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) bad();
    if (c >= 0x10000) {
      out += static_cast<OLECHAR>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<OLECHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<OLECHAR>(c);
    }
    i += extra + 1;
  }
  return out;
}

HostText SignedDecimal(int32_t value) {
  // Widened first, so that the most negative value has a magnitude too.
  int64_t wide = value;
  const bool negative = wide < 0;
  uint64_t magnitude = negative ? static_cast<uint64_t>(-wide) : static_cast<uint64_t>(wide);
  OLECHAR digits[12];
  size_t n = 0;
  do {
    digits[n++] = static_cast<OLECHAR>(OLESTR('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  HostText out;
  if (negative) out += OLESTR('-');
  while (n > 0) out += digits[--n];
  return out;
}

bool ParseCanonicalInt32(const OLECHAR* pch, size_t cch, int32_t* value) {
  size_t i = 0;
  const bool negative = cch > 0 && pch[0] == OLESTR('-');
  if (negative) ++i;
  if (i == cch || cch - i > 10) return false;
  if (pch[i] == OLESTR('0') && (cch - i > 1 || negative)) return false;
  int64_t magnitude = 0;
  for (; i < cch; ++i) {
    if (pch[i] < OLESTR('0') || pch[i] > OLESTR('9')) return false;
    magnitude = magnitude * 10 + (pch[i] - OLESTR('0'));
  }
  const int64_t result = negative ? -magnitude : magnitude;
  if (result < INT32_MIN || result > INT32_MAX) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

}  // namespace qv::sample
