// The signed decimal of a 32-bit number.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/textbuffers/decimal.h"

namespace {

using OleString = std::basic_string<OLECHAR>;

// Runs FormatSignedDecimal over a table of values and checks both the text and the returned
// length, which leaves out the terminator. INT32_MIN is the hard case, since its magnitude
// 2147483648 has no positive LONG.
TEST(FormatSignedDecimalTest, WritesSignedDecimalWithoutLeadingZeros) {
  const struct {
    LONG value;
    const OLECHAR* text;
  } kCases[] = {
      {0, OLESTR("0")},
      {7, OLESTR("7")},
      {42, OLESTR("42")},
      {-5, OLESTR("-5")},
      {-1, OLESTR("-1")},
      {1000000, OLESTR("1000000")},
      {INT32_MAX, OLESTR("2147483647")},
      {INT32_MIN, OLESTR("-2147483648")},
  };
  for (const auto& c : kCases) {
    OLECHAR strOID[qv::kDecimalChars];
    // With a forgotten terminator, '#' characters would follow the digits and the comparison below
    // would fail.
    for (OLECHAR& ch : strOID) ch = OLESTR('#');
    uint32_t length = qv::FormatSignedDecimal(c.value, strOID);
    EXPECT_EQ(OleString(c.text), OleString(strOID)) << c.value;
    EXPECT_EQ(OleStrLen(c.text), length) << c.value;
  }
}

}  // namespace
