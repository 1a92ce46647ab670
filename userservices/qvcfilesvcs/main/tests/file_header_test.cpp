// Reading the stored attributes of an OID: the parser's rules and the "GetFileHeader" exchange.
#include <climits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace {

using ::testing::ElementsAre;
using qv::Bstr;
using qv::ComPtr;
using qv::FileHeader;
using qv::IHostWorkspace;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testhost::TestHost;

// Neither the cleared value 0 nor a checksum expected in these tests, so a field that still holds
// it was not written.
constexpr DWORD kJunkChecksum = 0xdeadbeef;

// A header whose every field holds a value no response in these tests produces.
FileHeader JunkHeader() {
  FileHeader header;
  // Each text array is filled to its last element with '#', then given "old" and a terminator. It
  // reads as "old", while the '#' behind it shows any write past the place where a value should
  // end.
  for (OLECHAR& c : header.Filename) c = OLESTR('#');
  for (OLECHAR& c : header.LinkPath) c = OLESTR('#');
  for (OLECHAR& c : header.CheckoutOwner) c = OLESTR('#');
  const OleString kOld = OLESTR("old");
  // The string's copy member writes no terminator, so each copy is followed by a zero at index 3.
  kOld.copy(header.Filename, kOld.size());
  header.Filename[kOld.size()] = 0;
  kOld.copy(header.LinkPath, kOld.size());
  header.LinkPath[kOld.size()] = 0;
  kOld.copy(header.CheckoutOwner, kOld.size());
  header.CheckoutOwner[kOld.size()] = 0;
  for (OLECHAR& c : header.Sha256) c = OLESTR('#');
  kOld.copy(header.Sha256, kOld.size());
  header.Sha256[kOld.size()] = 0;
  header.Checksum = kJunkChecksum;
  // The opposite of the cleared value, so both a clear and a parsed '0' show up as a change.
  header.IsLinked = true;
  return header;
}

// Compares each text only up to its terminator, so characters behind it are not looked at. Sha256
// is not compared either; the tests that care about the hash check it themselves.
void ExpectFields(const FileHeader& header, const OleString& filename, const OleString& linkPath,
                  DWORD checksum, bool isLinked, const OleString& owner, const std::string& what) {
  EXPECT_EQ(filename, OleString(header.Filename)) << what;
  EXPECT_EQ(linkPath, OleString(header.LinkPath)) << what;
  EXPECT_EQ(checksum, header.Checksum) << what;
  EXPECT_EQ(isLinked, header.IsLinked) << what;
  EXPECT_EQ(owner, OleString(header.CheckoutOwner)) << what;
}

OleString Repeat(OLECHAR c, size_t n) { return OleString(n, c); }

struct ParseCase {
  const OLECHAR* text;
  const OLECHAR* filename;
  const OLECHAR* linkPath;
  DWORD checksum;
  bool isLinked;
  const OLECHAR* owner;
};

// For each name the parser takes the first occurrence, then the text between the next two
// apostrophes, all before the first carriage return. In "Filename='LinkPath.txt'
// LinkPath='C:\a.txt'" the first LinkPath lies inside the first value. The next apostrophe is the
// one closing that value and the one after it opens the real LinkPath, so the result is "
// LinkPath=". In the Checksum and IsLinked rows built the same way, the value starts with a blank
// and a letter, which gives 0 and false.
TEST(ParseFileHeaderTest, ReadsAttributesByPlainSubstringSearchWithinTheHeaderLine) {
  const ParseCase kCases[] = {
      // Nothing to read: every field at its default.
      {OLESTR(""), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      {OLESTR("\rFilename='a' LinkPath='b' Checksum='5' IsLinked='1' CheckoutOwner='u'"),
       OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      // All five, in the order a workspace sends them and in another order with extras.
      {OLESTR("Filename='a.txt' LinkPath='C:\\x\\a.txt' Checksum='123' IsLinked='1' "
              "CheckoutOwner='user1'"),
       OLESTR("a.txt"), OLESTR("C:\\x\\a.txt"), 123, true, OLESTR("user1")},
      {OLESTR("Size='9' CheckoutOwner='DOM\\u2' IsLinked='0' Checksum='7' LinkPath='' "
              "Filename='b'\rQUJD"),
       OLESTR("b"), OLESTR(""), 7, false, OLESTR("DOM\\u2")},
      // A closing quote after the first carriage return does not count.
      {OLESTR("Filename='abc\rdef'"), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      // No apostrophe after the name anywhere.
      {OLESTR("Filename=abc"), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      // A name inside an earlier value: the quotes are taken from there.
      {OLESTR("Filename='LinkPath.txt' LinkPath='C:\\a.txt'"), OLESTR("LinkPath.txt"),
       OLESTR(" LinkPath="), 0, false, OLESTR("")},
      {OLESTR("Note='Checksum' Checksum='5'"), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      {OLESTR("Note='IsLinked' IsLinked='1'"), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
      // No equals sign needed; no escape for an apostrophe inside a value.
      {OLESTR("Filename 'x.txt'"), OLESTR("x.txt"), OLESTR(""), 0, false, OLESTR("")},
      {OLESTR("Filename='O'Brien.txt'"), OLESTR("O"), OLESTR(""), 0, false, OLESTR("")},
      // Names are case-sensitive.
      {OLESTR("filename='a' CHECKSUM='5' isLinked='1'"), OLESTR(""), OLESTR(""), 0, false,
       OLESTR("")},
      // Empty values.
      {OLESTR("Filename='' LinkPath='' Checksum='' IsLinked='' CheckoutOwner=''"), OLESTR(""),
       OLESTR(""), 0, false, OLESTR("")},
      // A line feed is no end of the header line; only the carriage return is.
      {OLESTR("Filename='a\nb' Checksum='3'\rIsLinked='1'"), OLESTR("a\nb"), OLESTR(""), 3,
       false, OLESTR("")},
      // The first occurrence wins even when a later one is well formed.
      {OLESTR("Filename Filename='a'"), OLESTR("a"), OLESTR(""), 0, false, OLESTR("")},
      {OLESTR("X='1'\rFilename='a'"), OLESTR(""), OLESTR(""), 0, false, OLESTR("")},
  };
  for (const ParseCase& c : kCases) {
    FileHeader header;
    // The rows for absent attributes expect the values set here, so the header has to be cleared
    // before it is parsed.
    qv::ClearFileHeader(&header);
    std::string what = qv::testhost::Readable(OleString(c.text));
    ASSERT_EQ(S_OK, qv::ParseFileHeader(c.text, &header, qv::kFieldAll)) << what;
    ExpectFields(header, c.filename, c.linkPath, c.checksum, c.isLinked, c.owner, what);
  }
}

// The number is decimal with an optional sign, and reading stops at the first character that does
// not fit: "0x1F" gives 0. A minus negates modulo 2^32, so "-1" is 4294967295 and "-4294967295" is
// 1. A magnitude above 4294967295 gives 4294967295 whatever its sign, which is why "-4294967296"
// does not come out as 0. These results must hold even where unsigned long has 64 bits.
TEST(ParseFileHeaderTest, ReadsTheChecksumAsWcstoulDoesWith32Bits) {
  const struct {
    const OLECHAR* value;
    DWORD checksum;
  } kCases[] = {
      {OLESTR("12abc"), 12},
      {OLESTR("-1"), 4294967295u},
      {OLESTR(""), 0},
      {OLESTR("x"), 0},
      {OLESTR(" 42"), 42},
      {OLESTR("\t\n\v\f +7"), 7},
      {OLESTR("007"), 7},
      {OLESTR("1 2"), 1},
      {OLESTR("-0"), 0},
      {OLESTR("+"), 0},
      {OLESTR("-"), 0},
      {OLESTR(" - 5"), 0},
      {OLESTR("--1"), 0},
      {OLESTR("0x1F"), 0},
      {OLESTR("2147483648"), 2147483648u},
      {OLESTR("-2147483648"), 2147483648u},
      {OLESTR("4294967295"), 4294967295u},
      {OLESTR("4294967296"), 4294967295u},
      {OLESTR("99999999999999999999999"), 4294967295u},
      {OLESTR("-4294967295"), 1},
      {OLESTR("-4294967296"), 4294967295u},
      {OLESTR("00000000000000000000042"), 42},
  };
  for (const auto& c : kCases) {
    OleString text = OleString(OLESTR("Checksum='")) + c.value + OLESTR("'");
    // Starting from junk makes the rows that expect 0 meaningful: the parser has to store the 0,
    // not merely leave the field alone.
    FileHeader header = JunkHeader();
    ASSERT_EQ(S_OK, qv::ParseFileHeader(text.c_str(), &header, qv::kFieldChecksum));
    EXPECT_EQ(c.checksum, header.Checksum) << qv::testhost::Readable(text);
  }
}

// Only the first character counts and no number is read, so "10" is true while "01" and " 1" are
// false.
TEST(ParseFileHeaderTest, IsLinkedIsTrueExactlyWhenTheValueBeginsWithOne) {
  const struct {
    const OLECHAR* value;
    bool isLinked;
  } kCases[] = {
      {OLESTR("1"), true},      {OLESTR("10"), true},    {OLESTR("1abc"), true},
      {OLESTR("0"), false},     {OLESTR("true"), false}, {OLESTR(""), false},
      {OLESTR(" 1"), false},    {OLESTR("01"), false},   {OLESTR("-1"), false},
  };
  for (const auto& c : kCases) {
    OleString text = OleString(OLESTR("IsLinked='")) + c.value + OLESTR("'");
    FileHeader header;
    qv::ClearFileHeader(&header);
    // Starts at the opposite of the expected value, so a parser that skipped the field would fail
    // in every row.
    header.IsLinked = !c.isLinked;
    ASSERT_EQ(S_OK, qv::ParseFileHeader(text.c_str(), &header, qv::kFieldIsLinked));
    EXPECT_EQ(c.isLinked, header.IsLinked) << qv::testhost::Readable(text);
  }
}

TEST(ParseFileHeaderTest, TouchesOnlyTheWantedFields) {
  // Every value differs from the one in JunkHeader, IsLinked included, so each field shows whether
  // it was stored or left alone.
  const OLECHAR* kText =
      OLESTR("Filename='f' LinkPath='l' Checksum='9' IsLinked='0' CheckoutOwner='o'");
  const struct {
    uint32_t wanted;
    const char* what;
  } kCases[] = {
      {qv::kFieldFilename, "Filename"},         {qv::kFieldLinkPath, "LinkPath"},
      {qv::kFieldChecksum, "Checksum"},         {qv::kFieldIsLinked, "IsLinked"},
      {qv::kFieldCheckoutOwner, "CheckoutOwner"}, {0, "nothing"},
  };
  for (const auto& c : kCases) {
    FileHeader header = JunkHeader();
    ASSERT_EQ(S_OK, qv::ParseFileHeader(kText, &header, c.wanted)) << c.what;
    // Gives the parsed text when the row asks for this field, and otherwise the "old" that
    // JunkHeader put there.
    auto pick = [&](uint32_t field, const OLECHAR* parsed) {
      return OleString((c.wanted & field) != 0 ? parsed : OLESTR("old"));
    };
    // The text says IsLinked='0' and the junk header says true, so the flag is expected to be true
    // exactly when it was not asked for.
    ExpectFields(header, pick(qv::kFieldFilename, OLESTR("f")),
                 pick(qv::kFieldLinkPath, OLESTR("l")),
                 (c.wanted & qv::kFieldChecksum) != 0 ? 9 : kJunkChecksum,
                 (c.wanted & qv::kFieldIsLinked) == 0, pick(qv::kFieldCheckoutOwner, OLESTR("o")),
                 c.what);
  }
}

TEST(ParseFileHeaderTest, RefusesAValueLongerThanItsFieldAndLeavesTheHeaderAsItWas) {
  const struct {
    const OLECHAR* name;
    size_t capacity;
    HRESULT tooLong;
  } kCases[] = {
      {OLESTR("Filename"), qv::kFilenameChars, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
      {OLESTR("LinkPath"), qv::kLinkPathChars, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
      {OLESTR("CheckoutOwner"), qv::kCheckoutOwnerChars,
       HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
  };
  // The capacities count characters without the terminator. Paths and names that are too long give
  // a different code from an owner that is too long, and callers get that code unchanged.
  for (const auto& c : kCases) {
    std::string what = qv::testhost::Readable(OleString(c.name));
    // Exactly the capacity fits, with its terminator.
    OleString fits = OleString(c.name) + OLESTR("='") + Repeat(OLESTR('v'), c.capacity) + OLESTR("'");
    FileHeader header = JunkHeader();
    ASSERT_EQ(S_OK, qv::ParseFileHeader(fits.c_str(), &header, qv::kFieldAll)) << what;

    // One more is refused; the fields read before it are not stored either.
    OleString tooLong = OLESTR("Checksum='5' IsLinked='0' ") + OleString(c.name) + OLESTR("='") +
                        Repeat(OLESTR('v'), c.capacity + 1) + OLESTR("' Filename='x'");
    // The successful parse above filled the field and put its terminator over the last '#', so the
    // junk has to be restored before the refusal can be checked.
    header = JunkHeader();
    // In the Filename row the short Filename='x' at the end does not rescue the parse, because the
    // first occurrence decides.
    EXPECT_EQ(c.tooLong, qv::ParseFileHeader(tooLong.c_str(), &header, qv::kFieldAll)) << what;
    // Storing values while still reading could leave Checksum at 5 or IsLinked at false here. The
    // header must change completely or not at all.
    ExpectFields(header, OLESTR("old"), OLESTR("old"), kJunkChecksum, true, OLESTR("old"), what);
    // The sentinel past each field's terminator is intact: nothing was written beyond it.
    EXPECT_EQ(OLESTR('#'), header.Filename[qv::kFilenameChars]) << what;
    // An index equal to the capacity is the element kept for the terminator of a value of full
    // length.
    EXPECT_EQ(OLESTR('#'), header.LinkPath[qv::kLinkPathChars]) << what;
    EXPECT_EQ(OLESTR('#'), header.CheckoutOwner[qv::kCheckoutOwnerChars]) << what;
  }
}

// The hash is taken only as 64 hexadecimal digits; anything else counts as no hash, which leaves
// the checksum to decide.
TEST(ParseFileHeaderTest, ReadsTheHashOnlyWhenItIsSixtyFourHexDigits) {
  // 32 letters and 32 further digits make 64. Both constants spell the same hash, so the uppercase
  // row can expect kLower.
  const OleString kLower = Repeat(OLESTR('a'), 32) + OLESTR("0123456789abcdef0123456789abcdef");
  const OleString kUpper = Repeat(OLESTR('A'), 32) + OLESTR("0123456789ABCDEF0123456789ABCDEF");
  // A malformed value and a missing one differ: the first empties the field, the second leaves
  // "old" in place. The row ending in g still has 64 characters, so only the check of the digits
  // can refuse it.
  const struct {
    const char* what;
    OleString text;
    OleString stored;
  } kCases[] = {
      {"lowercase", OLESTR("Checksum='1' SHA256='") + kLower + OLESTR("' Filename='a'"), kLower},
      {"uppercase, stored lowercase", OLESTR("SHA256='") + kUpper + OLESTR("'"), kLower},
      {"absent: the field keeps its value", OLESTR("Checksum='1' Filename='a'"), OLESTR("old")},
      {"empty", OLESTR("SHA256=''"), OleString()},
      {"63 digits", OLESTR("SHA256='") + kLower.substr(1) + OLESTR("'"), OleString()},
      {"65 digits", OLESTR("SHA256='") + kLower + OLESTR("0'"), OleString()},
      {"not hexadecimal", OLESTR("SHA256='") + kLower.substr(1) + OLESTR("g'"), OleString()},
      {"after the header line", OLESTR("Filename='a'\rSHA256='") + kLower + OLESTR("'"),
       OLESTR("old")},
  };
  for (const auto& c : kCases) {
    FileHeader header = JunkHeader();
    ASSERT_EQ(S_OK, qv::ParseFileHeader(c.text.c_str(), &header, qv::kFieldSha256)) << c.what;
    EXPECT_EQ(c.stored, OleString(header.Sha256)) << c.what;
  }
  // ExpectFields does not cover the hash, so clearing it is checked here.
  FileHeader header = JunkHeader();
  qv::ClearFileHeader(&header);
  EXPECT_EQ(OleString(), OleString(header.Sha256));
}

TEST(ParseFileHeaderTest, AnOverLongValueThatIsNotWantedIsNoError) {
  // The same attribute would fail the parse if CheckoutOwner were asked for. Lengths are checked
  // only for wanted fields.
  OleString text = OLESTR("Filename='a' CheckoutOwner='") + Repeat(OLESTR('o'), 1000) + OLESTR("'");
  FileHeader header = JunkHeader();
  EXPECT_EQ(S_OK, qv::ParseFileHeader(text.c_str(), &header, qv::kFieldFilename));
  EXPECT_EQ(OleString(OLESTR("a")), OleString(header.Filename));
}

TEST(ParseFileHeaderTest, RefusesMissingArguments) {
  FileHeader header = JunkHeader();
  // A null text is an error, whereas an empty one is a header without attributes and succeeds.
  EXPECT_EQ(E_INVALIDARG, qv::ParseFileHeader(nullptr, &header, qv::kFieldAll));
  ExpectFields(header, OLESTR("old"), OLESTR("old"), kJunkChecksum, true, OLESTR("old"), "null");
  EXPECT_EQ(E_INVALIDARG, qv::ParseFileHeader(OLESTR("Filename='a'"), nullptr, qv::kFieldAll));
}

class QueryFileHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bstrService_.Reset(SysAllocString(qv::kFileServicesName));
    host_.HostWorkspace()->QueryInterface(qv::IID_IHostWorkspace, spWsp_.ReceiveVoid());
  }
  void TearDown() override {
    // SetUp took a reference for this pointer. It has to go before the count, or every test would
    // report one reference outstanding.
    spWsp_.Reset();
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }
  HRESULT Query(LONG OID, FileHeader* header) {
    return qv::QueryFileHeader(bstrService_.Get(), spWsp_.Get(), OID, header);
  }

  // Declared first and so destroyed last, after the workspace pointer that refers to it.
  TestHost host_;
  Bstr bstrService_;
  ComPtr<IHostWorkspace> spWsp_;
};

TEST_F(QueryFileHeaderTest, RunsOneGetFileHeaderExchangeAndReadsAllFields) {
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("GetFileHeader Filename='r.xls' LinkPath='' Checksum='-1' IsLinked='0' "
                      "CheckoutOwner='user2'"));
  FileHeader header = JunkHeader();
  EXPECT_EQ(S_OK, Query(42, &header));
  ExpectFields(header, OLESTR("r.xls"), OLESTR(""), 4294967295u, false, OLESTR("user2"), "");
  // The list must match completely and in order, so an extra host call fails the test too. The
  // last entry shows that the command is released before the query returns.
  EXPECT_THAT(host_.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                          "cmd1.SetServiceName(\"System.FileServices\")",
                          "cmd1.SetCommandName(\"GetFileHeader\")", "cmd1.SetRequestText(\"42\")",
                          "cmd1.Execute(0)", "cmd1.GetResponseText", "cmd1 released"));
}

TEST_F(QueryFileHeaderTest, SendsTheBareOidInSignedDecimal) {
  const struct {
    LONG OID;
    const OLECHAR* request;
  } kCases[] = {{0, OLESTR("0")},
                {-5, OLESTR("-5")},
                {7, OLESTR("7")},
                {INT32_MAX, OLESTR("2147483647")},
                {INT32_MIN, OLESTR("-2147483648")}};
  // The host numbers its commands from 1 and keeps counting across the loop, so n is raised before
  // each lookup.
  size_t n = 0;
  for (const auto& c : kCases) {
    FileHeader header;
    ASSERT_EQ(S_OK, Query(c.OID, &header));
    ++n;
    EXPECT_EQ(OleString(c.request), host_.Command(n).requestText) << c.OID;
  }
}

TEST_F(QueryFileHeaderTest, SetsDefaultsBeforeAskingAndSucceedsOnAnEmptyResponse) {
  // No response is scripted, so the host answers with an empty text. The junk shows that the
  // defaults come from the query itself.
  FileHeader header = JunkHeader();
  EXPECT_EQ(S_OK, Query(1, &header));
  ExpectFields(header, OLESTR(""), OLESTR(""), 0, false, OLESTR(""), "empty response");
}

TEST_F(QueryFileHeaderTest, RefusesMissingArgumentsWithoutAnyHostCall) {
  FileHeader header = JunkHeader();
  EXPECT_EQ(E_INVALIDARG, qv::QueryFileHeader(bstrService_.Get(), nullptr, 1, &header));
  // The arguments are checked before the defaults are set, so a refused call leaves the header
  // untouched.
  ExpectFields(header, OLESTR("old"), OLESTR("old"), kJunkChecksum, true, OLESTR("old"), "");
  EXPECT_EQ(E_INVALIDARG, Query(1, nullptr));
  EXPECT_TRUE(host_.CallLog().empty());
}

TEST_F(QueryFileHeaderTest, ReturnsHostFailuresUnchangedAndStopsThere) {
  // The failing call is counted from 1 over all host calls, and the last column is how many calls
  // are made in total. A failing Execute stops at 6, while a failure that is passed over still
  // reaches GetResponseText, the 7th. S_FALSE from Execute is a success and is not handed on: the
  // caller gets S_OK.
  const struct {
    const char* what;
    unsigned failingCall;  // 1 CreateCommand, 5 SetRequestText, 6 Execute, 7 GetResponseText
    HRESULT hr;
    HRESULT expected;
    size_t calls;
  } kCases[] = {
      {"CreateCommand", 1, E_OUTOFMEMORY, E_OUTOFMEMORY, 1},
      {"SetRequestText is not looked at", 5, E_FAIL, S_OK, 7},
      {"Execute", 6, E_ACCESSDENIED, E_ACCESSDENIED, 6},
      {"Execute with a success code", 6, S_FALSE, S_OK, 7},
      {"GetResponseText", 7, static_cast<HRESULT>(0x80040E14u), static_cast<HRESULT>(0x80040E14u),
       7},
  };
  for (const auto& c : kCases) {
    // A new host for each row, so that call numbers start at 1 again.
    TestHost host;
    host.OnAnyCommand().Respond(OLESTR("Filename='a'"));
    HostError error;
    error.description = OLESTR("host says no");
    host.FailCall(c.failingCall, c.hr, error);
    FileHeader header = JunkHeader();
    EXPECT_EQ(c.expected, qv::QueryFileHeader(bstrService_.Get(), host.HostWorkspace(), 3, &header))
        << c.what;
    EXPECT_EQ(c.calls, host.Calls().size()) << c.what;
    // A failure leaves the name empty, not "old", even when the very first call fails, because the
    // defaults are set before the host is asked.
    EXPECT_EQ(FAILED(c.expected) ? OleString() : OleString(OLESTR("a")),
              OleString(header.Filename))
        << c.what;
    // What the host left on the thread stays there for the caller's status.
    EXPECT_EQ(OLESTR("host says no"),
              qv::testhost::DescriptionOf(qv::testhost::TakeThreadError().Get()))
        << c.what;
    EXPECT_EQ(0, host.ReferencesOutstanding()) << c.what << ": " << host.ReferenceReport();
  }
}

TEST_F(QueryFileHeaderTest, ANullResponseIsRefused) {
  host_.OnCommand(OLESTR("GetFileHeader")).RespondNull();
  FileHeader header = JunkHeader();
  // The host call itself succeeds; it is the parser that refuses the null text. The header already
  // holds its defaults by then.
  EXPECT_EQ(E_INVALIDARG, Query(1, &header));
  ExpectFields(header, OLESTR(""), OLESTR(""), 0, false, OLESTR(""), "null response");
}

TEST_F(QueryFileHeaderTest, AnOverLongStoredNameFailsTheQuery) {
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='") + Repeat(OLESTR('n'), 513) + OLESTR("' Checksum='4'"));
  FileHeader header = JunkHeader();
  // 513 is one character more than Filename holds. The parser then stores nothing, so Checksum
  // stays 0 although the response says 4.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), Query(1, &header));
  ExpectFields(header, OLESTR(""), OLESTR(""), 0, false, OLESTR(""), "defaults kept");
}

#if !defined(_WIN32)
// Only our own automation-string allocator can be made to fail.
TEST_F(QueryFileHeaderTest, ReportsFailedAllocationsOfItsOwnTexts) {
  FileHeader header;
  // Allocations are counted from this call on, so the service name made in SetUp does not count
  // and the first text of the query fails.
  qv::testing::FailAllocationsAfter(0);  // the command name
  EXPECT_EQ(E_OUTOFMEMORY, Query(1, &header));
  qv::testing::StopFailingAllocations();
  // The command name is allocated before CreateCommand, so the host has seen nothing yet.
  EXPECT_TRUE(host_.CallLog().empty());

  // One allocation succeeds, the command name, and the next one fails.
  qv::testing::FailAllocationsAfter(1);  // the request text
  EXPECT_EQ(E_OUTOFMEMORY, Query(2, &header));
  qv::testing::StopFailingAllocations();
  // The first query left no entries, so cmd1 belongs to the second. The request text is made only
  // after the command name is set, and the command is released on this path as well.
  EXPECT_THAT(host_.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                          "cmd1.SetServiceName(\"System.FileServices\")",
                          "cmd1.SetCommandName(\"GetFileHeader\")", "cmd1 released"));
}
#endif

}  // namespace
