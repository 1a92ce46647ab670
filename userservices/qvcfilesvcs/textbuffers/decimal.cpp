/*
 * Splits the magnitude into decimal digits, lowest first, then writes them out reversed behind any
 * minus sign.
 */
#include "userservices/qvcfilesvcs/textbuffers/decimal.h"

namespace qv {

uint32_t FormatSignedDecimal(LONG value, OLECHAR (&strDest)[kDecimalChars]) noexcept {
  // The magnitude as unsigned, so that -2147483648 needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Ten places are enough: the largest magnitude, 2147483648, has ten digits.
  OLECHAR digits[10];
  uint32_t count = 0;
  // The body runs before the test, so 0 still gives "0".
  do {
    digits[count++] = static_cast<OLECHAR>(OLESTR('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint32_t length = 0;
  if (value < 0) strDest[length++] = OLESTR('-');
  while (count > 0) strDest[length++] = digits[--count];
  strDest[length] = 0;
  return length;
}

}  // namespace qv
