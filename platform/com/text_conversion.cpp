/*
 * Converts whole texts by walking the input with one index: a run of ASCII is copied directly, and
 * anything else is decoded to a code point and encoded again in the other form. The decoders
 * report a length on failure as well as on success, and it is at least 1, so the converters step
 * over ill-formed input with the same addition and the loop always advances. The policy matters
 * only when a decoder fails.
 */
#include "platform/com/text_conversion.h"

#include <cstdint>

namespace qv::plat {
namespace {

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The well-formed UTF-8 sequences by lead byte: their length, the lead's value bits, and the
// range of the second byte, which alone rules out overlong forms, surrogates and values above
// U+10FFFF (the later bytes are any continuation byte).
struct Utf8Lead {
  uint8_t length;  // 0: no sequence starts with this byte
  uint8_t valueMask;
  uint8_t secondLow;
  uint8_t secondHigh;
};

// C0 and C1 could only start overlong forms of values below 0x80, and F5 and up would exceed
// U+10FFFF, so they fall through to length 0 together with the bare continuation bytes.
Utf8Lead LeadOf(uint8_t lead) {
  if (lead < 0x80) return {1, 0x7F, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x1F, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0x0F, 0xA0, 0xBF};
  // Has to come before the E1 to EF test, which also covers ED: with a second byte of A0 or more,
  // ED would encode U+D800 and up.
  if (lead == 0xED) return {3, 0x0F, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x0F, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x07, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x07, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x07, 0x80, 0x8F};
  return {0, 0, 0, 0};
}

}  // namespace

bool DecodeUtf16(const OLECHAR* pch, size_t cch, char32_t* cp, size_t* units) noexcept {
  const uint32_t first = static_cast<uint16_t>(pch[0]);
  *units = 1;
  if (IsLowSurrogate(first)) return false;
  if (!IsHighSurrogate(first)) {
    *cp = first;
    return true;
  }
  // The length test comes first so that pch[1] is not read past the end. On failure *units stays
  // 1, leaving the next unit to be judged by itself. For D83D DE00 the sum below is 0x10000 +
  // 0xF400 + 0x200 = 0x1F600.
  if (cch < 2 || !IsLowSurrogate(static_cast<uint16_t>(pch[1]))) return false;
  *cp = 0x10000 + ((first - 0xD800) << 10) + (static_cast<uint16_t>(pch[1]) - 0xDC00);
  *units = 2;
  return true;
}

bool DecodeUtf8(const char* pch, size_t cb, char32_t* cp, size_t* units) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(pch);
  const Utf8Lead lead = LeadOf(bytes[0]);
  *units = 1;
  if (lead.length == 0) return false;
  uint32_t value = bytes[0] & lead.valueMask;
  // *units grows only after a byte is accepted, so a failure leaves it at the length of the good
  // prefix: F0 9F 98 followed by "a" gives 3, and the "a" is kept for the next call.
  for (size_t i = 1; i < lead.length; ++i) {
    if (i >= cb) return false;
    const uint8_t low = i == 1 ? lead.secondLow : 0x80;
    const uint8_t high = i == 1 ? lead.secondHigh : 0xBF;
    if (bytes[i] < low || bytes[i] > high) return false;
    value = (value << 6) | (bytes[i] & 0x3F);
    *units = i + 1;
  }
  *cp = value;
  *units = lead.length;
  return true;
}

size_t EncodeUtf8(char32_t cp, char (&bytes)[4]) noexcept {
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  // For example U+20AC: 0xE0 | 2 is E2, 0x80 | 2 is 82 and 0x80 | 0x2C is AC.
  if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
  bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

size_t EncodeUtf16(char32_t cp, OLECHAR (&units)[2]) noexcept {
  if (cp < 0x10000) {
    units[0] = static_cast<OLECHAR>(cp);
    return 1;
  }
  // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits, 0x200,
  // give DE00.
  units[0] = static_cast<OLECHAR>(0xD800 + ((cp - 0x10000) >> 10));
  units[1] = static_cast<OLECHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF));
  return 2;
}

bool Utf16ToUtf8(const OLECHAR* pch, size_t cch, IllFormedText policy, std::string* out,
                 size_t* badAt) {
  out->clear();
  // Enough for pure ASCII only; a unit such as 0x20AC takes three bytes, so the string may still
  // grow later.
  out->reserve(cch);
  for (size_t i = 0; i < cch;) {
    // Runs of ASCII, the bulk of names and paths, are copied a run at a time without decoding.
    size_t end = i;
    while (end < cch && pch[end] < 0x80) ++end;
    if (end != i) {
      const size_t at = out->size();
      out->resize(at + (end - i));
      // Taken after the resize, which may move the buffer.
      char* dest = out->data() + at;
      for (; i < end; ++i) *dest++ = static_cast<char>(pch[i]);
      continue;
    }
    char32_t cp = 0;
    size_t units = 0;
    if (!DecodeUtf16(pch + i, cch - i, &cp, &units)) {
      if (policy == IllFormedText::kFail) {
        out->clear();
        if (badAt != nullptr) *badAt = i;
        return false;
      }
      cp = kReplacementCharacter;
    }
    char bytes[4];
    // The bytes are read inside append, after EncodeUtf8 has filled them, so the order in which
    // the two arguments are evaluated does not matter.
    out->append(bytes, EncodeUtf8(cp, bytes));
    i += units;
  }
  return true;
}

bool Utf8ToUtf16(const char* pch, size_t cb, IllFormedText policy,
                 std::basic_string<OLECHAR>* out, size_t* badAt) {
  out->clear();
  // Enough for any input, as no sequence yields more units than it has bytes: four bytes give two
  // units, and a replaced part of one byte or more gives one.
  out->reserve(cb);
  for (size_t i = 0; i < cb;) {
    // Runs of ASCII are widened a run at a time.
    size_t end = i;
    while (end < cb && static_cast<unsigned char>(pch[end]) < 0x80) ++end;
    if (end != i) {
      const size_t at = out->size();
      out->resize(at + (end - i));
      OLECHAR* dest = out->data() + at;
      for (; i < end; ++i) *dest++ = static_cast<OLECHAR>(pch[i]);
      continue;
    }
    char32_t cp = 0;
    size_t units = 0;
    if (!DecodeUtf8(pch + i, cb - i, &cp, &units)) {
      if (policy == IllFormedText::kFail) {
        // Drops what was converted before the bad byte, so a caller never sees a partial text.
        out->clear();
        if (badAt != nullptr) *badAt = i;
        return false;
      }
      cp = kReplacementCharacter;
    }
    OLECHAR pair[2];
    out->append(pair, EncodeUtf16(cp, pair));
    i += units;
  }
  return true;
}

}  // namespace qv::plat
