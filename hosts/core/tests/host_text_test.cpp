// UTF-16 and UTF-8, and the canonical decimal numbers of the workspace texts.
#include <gtest/gtest.h>

#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/tests/test_support.h"

namespace qv::hostcore {
namespace {

using sample::testing::CatchRefusal;

// One character of each UTF-8 length, one to four bytes, goes to UTF-8 and back, so a fault in
// either direction shows.
TEST(Utf8Test, RoundTripsAllPlanes) {
  // 0xD83D 0xDE00 is one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in
  // UTF-8. The 6 passed below counts code units without the closing 0.
  const OLECHAR text[] = {OLESTR('a'), 0x00E9, 0x20AC, 0xD83D, 0xDE00, OLESTR('z'), 0};
  const std::string utf8 = ToUtf8(text, 6, OLESTR("Text"));
  EXPECT_EQ("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", utf8);
  EXPECT_EQ(HostText(text), FromUtf8(utf8, OLESTR("Text")));
}

TEST(Utf8Test, RefusesUnpairedSurrogates) {
  // A high half before a letter, a low half with no high half before it, and a high half as the
  // last unit. The rows have no terminator, so the length 2 is their only bound.
  const OLECHAR lone[][2] = {{0xD83D, OLESTR('a')}, {0xDE00, OLESTR('a')}, {OLESTR('a'), 0xD83D}};
  for (const auto& text : lone) {
    HostFailure failure = CatchRefusal([&] { ToUtf8(text, 2, OLESTR("The file name")); });
    EXPECT_EQ(E_INVALIDARG, failure.Result());
    EXPECT_EQ(HostText(OLESTR("The file name holds an unpaired UTF-16 surrogate.")),
              failure.Records()[0].description);
  }
}

TEST(Utf8Test, RefusesMalformedUtf8) {
  // In order: a lead byte with nothing after it, two overlong forms of '/', the surrogate U+D800,
  // U+110000 just past the last code point, a byte UTF-8 never uses, and a continuation byte with
  // no lead.
  const char* const kBad[] = {"\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                              "\xF4\x90\x80\x80", "\xFF", "a\x80"};
  for (const char* bytes : kBad) {
    HostFailure failure = CatchRefusal([&] { FromUtf8(std::string(bytes), OLESTR("A name")); });
    EXPECT_EQ(E_FAIL, failure.Result()) << bytes;
  }
}

TEST(DecimalTest, WritesSignedDecimal) {
  EXPECT_EQ(HostText(OLESTR("0")), SignedDecimal(0));
  EXPECT_EQ(HostText(OLESTR("42")), SignedDecimal(42));
  EXPECT_EQ(HostText(OLESTR("-1")), SignedDecimal(static_cast<int32_t>(0xFFFFFFFFu)));
  EXPECT_EQ(HostText(OLESTR("-2147483648")), SignedDecimal(INT32_MIN));
  EXPECT_EQ(HostText(OLESTR("2147483647")), SignedDecimal(INT32_MAX));
}

TEST(DecimalTest, ReadsOnlyTheCanonicalForm) {
  struct Case {
    const OLECHAR* text;
    bool ok;
    int32_t value;
  };
  const Case kCases[] = {
      {OLESTR("0"), true, 0},
      {OLESTR("7"), true, 7},
      {OLESTR("-5"), true, -5},
      {OLESTR("2147483647"), true, INT32_MAX},
      {OLESTR("-2147483648"), true, INT32_MIN},
      {OLESTR(""), false, 0},
      {OLESTR("-"), false, 0},
      {OLESTR("-0"), false, 0},
      {OLESTR("+1"), false, 0},
      {OLESTR("007"), false, 0},
      {OLESTR(" 1"), false, 0},
      {OLESTR("1 "), false, 0},
      {OLESTR("12abc"), false, 0},
      {OLESTR("2147483648"), false, 0},
      {OLESTR("-2147483649"), false, 0},
      {OLESTR("99999999999"), false, 0},
  };
  for (const Case& c : kCases) {
    // A value no case expects, so the check below also proves that a refused text leaves the
    // output untouched.
    int32_t value = static_cast<int32_t>(0xdeadbeef);
    EXPECT_EQ(c.ok, ParseCanonicalInt32(c.text, OleStrLen(c.text), &value))
        << sample::testing::Narrow(c.text);
    EXPECT_EQ(c.ok ? c.value : static_cast<int32_t>(0xdeadbeef), value) << sample::testing::Narrow(c.text);
  }
}

}  // namespace
}  // namespace qv::hostcore
