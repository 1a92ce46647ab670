// The UTF-16/UTF-8 converter: round trips, each kind of ill-formed text under both policies, and
// outputs pre-filled with junk to prove they are overwritten.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/com/text_conversion.h"

namespace {

using qv::plat::IllFormedText;
using OleText = std::basic_string<OLECHAR>;

// Takes plain numbers so that a test can spell out lone surrogates and NULs. Each number becomes
// one OLECHAR, so a character above U+FFFF has to be given as its two units.
OleText Units(std::initializer_list<unsigned> units) {
  OleText text;
  for (unsigned u : units) text.push_back(static_cast<OLECHAR>(u));
  return text;
}

TEST(TextConversionTest, WellFormedTextsRoundTrip) {
  struct Case {
    const char* label;
    OleText utf16;
    std::string utf8;
  };
  // The NUL case passes its length, 3, because a std::string built from the bare literal would end
  // at the NUL. The other cases sit on or near the edges of the encoded lengths and the surrogate
  // range.
  const Case cases[] = {
      {"empty", OleText(), ""},
      {"ASCII", Units({'a', '/', 'Z'}), "a/Z"},
      {"embedded NUL", Units({'a', 0, 'b'}), std::string("a\0b", 3)},
      {"two bytes", Units({0xE9}), "\xC3\xA9"},
      {"three bytes", Units({0x20AC}), "\xE2\x82\xAC"},
      {"last before surrogates", Units({0xD7FF}), "\xED\x9F\xBF"},
      {"surrogate pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"highest", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string utf8 = "junk";
    ASSERT_TRUE(qv::plat::Utf16ToUtf8(c.utf16.data(), c.utf16.size(), IllFormedText::kFail, &utf8));
    EXPECT_EQ(c.utf8, utf8);
    OleText utf16 = Units({'j', 'u', 'n', 'k'});
    ASSERT_TRUE(qv::plat::Utf8ToUtf16(c.utf8.data(), c.utf8.size(), IllFormedText::kFail, &utf16));
    EXPECT_EQ(c.utf16, utf16);
  }
}

TEST(TextConversionTest, IllFormedUtf16FailsAtTheBadUnitOrBecomesOneReplacementEach) {
  struct Case {
    const char* label;
    OleText utf16;
    size_t badAt;
    std::string replaced;
  };
  // In "two highs" the first 0xD800 is replaced alone, and the second still pairs with 0xDC00 to
  // give U+10000, the bytes F0 90 80 80. The literals are split before "b" because b is a hex
  // digit and would be read as part of the \xBD escape.
  const Case cases[] = {
      {"lone low", Units({'a', 0xDC00, 'b'}), 1, "a\xEF\xBF\xBD" "b"},
      {"high at the end", Units({'a', 0xD800}), 1, "a\xEF\xBF\xBD"},
      {"high before a letter", Units({0xD800, 'b'}), 0, "\xEF\xBF\xBD" "b"},
      {"two highs", Units({0xD800, 0xD800, 0xDC00}), 0, "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"reversed pair", Units({0xDC00, 0xD800}), 0, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string utf8 = "junk";
    // An offset that no case expects, so the check below passes only if the failing call stored
    // one.
    size_t badAt = 0xdeadbeef;
    EXPECT_FALSE(qv::plat::Utf16ToUtf8(c.utf16.data(), c.utf16.size(), IllFormedText::kFail,
                                       &utf8, &badAt));
    EXPECT_EQ("", utf8);
    EXPECT_EQ(c.badAt, badAt);
    EXPECT_TRUE(qv::plat::Utf16ToUtf8(c.utf16.data(), c.utf16.size(), IllFormedText::kReplace,
                                      &utf8));
    EXPECT_EQ(c.replaced, utf8);
  }
}

TEST(TextConversionTest, IllFormedUtf8FailsAtTheBadByteOrBecomesOneReplacementPerPart) {
  const OleText r = Units({0xFFFD});
  struct Case {
    const char* label;
    std::string utf8;
    size_t badAt;
    OleText replaced;
  };
  // The number of replacements follows how far each sequence was acceptable. In E0 80 AF the 80 is
  // already below E0's minimum of A0, so E0 stands alone and the two stray continuation bytes add
  // one each: three. In E2 82 the 82 fits and only the end is missing, so both bytes make one. The
  // offset is that of the sequence's first byte, not of the byte that broke it.
  const Case cases[] = {
      {"continuation alone", "a\x80", 1, Units({'a', 0xFFFD})},
      {"overlong two bytes", "\xC0\xAF", 0, r + r},
      {"overlong three bytes", "\xE0\x80\xAF", 0, r + r + r},
      {"encoded surrogate", "\xED\xA0\x80", 0, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, r + r + r + r},
      {"never a lead", "\xFF" "a", 0, Units({0xFFFD, 'a'})},
      {"cut at the end", "a\xE2\x82", 1, Units({'a', 0xFFFD})},
      {"cut by a letter", "\xF0\x9F\x98" "a", 0, Units({0xFFFD, 'a'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OleText utf16 = Units({'j', 'u', 'n', 'k'});
    size_t badAt = 0xdeadbeef;
    EXPECT_FALSE(qv::plat::Utf8ToUtf16(c.utf8.data(), c.utf8.size(), IllFormedText::kFail,
                                       &utf16, &badAt));
    EXPECT_EQ(OleText(), utf16);
    EXPECT_EQ(c.badAt, badAt);
    EXPECT_TRUE(qv::plat::Utf8ToUtf16(c.utf8.data(), c.utf8.size(), IllFormedText::kReplace,
                                      &utf16));
    EXPECT_EQ(c.replaced, utf16);
  }
}

}  // namespace
