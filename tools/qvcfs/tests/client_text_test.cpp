// The client's text conversions and status names.
#include <gtest/gtest.h>

#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/platform_words.h"

namespace qv::cli {
namespace {

// One text in both encodings. The wide side is spelled in UTF-16 code units, so a character beyond
// U+FFFF takes two entries.
struct Utf8Case {
  const char* name;
  std::string utf8;
  OleText utf16;
};

class FromUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FromUtf8Test, ConvertsWellFormedTextAndBack) {
  const Utf8Case& c = GetParam();
  // The output starts with other text so that a conversion that appends to it instead of replacing
  // it fails the comparison, most visibly for the empty case.
  OleText out = OLESTR("junk");
  ASSERT_TRUE(FromUtf8(c.utf8, &out));
  EXPECT_EQ(c.utf16, out);
  EXPECT_EQ(c.utf8, ToUtf8(out));
}

// The pair for U+1F600 follows from 0x1F600 - 0x10000 = 0xF600: its upper ten bits, 0x3D, give
// 0xD83D, and its lower ten, 0x200, give 0xDE00. U+10FFFF leaves 0xFFFFF, which fills both halves
// and gives 0xDBFF and 0xDFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, FromUtf8Test,
    ::testing::Values(Utf8Case{"Empty", "", OleText()},
                      Utf8Case{"Ascii", "/tmp/a b.txt", OLESTR("/tmp/a b.txt")},
                      Utf8Case{"TwoBytes", "caf\xC3\xA9", OleText(OLESTR("caf")) + OLECHAR(0xE9)},
                      Utf8Case{"ThreeBytes", "\xE2\x82\xAC", OleText(1, OLECHAR(0x20AC))},
                      Utf8Case{"FourBytesAsPair", "\xF0\x9F\x98\x80",
                               OleText({OLECHAR(0xD83D), OLECHAR(0xDE00)})},
                      Utf8Case{"LastScalar", "\xF4\x8F\xBF\xBF",
                               OleText({OLECHAR(0xDBFF), OLECHAR(0xDFFF)})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FromUtf8Test, RefusesMalformedBytesAndLeavesNothing) {
  const std::string bad[] = {
      "\x80",              // a continuation byte alone
      "\xC3",              // a cut sequence
      "a\xE2\x82",         // cut at the end
      "\xC0\xAF",          // overlong slash
      "\xE0\x80\xAF",      // overlong slash, three bytes
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xFF",              // never a lead byte
      "\xC3\x28",          // a lead byte followed by no continuation
  };
  for (const std::string& text : bad) {
    // A refusal must also clear the output, so that a caller never sees the old text or a
    // half-converted prefix such as the "a" of the third entry.
    OleText out = OLESTR("junk");
    EXPECT_FALSE(FromUtf8(text, &out)) << testing::PrintToString(text);
    EXPECT_TRUE(out.empty());
  }
}

TEST(ToUtf8Test, UnpairedSurrogatesBecomeReplacementCharacters) {
  // The last two units stand in the order low, high, which is no pair, so each must be replaced
  // separately.
  const OleText text = {OLECHAR('a'), OLECHAR(0xD800), OLECHAR('b'), OLECHAR(0xDC00),
                        OLECHAR(0xDBFF)};
  // The literal is split before the b because b is a hexadecimal digit and would otherwise be read
  // as part of the \xBD escape.
  EXPECT_EQ("a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD", ToUtf8(text));
}

TEST(ToUtf8Test, NullIsEmptyAndTheLengthIsHonoured) {
  EXPECT_EQ("", ToUtf8(static_cast<const OLECHAR*>(nullptr)));
  EXPECT_EQ("ab", ToUtf8(OLESTR("abc"), 2));
  // A NUL inside a string object is an ordinary character, so the expected value is built with its
  // length as well.
  const OleText withNul = {OLECHAR('a'), OLECHAR(0), OLECHAR('b')};
  EXPECT_EQ(std::string("a\0b", 3), ToUtf8(withNul));
}

TEST(HresultNameTest, NamesTheCommonCodesAndWritesOthersInHexadecimal) {
  // Codes outside the client's names are written as 0x and eight lower-case digits, padded with
  // zeros. ERROR_FILE_NOT_FOUND is 2, and as an HRESULT it gains the failure bit and facility 7:
  // 0x80070002.
  const struct {
    HRESULT hr;
    const char* name;
  } cases[] = {
      {S_OK, "S_OK"},
      {E_FAIL, "E_FAIL"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_INVALIDARG, "E_INVALIDARG"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_ABORT, "0x80004004"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "0x80070002"},
      {static_cast<HRESULT>(0x0000ABCDu), "0x0000abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, HresultName(c.hr));
}

struct ShownCase {
  std::string plain;
  std::string shown;
};

TEST(ShownTest, QuotesAndEscapesWhatATerminalWouldObey) {
  // Plain names, accented ones included, pass unchanged; a control character or a quote makes the
  // whole name quoted. Controls without a short escape become three octal digits per byte, so
  // U+009B, stored as C2 9B, shows as \302\233. The fixed width keeps a digit that follows from
  // joining the escape.
  const ShownCase cases[] = {
      {"report.txt", "report.txt"},
      {"", ""},
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
      {"a\x1b[2Jb", "\"a\\033[2Jb\""},
      {"\a\b\t\n\v\f\r", "\"\\a\\b\\t\\n\\v\\f\\r\""},
      {std::string("a\0b", 3), "\"a\\000b\""},
      {"\x7f", "\"\\177\""},
      {"\xc2\x9b" "2J", "\"\\302\\2332J\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", BackslashSeparatesPaths() ? "back\\slash" : "\"back\\\\slash\""},
      // Once quoted for another reason, a backslash is escaped on every platform.
      {"C:\\a\x1b", "\"C:\\\\a\\033\""},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(c.shown, Shown(c.plain)) << ::testing::PrintToString(c.plain);
  }
}

TEST(ShownTest, ASentenceKeepsItsQuotesAndEscapesOnlyControls) {
  // Unlike Shown, this form adds no quotes around the text and leaves its quotes and backslashes
  // alone, whatever the platform's path separator is.
  EXPECT_EQ("File 'a.txt' is \"held\".", ShownSentence("File 'a.txt' is \"held\"."));
  EXPECT_EQ("name a\\033]0;x\\a here", ShownSentence("name a\x1b]0;x\a here"));
  EXPECT_EQ("C:\\dir", ShownSentence("C:\\dir"));
}

}  // namespace
}  // namespace qv::cli
