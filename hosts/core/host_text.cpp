/*
 * Converts workspace texts between UTF-16 and UTF-8 and writes and reads canonical decimals.
 * Ill-formed input is refused, not repaired: E_INVALIDARG for text on its way to UTF-8, E_FAIL for
 * stored bytes on their way back.
 */
#include "hosts/core/host_text.h"

#include "platform/com/text_conversion.h"

namespace qv::hostcore {

std::string ToUtf8(const OLECHAR* pch, size_t cch, const OLECHAR* what) {
  std::string out;
  if (!plat::Utf16ToUtf8(pch, cch, plat::IllFormedText::kFail, &out)) {
    Refuse(E_INVALIDARG, HostText(what) + OLESTR(" holds an unpaired UTF-16 surrogate."));
  }
  return out;
}

HostText FromUtf8(const char* pch, size_t cb, const OLECHAR* what) {
  HostText out;
  FromUtf8Into(pch, cb, what, &out);
  return out;
}

void FromUtf8Into(const char* pch, size_t cb, const OLECHAR* what, HostText* out) {
  if (!plat::Utf8ToUtf16(pch, cb, plat::IllFormedText::kFail, out)) {
    Refuse(E_FAIL, HostText(what) + OLESTR(" in the workspace database is not valid UTF-8."));
  }
}

namespace {

HostText Decimal(bool negative, uint64_t magnitude) {
  // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. They are produced
  // lowest first and copied out in reverse; do-while makes 0 give one digit.
  OLECHAR digits[20];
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

}  // namespace

HostText SignedDecimal(int32_t value) {
  // Widened first, so that the most negative value has a magnitude too.
  int64_t wide = value;
  const bool negative = wide < 0;
  return Decimal(negative, negative ? static_cast<uint64_t>(-wide) : static_cast<uint64_t>(wide));
}

HostText UnsignedDecimal(uint64_t value) { return Decimal(false, value); }

bool ParseCanonicalInt32(const OLECHAR* pch, size_t cch, int32_t* value) {
  size_t i = 0;
  const bool negative = cch > 0 && pch[0] == OLESTR('-');
  if (negative) ++i;
  // At most ten digits pass, so magnitude stays below 10,000,000,000 and cannot overflow 64 bits
  // before the range check.
  if (i == cch || cch - i > 10) return false;
  if (pch[i] == OLESTR('0') && (cch - i > 1 || negative)) return false;
  int64_t magnitude = 0;
  for (; i < cch; ++i) {
    if (pch[i] < OLESTR('0') || pch[i] > OLESTR('9')) return false;
    magnitude = magnitude * 10 + (pch[i] - OLESTR('0'));
  }
  const int64_t result = negative ? -magnitude : magnitude;
  // Checked after the sign is applied, because the range is lopsided: "-2147483648" is accepted,
  // "2147483648" refused.
  if (result < INT32_MIN || result > INT32_MAX) return false;
  *value = static_cast<int32_t>(result);
  return true;
}

}  // namespace qv::hostcore
