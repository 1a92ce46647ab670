// The host's own strict reader of request texts.
#include <gtest/gtest.h>

#include "hosts/core/request_parser.h"
#include "hosts/sampleworkspace/tests/test_support.h"

namespace qv::hostcore {
namespace {

using sample::testing::CatchRefusal;
using sample::testing::Narrow;

// The attributes stand in the order the request must give them, and the parsed values come back in
// that order. The last member is true for a command whose header line ends with a carriage return
// and base64 contents.
const RequestSchema kAdd{OLESTR("AddFile"),
                         {OLESTR("Filename"), OLESTR("LinkPath"), OLESTR("Checksum"),
                          OLESTR("IsLinked")},
                         true};
const RequestSchema kCheckout{
    OLESTR("CheckoutFile"), {OLESTR("OID"), OLESTR("User"), OLESTR("RequireContents")}, false};
const RequestSchema kUndo{OLESTR("UndoCheckout"), {OLESTR("OID")}, false};

// The length is taken up to the terminator, so a carriage return inside a text is passed on as
// part of the request.
HeaderRequest Parse(const OLECHAR* text, const RequestSchema& schema) {
  return ParseHeaderRequest(text, OleStrLen(text), schema);
}

// What a request must parse to: the values in schema order, and the contents as bytes already
// decoded from base64.
struct GoodCase {
  const OLECHAR* text;
  const RequestSchema* schema;
  std::vector<HostText> values;
  std::vector<uint8_t> contents;
};

TEST(RequestParserTest, ReadsWellFormedRequests) {
  // YWJj decodes to "abc" and AA== to a single zero byte. A value that is not the last ends at the
  // apostrophe followed by the next attribute's name, which is why the one inside O'Brien.txt does
  // not cut the file name short.
  const GoodCase kCases[] = {
      {OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='-1' IsLinked='0'\rYWJj"),
       &kAdd,
       {OLESTR("a.txt"), OLESTR("/d/a.txt"), OLESTR("-1"), OLESTR("0")},
       {'a', 'b', 'c'}},
      // A linked file: the carriage return and nothing after it.
      {OLESTR("AddFile Filename='a.txt' LinkPath='C:\\d\\a.txt' Checksum='5' IsLinked='1'\r"),
       &kAdd,
       {OLESTR("a.txt"), OLESTR("C:\\d\\a.txt"), OLESTR("5"), OLESTR("1")},
       {}},
      // Apostrophes inside values are sent unchanged and read as part of them.
      {OLESTR("AddFile Filename='O'Brien.txt' LinkPath='/x/O'Brien.txt' Checksum='1' "
              "IsLinked='0'\rAA=="),
       &kAdd,
       {OLESTR("O'Brien.txt"), OLESTR("/x/O'Brien.txt"), OLESTR("1"), OLESTR("0")},
       {0}},
      {OLESTR("CheckoutFile OID='42' User='d'Arcy' RequireContents='1'"),
       &kCheckout,
       {OLESTR("42"), OLESTR("d'Arcy"), OLESTR("1")},
       {}},
      // Empty values are values.
      {OLESTR("CheckoutFile OID='' User='' RequireContents=''"),
       &kCheckout,
       {OLESTR(""), OLESTR(""), OLESTR("")},
       {}},
      {OLESTR("UndoCheckout OID='-5'"), &kUndo, {OLESTR("-5")}, {}},
      {OLESTR("UndoCheckout OID='it's'"), &kUndo, {OLESTR("it's")}, {}},
  };
  for (const GoodCase& c : kCases) {
    HeaderRequest request = Parse(c.text, *c.schema);
    EXPECT_EQ(c.values, request.values) << Narrow(c.text);
    EXPECT_EQ(c.contents, request.contents) << Narrow(c.text);
  }
}

// A request that must be refused; why is only the end of the message, after the part that names
// the command.
struct BadCase {
  const OLECHAR* text;
  const RequestSchema* schema;
  const OLECHAR* why;
};

TEST(RequestParserTest, RefusesMalformedRequestsWithAReason) {
  // Character 12 is a zero-based offset: UndoCheckout and CheckoutFile both have 12 letters, so it
  // is the place right after the command, where one space and the first attribute must follow.
  // UndoCheckoutX therefore passes the check of the command name and fails at its X. The last
  // AddFile case has a space between the closing apostrophe and the carriage return, so the line
  // does not end with an apostrophe.
  const BadCase kCases[] = {
      {OLESTR(""), &kUndo, OLESTR("it does not begin with the command name.")},
      {OLESTR("UndoCheckoutX OID='1'"), &kUndo, OLESTR("expected OID='...' at character 12.")},
      {OLESTR("undocheckout OID='1'"), &kUndo, OLESTR("it does not begin with the command name.")},
      {OLESTR("UndoCheckout  OID='1'"), &kUndo, OLESTR("expected OID='...' at character 12.")},
      {OLESTR("UndoCheckout OID=\"1\""), &kUndo, OLESTR("expected OID='...' at character 12.")},
      {OLESTR("UndoCheckout OID = '1'"), &kUndo, OLESTR("expected OID='...' at character 12.")},
      {OLESTR("UndoCheckout OID='1"), &kUndo,
       OLESTR("the value of OID is not closed by an apostrophe at the end of the line.")},
      {OLESTR("UndoCheckout OID='"), &kUndo,
       OLESTR("the value of OID is not closed by an apostrophe at the end of the line.")},
      {OLESTR("UndoCheckout"), &kUndo, OLESTR("expected OID='...' at character 12.")},
      {OLESTR("UndoCheckout OID='1'\r"), &kUndo,
       OLESTR("this command carries no contents, but a carriage return follows.")},
      {OLESTR("CheckoutFile User='u' OID='1' RequireContents='1'"), &kCheckout,
       OLESTR("expected OID='...' at character 12.")},
      {OLESTR("CheckoutFile OID='1' RequireContents='1'"), &kCheckout,
       OLESTR("the value of OID is not followed by User.")},
      {OLESTR("CheckoutFile OID='1' User='u'"), &kCheckout,
       OLESTR("the value of User is not followed by RequireContents.")},
      {OLESTR("AddFile Filename='a' LinkPath='a' Checksum='1' IsLinked='0'"), &kAdd,
       OLESTR("the header line must end with a carriage return.")},
      {OLESTR("AddFile Filename='a' LinkPath='a' Checksum='1' IsLinked='0'\rYWJ"), &kAdd,
       OLESTR("the contents are not valid base64.")},
      {OLESTR("AddFile Filename='a' LinkPath='a' Checksum='1' IsLinked='0'\rYWJj\r"), &kAdd,
       OLESTR("the contents are not valid base64.")},
      {OLESTR("AddFile Filename='a' LinkPath='a' Checksum='1' IsLinked='0' \rYWJj"), &kAdd,
       OLESTR("the value of IsLinked is not closed by an apostrophe at the end of the line.")},
  };
  for (const BadCase& c : kCases) {
    HostFailure failure = CatchRefusal([&] { Parse(c.text, *c.schema); });
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << Narrow(c.text);
    // Stops the test here if the count is wrong, since the lines below index the first record.
    ASSERT_EQ(1u, failure.Records().size());
    // The command in the expected text comes from the schema, not from the request, so it is
    // spelled properly even where the request has undocheckout.
    EXPECT_EQ(HostText(OLESTR("The ")) + c.schema->command + OLESTR(" request is malformed: ") +
                  c.why,
              failure.Records()[0].description)
        << Narrow(c.text);
    // The workspace the request reached names its host there.
    EXPECT_EQ(HostText(), failure.Records()[0].source);
  }
}

TEST(RequestParserTest, ALastValueRunsToTheApostropheThatEndsTheLine) {
  // Whatever it holds: an extra attribute becomes part of it, and the value's own reader (every
  // command's last attribute is a number or a flag) refuses it.
  HeaderRequest undo = Parse(OLESTR("UndoCheckout OID='1' OID='2'"), kUndo);
  // No later attribute name can end the only value of this command, so it runs from the first
  // apostrophe to the last: 1' OID='2.
  EXPECT_EQ(std::vector<HostText>{OLESTR("1' OID='2")}, undo.values);
  HeaderRequest checkout =
      Parse(OLESTR("CheckoutFile OID='1' User='u' RequireContents='1' Extra='2'"), kCheckout);
  // OID and User still end where the next name begins; only the third value takes in the extra
  // text.
  EXPECT_EQ(HostText(OLESTR("1' Extra='2")), checkout.values[2]);
}

// A bare OID is the whole request: there is no command name, no attribute and no trimming, and the
// number must be in canonical form.
TEST(RequestParserTest, ReadsBareOids) {
  EXPECT_EQ(0, ParseBareOid(OLESTR("0"), 1));
  EXPECT_EQ(42, ParseBareOid(OLESTR("42"), 2));
  EXPECT_EQ(-5, ParseBareOid(OLESTR("-5"), 2));
  // 4294967295 has the same 32 bits as -1 but is refused, because the text must be the signed
  // form. 042 fails for its leading zero, and 42 with a carriage return for the extra character.
  for (const OLECHAR* text : {OLESTR(""), OLESTR("42\r"), OLESTR(" 42"), OLESTR("OID='42'"),
                              OLESTR("042"), OLESTR("4294967295")}) {
    HostFailure failure = CatchRefusal([&] { ParseBareOid(text, OleStrLen(text)); });
    EXPECT_EQ(E_INVALIDARG, failure.Result()) << Narrow(text);
    // The refused text is quoted as it came, including a space or carriage return.
    EXPECT_EQ(HostText(OLESTR("The request must be an OID in signed decimal and nothing else; "
                              "got '")) + text + OLESTR("'."),
              failure.Records()[0].description);
  }
}

TEST(RequestParserTest, ReadsValuesOfEachKind) {
  EXPECT_EQ(-5, ParseOidValue(OLESTR("-5"), OLESTR("OID")));
  // A checksum is written as a signed number and returned as the unsigned number with the same 32
  // bits: -1 becomes 4294967295, and -2147483648 becomes 2147483648.
  EXPECT_EQ(4294967295u, ParseChecksumValue(OLESTR("-1"), OLESTR("Checksum")));
  EXPECT_EQ(2147483648u, ParseChecksumValue(OLESTR("-2147483648"), OLESTR("Checksum")));
  EXPECT_TRUE(ParseFlagValue(OLESTR("1"), OLESTR("IsLinked")));
  EXPECT_FALSE(ParseFlagValue(OLESTR("0"), OLESTR("IsLinked")));

  // The unsigned spelling of the value that -1 stands for is refused, so each checksum has just
  // one text form.
  HostFailure checksum =
      CatchRefusal([] { ParseChecksumValue(OLESTR("4294967295"), OLESTR("Checksum")); });
  EXPECT_EQ(HostText(OLESTR("Checksum='4294967295' is not a 32-bit number in signed decimal.")),
            checksum.Records()[0].description);
  // A flag is exactly one character, 0 or 1. Neither a text that merely begins with 1 nor another
  // number counts as true.
  for (const OLECHAR* flag : {OLESTR(""), OLESTR("10"), OLESTR("true"), OLESTR("-1")}) {
    HostFailure failure = CatchRefusal([&] { ParseFlagValue(flag, OLESTR("IsLinked")); });
    EXPECT_EQ(HostText(OLESTR("IsLinked='")) + flag + OLESTR("' is neither '0' nor '1'."),
              failure.Records()[0].description);
  }
}

}  // namespace
}  // namespace qv::hostcore
