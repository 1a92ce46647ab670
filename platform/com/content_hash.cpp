// The hexadecimal form of a SHA-256 digest; the hashing itself is the platform's.
#include "platform/com/content_hash.h"

namespace qv::plat {

void FormatSha256Hex(const uint8_t digest[kSha256Bytes], OLECHAR* dest) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    // The high half of each byte comes first: 0xA7 becomes a, then 7.
    dest[2 * i] = static_cast<OLECHAR>(kDigits[digest[i] >> 4]);
    dest[2 * i + 1] = static_cast<OLECHAR>(kDigits[digest[i] & 0xF]);
  }
  dest[kSha256HexChars] = 0;
}

namespace {

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, so callers must test the sign
// before shifting.
int HexValue(OLECHAR c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// On a bad character the bytes decoded before it are already in digest, so its content counts only
// when the result is true.
bool ParseSha256Hex(const OLECHAR* text, size_t length, uint8_t digest[kSha256Bytes]) noexcept {
  if (text == nullptr || length != kSha256HexChars) return false;
  for (size_t i = 0; i < kSha256Bytes; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace qv::plat
