// Error records: the attribute writers, the system message and reading a description back.
#include "userservices/qvcfilesvcs/errors/error_records.h"

#include <gtest/gtest.h>

#include "platform/com/system.h"
#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"

namespace {

using qv::AppendAttribute;
using qv::AppendHrAttribute;
using qv::Bstr;
using qv::ExtractDescAttribute;
using qv::GetSystemMessage;
using qv::ParseNextAttribute;
using qv::TextBuilder;
using qv::testsupport::OleString;
using qv::testsupport::Str;

// A builder over a small storage that already holds junk, to prove what is kept or replaced.
struct SmallText {
  // The storage is deliberately tiny: the tag with its blank (9 characters) plus Desc="D" and its
  // blank (9 more) makes 18, so even the shortest Desc case has to grow past 16.
  OLECHAR storage[16];
  TextBuilder text{storage, 16};
};

// The last field is just what the call adds, without the text that was there before.
struct AttributeCase {
  const OLECHAR* name;
  const OLECHAR* value;
  const OLECHAR* written;
};

TEST(AppendAttributeTest, WritesNameQuotedValueAndOneBlank) {
  // A null value is written like an empty one. Each double quote becomes an apostrophe, one for
  // one, because a quote inside the value would end it early for the reader. Nothing else changes:
  // angle brackets, ampersands and line breaks go through as they are, so the result is not
  // escaped as XML would be.
  const AttributeCase cases[] = {
      {OLESTR("Desc"), OLESTR("D"), OLESTR("Desc=\"D\" ")},
      {OLESTR("Desc"), OLESTR(""), OLESTR("Desc=\"\" ")},
      {OLESTR("Desc"), nullptr, OLESTR("Desc=\"\" ")},
      {OLESTR("Src"), OLESTR("say \"hi\""), OLESTR("Src=\"say 'hi'\" ")},
      {OLESTR("Desc"), OLESTR("\"\"\""), OLESTR("Desc=\"'''\" ")},
      {OLESTR("Desc"), OLESTR("<a & b> 'c'"), OLESTR("Desc=\"<a & b> 'c'\" ")},
      {OLESTR("Desc"), OLESTR("line\r\nnext\ttab"), OLESTR("Desc=\"line\r\nnext\ttab\" ")},
  };
  for (const AttributeCase& c : cases) {
    SmallText t;
    // Text already in the builder shows that the writer appends and does not replace.
    t.text.Append(OLESTR("<QVError "));
    AppendAttribute(t.text, c.name, c.value);
    EXPECT_EQ(OLESTR("<QVError ") + OleString(c.written), Str(t.text.Text()));
  }
}

TEST(AppendAttributeTest, LongValuesGrowPastTheInPlaceRoom) {
  OleString value(3000, OLESTR('v'));
  // A quote in the middle of the long value checks that replacement still works far beyond the
  // first 16 characters.
  value[1500] = OLESTR('"');
  SmallText t;
  AppendAttribute(t.text, OLESTR("Desc"), value.c_str());
  // The same string now becomes the expected value. This has to follow the call, which reads the
  // string's own buffer.
  value[1500] = OLESTR('\'');
  EXPECT_EQ(OLESTR("Desc=\"") + value + OLESTR("\" "), Str(t.text.Text()));
}

TEST(AppendHrAttributeTest, NamesEightCodesAndWritesOthersInLowerCaseHex) {
  // Codes are held unsigned because failure codes have the top bit set and would not fit a signed
  // literal; the cast below turns them back. Hex digits carry no leading zeros, so 0x0000ABCD is
  // written as 0xabcd, and success codes get no name either: 0 is written as 0x0.
  const struct {
    uint32_t hr;
    const OLECHAR* written;
  } cases[] = {
      {0x80004001u, OLESTR("HR=\"E_NOTIMPL\" ")},
      {0x80004002u, OLESTR("HR=\"E_NOINTERFACE\" ")},
      {0x80004003u, OLESTR("HR=\"E_POINTER\" ")},
      {0x80004005u, OLESTR("HR=\"E_FAIL\" ")},
      {0x8000FFFFu, OLESTR("HR=\"E_UNEXPECTED\" ")},
      {0x80070005u, OLESTR("HR=\"E_ACCESSDENIED\" ")},
      {0x8007000Eu, OLESTR("HR=\"E_OUTOFMEMORY\" ")},
      {0x80070057u, OLESTR("HR=\"E_INVALIDARG\" ")},
      {0x80004004u, OLESTR("HR=\"0x80004004\" ")},  // E_ABORT has no name here
      {0x80070006u, OLESTR("HR=\"0x80070006\" ")},  // nor E_HANDLE
      {0x800A01ADu, OLESTR("HR=\"0x800a01ad\" ")},
      {0x8007FFFFu, OLESTR("HR=\"0x8007ffff\" ")},
      {0x00000000u, OLESTR("HR=\"0x0\" ")},
      {0x00000001u, OLESTR("HR=\"0x1\" ")},
      {0x0000ABCDu, OLESTR("HR=\"0xabcd\" ")},
      {0xFFFFFFFFu, OLESTR("HR=\"0xffffffff\" ")},
  };
  for (const auto& c : cases) {
    SmallText t;
    AppendHrAttribute(t.text, static_cast<HRESULT>(c.hr));
    EXPECT_EQ(OleString(c.written), Str(t.text.Text())) << std::hex << c.hr;
  }
}

TEST(TrimTrailingLineBreakTest, RemovesOneTrailingLineBreakOnly) {
  // One line feed goes, together with a carriage return right before it: "Two lines." with two
  // CR-LF pairs is cut from 14 characters to 12. A lone carriage return stays. A text that is
  // nothing but one line feed stays too, whereas a single CR-LF pair is cut to nothing.
  const struct {
    const OLECHAR* message;
    const OLECHAR* kept;
  } cases[] = {
      {OLESTR("Access is denied.\r\n"), OLESTR("Access is denied.")},
      {OLESTR("Access is denied.\n"), OLESTR("Access is denied.")},
      {OLESTR("Two lines.\r\n\r\n"), OLESTR("Two lines.\r\n")},
      {OLESTR("Two lines.\n\n"), OLESTR("Two lines.\n")},
      {OLESTR("\n"), OLESTR("\n")},
      {OLESTR("\r\n"), OLESTR("")},
      {OLESTR("a\n"), OLESTR("a")},
      {OLESTR("No break"), OLESTR("No break")},
      {OLESTR("Carriage return only\r"), OLESTR("Carriage return only\r")},
      {OLESTR(""), OLESTR("")},
  };
  for (const auto& c : cases) {
    const OleString message = c.message;
    // The function returns a length and leaves the text alone; the caller does the cutting.
    const uint32_t kept = qv::detail::TrimTrailingLineBreak(
        message.c_str(), static_cast<uint32_t>(message.size()));
    EXPECT_EQ(OleString(c.kept), message.substr(0, kept));
  }
}

TEST(GetSystemMessageTest, KnownCodesGiveTheSystemTextWithoutItsLineBreak) {
  // The expected texts are read from the system at run time, not written here, because they depend
  // on its language.
  const HRESULT codes[] = {E_FAIL, E_ACCESSDENIED, E_OUTOFMEMORY, E_INVALIDARG,
                           HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
                           HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)};
  for (HRESULT hr : codes) {
    OLECHAR strSystem[512];
    const uint32_t cch = qv::plat::GetSystemMessageText(hr, strSystem, 512);
    // More than two characters are required so that the indexes cch - 1 and cch - 2 below cannot
    // wrap around.
    ASSERT_GT(cch, 2u) << std::hex << hr;
    ASSERT_EQ(OLESTR('\n'), strSystem[cch - 1]);
    // Systems may end the message with CR-LF or with a bare line feed; the expected length allows
    // for both.
    const uint32_t trimmed = strSystem[cch - 2] == OLESTR('\r') ? cch - 2 : cch - 1;

    Bstr bstrMessage = GetSystemMessage(hr);
    EXPECT_EQ(OleString(strSystem, trimmed), Str(bstrMessage)) << std::hex << hr;
  }
}

TEST(GetSystemMessageTest, CodesWithoutMessageGiveTheFallbackInUpperCaseHex) {
  // Unlike the HR attribute, the fallback writes its digits in upper case. The last code has its
  // top bit clear, so it is no failure, and still gets a text: the function does not ask whether
  // the code failed.
  const struct {
    uint32_t hr;
    const OLECHAR* text;
  } cases[] = {
      // The customer bit is set: no system has a message for these.
      {0xA0BC1234u, OLESTR("Unknown error 0xA0BC1234")},
      {0xEFFFFFFFu, OLESTR("Unknown error 0xEFFFFFFF")},
      {0x2000ABCDu, OLESTR("Unknown error 0x2000ABCD")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OleString(c.text), Str(GetSystemMessage(static_cast<HRESULT>(c.hr))));
  }
}

// One call of the parser: the text it starts on, the name and value it must leave in the builders,
// and where it must stop.
struct ParseCase {
  const OLECHAR* text;
  const OLECHAR* name;
  const OLECHAR* value;
  size_t stop;  // characters from the start to the position returned
};

TEST(ParseNextAttributeTest, ReadsOneAttributeAndReturnsThePositionAfterIt) {
  // In the first case the tag and its blank take 9 characters and Desc="D" takes 8, so the parser
  // stops at 17, right after the closing quote; the next call skips the blank itself. At the end
  // of a record both name and value come back empty and the stop lies just behind the "/>", so the
  // following record is not entered. An empty name alone does not mean the end, as the case with a
  // value but no name shows. Text that breaks off is read up to its terminator, never past it.
  const ParseCase cases[] = {
      {OLESTR("<QVError Desc=\"D\" HR=\"E_FAIL\" />"), OLESTR("Desc"), OLESTR("D"), 17},
      {OLESTR(" HR=\"E_FAIL\" />"), OLESTR("HR"), OLESTR("E_FAIL"), 12},
      {OLESTR(" />"), OLESTR(""), OLESTR(""), 3},
      {OLESTR("/>\r\n<QVError "), OLESTR(""), OLESTR(""), 2},
      {OLESTR(" \t\n Src=\"s\""), OLESTR("Src"), OLESTR("s"), 11},
      {OLESTR("<qverror  \t desc=\"lower\""), OLESTR("desc"), OLESTR("lower"), 24},
      // Carriage returns are not blanks: they become part of the name.
      {OLESTR("\r\n<QVError Desc=\"x\" />"), OLESTR("\r\n<QVError Desc"), OLESTR("x"), 19},
      // Without its blank the tag is no tag.
      {OLESTR("<QVError"), OLESTR("<QVError"), OLESTR(""), 8},
      {OLESTR("Desc"), OLESTR("Desc"), OLESTR(""), 4},
      {OLESTR("Desc="), OLESTR("Desc"), OLESTR(""), 5},
      {OLESTR("Desc=\""), OLESTR("Desc"), OLESTR(""), 6},
      {OLESTR("Desc=\"unterminated"), OLESTR("Desc"), OLESTR("unterminated"), 18},
      // The character after "=" is skipped whatever it is.
      {OLESTR("Desc=xabc\" rest"), OLESTR("Desc"), OLESTR("abc"), 10},
      {OLESTR("=\"v\""), OLESTR(""), OLESTR("v"), 4},
      {OLESTR("Desc=\"it's <fine> & well\""), OLESTR("Desc"), OLESTR("it's <fine> & well"), 25},
      {OLESTR(""), OLESTR(""), OLESTR(""), 0},
      {OLESTR("   "), OLESTR(""), OLESTR(""), 3},
  };
  for (const ParseCase& c : cases) {
    SmallText name;
    SmallText value;
    // Old contents must vanish even when the parser finds nothing; without this junk the cases
    // that expect empty results would prove little.
    name.text.Assign(OLESTR("junk-name"));
    value.text.Assign(OLESTR("junk-value"));
    const OLECHAR* stop = ParseNextAttribute(c.text, name.text, value.text);
    // Checked first because the subtraction below needs a pointer into the same text.
    ASSERT_NE(nullptr, stop) << testing::PrintToString(Str(c.text));
    EXPECT_EQ(c.stop, static_cast<size_t>(stop - c.text)) << testing::PrintToString(Str(c.text));
    EXPECT_EQ(OleString(c.name), Str(name.text.Text()));
    EXPECT_EQ(OleString(c.value), Str(value.text.Text()));
  }
}

TEST(ParseNextAttributeTest, NoPositionEmptiesBothAndReturnsNone) {
  SmallText name;
  SmallText value;
  name.text.Assign(OLESTR("junk"));
  value.text.Assign(OLESTR("junk"));
  // Null goes in and null comes out, yet both builders are emptied, so a caller cannot mistake
  // leftovers for an attribute.
  EXPECT_EQ(nullptr, ParseNextAttribute(nullptr, name.text, value.text));
  EXPECT_EQ(0u, name.text.Length());
  EXPECT_EQ(0u, value.text.Length());
}

// A null expectation means that no string is returned, which differs from an empty one.
struct ExtractCase {
  const char* label;
  const OLECHAR* description;
  const OLECHAR* desc;  // null: none
};

TEST(ExtractDescAttributeTest, GivesTheFirstRecordsDescOrTheWholeText) {
  // The text counts as a record when it begins with the eight characters of the tag, in any case;
  // otherwise it is returned whole. That is why the bare tag gives an empty result and not itself,
  // although the parser alone would read it as a name. Within a record the names are compared in
  // full, so Description is passed over, and the search ends with the first record: a Desc in the
  // second is not used.
  const ExtractCase cases[] = {
      {"none stays none", nullptr, nullptr},
      {"plain text is copied", OLESTR("plain text"), OLESTR("plain text")},
      {"empty text is copied", OLESTR(""), OLESTR("")},
      {"a cut tag is no record", OLESTR("<QVErr Desc=\"x\""), OLESTR("<QVErr Desc=\"x\"")},
      {"leading blank is no record", OLESTR(" <QVError Desc=\"x\" />"),
       OLESTR(" <QVError Desc=\"x\" />")},
      {"record", OLESTR("<QVError Desc=\"D\" HR=\"E_FAIL\" />"), OLESTR("D")},
      {"desc after hr", OLESTR("<QVError HR=\"E_FAIL\" Desc=\"late\" />"), OLESTR("late")},
      {"any case", OLESTR("<QVERROR DESC=\"upper\" />"), OLESTR("upper")},
      {"lower-case record with only HR", OLESTR("<qverror hr=\"E_FAIL\" />"), OLESTR("")},
      {"a longer name is another name", OLESTR("<QVError Description=\"x\" Desc=\"y\" />"),
       OLESTR("y")},
      {"empty desc", OLESTR("<QVError Desc=\"\" HR=\"E_FAIL\" />"), OLESTR("")},
      {"only the first record counts",
       OLESTR("<QVError HR=\"E_FAIL\" />\r\n<QVError Desc=\"second\" HR=\"E_FAIL\" />"),
       OLESTR("")},
      {"first of two", OLESTR("<QVError Desc=\"one\" />\r\n<QVError Desc=\"two\" />"),
       OLESTR("one")},
      {"bare tag", OLESTR("<QVError"), OLESTR("")},
      {"unterminated value", OLESTR("<QVError Desc=\"open"), OLESTR("open")},
  };
  for (const ExtractCase& c : cases) {
    Bstr bstrDesc = ExtractDescAttribute(c.description);
    // The pointer itself is tested because null and empty are different answers here.
    if (c.desc == nullptr) {
      EXPECT_EQ(nullptr, bstrDesc.Get()) << c.label;
    } else {
      ASSERT_NE(nullptr, bstrDesc.Get()) << c.label;
      EXPECT_EQ(OleString(c.desc), Str(bstrDesc)) << c.label;
    }
  }
}

TEST(ExtractDescAttributeTest, ReadsBackWhatTheWriterWrote) {
  // Quotes in the value come back as apostrophes, so reading stops at the closing quote only;
  // a value longer than the in-place room of 1024 characters comes back whole.
  const OleString values[] = {OLESTR("He said \"no\" twice"), OleString(1500, OLESTR('x')),
                              OLESTR("")};
  for (const OleString& value : values) {
    SmallText t;
    // The record is put together from the shared opening and closing constants, so writer and
    // reader are tested against the same tag text.
    t.text.Append(qv::kRecordOpen);
    AppendAttribute(t.text, OLESTR("Desc"), value.c_str());
    AppendHrAttribute(t.text, E_FAIL);
    t.text.Append(qv::kRecordClose);

    // Applies the writer's quote replacement to a copy; the other characters must come back
    // unchanged.
    OleString expected = value;
    for (OLECHAR& c : expected) {
      if (c == OLESTR('"')) c = OLESTR('\'');
    }
    EXPECT_EQ(expected, Str(ExtractDescAttribute(t.text.Text())));
  }
}

}  // namespace
