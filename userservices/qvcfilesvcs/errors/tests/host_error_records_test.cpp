// Records made from a host's OLE DB error-record collection.
#include <gtest/gtest.h>

#include "platform/com/system.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"
#include "userservices/qvcfilesvcs/errors/tests/fake_host_error.h"

namespace {

using qv::FormatHostErrorRecords;
using qv::QVComException;
using qv::TextBuilder;
using qv::testsupport::ErrorSlotFixture;
using qv::testsupport::FakeHostError;
using qv::testsupport::OleString;
using qv::testsupport::RecordingSink;
using qv::testsupport::Records;
using qv::testsupport::RefCount;
using qv::testsupport::Str;
using qv::testsupport::TakeThreadError;

// Checks how a host's error-record collection becomes lines of QVError text, first by calling the
// formatter directly and then through a whole failing operation. The fake host is filled with
// records, told which of its calls to refuse, and passed to the formatter or left on the thread as
// error information. Expected texts are compared whole, so attribute order, separators and the
// form of the status are fixed too. The fake's call and reference counters then show what was
// asked of the host and that no reference to it is left behind.
const IID kRowsetIid = {0x0C733A7C, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
const IID kCommandIid = {0x0C733A63, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// These texts must agree with the two IIDs above. They are macros rather than constants so that
// they join neighbouring literals inside OLESTR at compile time.
#define QV_ROWSET_IID_TEXT "{0C733A7C-2A1C-11CE-ADE5-00AA0044773D}"
#define QV_COMMAND_IID_TEXT "{0C733A63-2A1C-11CE-ADE5-00AA0044773D}"
#define QV_NULL_IID_TEXT "{00000000-0000-0000-0000-000000000000}"

constexpr HRESULT kDbSyntaxError = qv::testsupport::Hr(0x80040E14);
constexpr HRESULT kDbBadRecordNum = qv::testsupport::Hr(0x80040E2F);

OleString Format(FakeHostError& host) {
  TextBuilder out;
  // Text already in the builder must survive, as the formatter appends. When no record can be
  // read, "kept|" is the whole result.
  out.Append(OLESTR("kept|"));
  FormatHostErrorRecords(&host, out);
  return Str(out.Text());
}

class HostErrorRecordsTest : public ErrorSlotFixture {};

TEST_F(HostErrorRecordsTest, ThreeRecordsGiveThreeLinesWithSourceAndHexadecimalStatus) {
  FakeHostError host(OLESTR("Host"), OLESTR("Host failure"));
  host.AddRecord(kDbSyntaxError, kRowsetIid, OLESTR("Host.Provider"), OLESTR("Syntax error"));
  // With neither text there is no Desc attribute, and Src falls back to "OLEDB Interface::" and
  // the record's IID.
  host.AddRecord(E_FAIL, kCommandIid, nullptr, nullptr);
  host.AddRecord(E_ACCESSDENIED, kRowsetIid, nullptr, OLESTR("Say \"please\""));
  RecordingSink sink;

  const OleString text = Format(host);

  // CR LF stands between lines and not after the last. The status is written in hexadecimal even
  // for E_FAIL, which becomes 0x80004005, while an operation's own record writes the name. Double
  // quotes delimit attributes, so those inside a description turn into apostrophes.
  EXPECT_EQ(OleString(OLESTR("kept|")
                      OLESTR("<QVError Desc=\"Syntax error\" Src=\"Host.Provider\" HR=\"0x80040e14\" />\r\n")
                      OLESTR("<QVError Src=\"OLEDB Interface::" QV_COMMAND_IID_TEXT "\" HR=\"0x80004005\" />\r\n")
                      OLESTR("<QVError Desc=\"Say 'please'\" Src=\"OLEDB Interface::" QV_ROWSET_IID_TEXT "\" HR=\"0x80070005\" />")),
            text);
  EXPECT_EQ(3u, Records(text).size());
  // The fake starts lastLocale at 0xdeadbeef, so a match means GetErrorInfo really was called with
  // the system default locale.
  EXPECT_EQ(qv::plat::GetSystemDefaultLocale(), host.lastLocale);
  // Each record is traced as an error line.
  EXPECT_EQ(OleString(OLESTR("&QVCE& !!!! ")
                      OLESTR("<QVError Desc=\"Syntax error\" Src=\"Host.Provider\" HR=\"0x80040e14\" />\n")
                      OLESTR("&QVCE& !!!! ")
                      OLESTR("<QVError Src=\"OLEDB Interface::" QV_COMMAND_IID_TEXT "\" HR=\"0x80004005\" />\n")
                      OLESTR("&QVCE& !!!! ")
                      OLESTR("<QVError Desc=\"Say 'please'\" Src=\"OLEDB Interface::" QV_ROWSET_IID_TEXT "\" HR=\"0x80070005\" />\n")),
            sink.Joined());
  // The fake hands out an added reference with each IErrorInfo, so a count of one on both objects
  // means the formatter released what it obtained.
  EXPECT_EQ(1u, host.refs());
  EXPECT_EQ(1u, RefCount(host.Record(0).spInfo.Get()));
}

// One way of spoiling the first of two records, with the line that record must still give.
struct UnreadableCase {
  const char* label;
  HRESULT hrBasic;
  HRESULT hrInfo;
  bool nullInfo;  // GetErrorInfo answers S_OK without an object
  const OLECHAR* record;
};

TEST_F(HostErrorRecordsTest, WhatCannotBeReadContributesNothingOfItsOwn) {
  // A refused basic info puts the refusal's own status in HR: 0x80040e2f instead of the record's
  // 0x80040e14. The fake fills the structure with 0xde bytes when it refuses, so the null IID in
  // the last case shows that nothing is taken from it.
  const UnreadableCase cases[] = {
      {"basic info refused", kDbBadRecordNum, S_OK, false,
       OLESTR("<QVError Desc=\"Syntax error\" Src=\"Host.Provider\" HR=\"0x80040e2f\" />")},
      {"error info refused", S_OK, E_FAIL, false,
       OLESTR("<QVError Src=\"OLEDB Interface::" QV_ROWSET_IID_TEXT "\" HR=\"0x80040e14\" />")},
      {"error info missing", S_OK, S_OK, true,
       OLESTR("<QVError Src=\"OLEDB Interface::" QV_ROWSET_IID_TEXT "\" HR=\"0x80040e14\" />")},
      {"both refused", E_UNEXPECTED, E_OUTOFMEMORY, false,
       OLESTR("<QVError Src=\"OLEDB Interface::" QV_NULL_IID_TEXT "\" HR=\"0x8000ffff\" />")},
  };
  for (const UnreadableCase& c : cases) {
    FakeHostError host(nullptr, nullptr);
    host.AddRecord(kDbSyntaxError, kRowsetIid, OLESTR("Host.Provider"), OLESTR("Syntax error"));
    // The second record stays readable in each case, to show that a spoiled one does not end the
    // loop.
    host.AddRecord(E_FAIL, kCommandIid, OLESTR("Second"), OLESTR("Still read"));
    host.Record(0).hrBasic = c.hrBasic;
    host.Record(0).hrInfo = c.hrInfo;
    if (c.nullInfo) host.Record(0).spInfo.Reset();

    const OleString text = Format(host);

    EXPECT_EQ(OleString(OLESTR("kept|")) + c.record +
                  OLESTR("\r\n<QVError Desc=\"Still read\" Src=\"Second\" HR=\"0x80004005\" />"),
              text)
        << c.label;
    // Two records give two calls of each kind: a refused GetBasicErrorInfo does not skip
    // GetErrorInfo for the same record, and nothing is retried.
    EXPECT_EQ(2, host.basicCalls) << c.label;
    EXPECT_EQ(2, host.infoCalls) << c.label;
    EXPECT_EQ(1u, host.refs()) << c.label;
  }
}

// The fake writes 0xdeadbeef as the count when it refuses. Using that value as a loop bound would
// show up as calls for single records, so both counters must stay zero.
TEST_F(HostErrorRecordsTest, UnreadableCountMeansNoRecords) {
  FakeHostError host(nullptr, nullptr);
  host.AddRecord(kDbSyntaxError, kRowsetIid, OLESTR("Host.Provider"), OLESTR("Syntax error"));
  host.FailRecordCount(E_FAIL);
  EXPECT_EQ(OleString(OLESTR("kept|")), Format(host));
  EXPECT_EQ(0, host.basicCalls);
  EXPECT_EQ(0, host.infoCalls);
}

// The host's object is what a failing call leaves on the thread; the operation's status rewrites it.
HRESULT FailWithHostError(FakeHostError& host, const OLECHAR* operation) {
  QVComException xhr;
  xhr.SetOperation(operation, 1);
  qv::Protect(xhr, QV_HERE, [&] {
    // This must come before QV_CHECK, which takes the thread's error information when it records
    // the failing status.
    SetErrorInfo(0, &host);
    QV_CHECK(xhr, kDbSyntaxError);
  });
  return xhr.Finish();
}

// The new record on top borrows its Desc from the first host record, "Syntax error", and the
// host's lines follow in order. The host's own plain description does not appear, since readable
// records replace it.
TEST_F(HostErrorRecordsTest, HeldHostRecordsBecomeTheDescriptionBelowTheNewRecord) {
  FakeHostError host(OLESTR("Host"), OLESTR("Host failure with a long plain description"));
  host.AddRecord(kDbSyntaxError, kRowsetIid, OLESTR("Host.Provider"), OLESTR("Syntax error"));
  host.AddRecord(E_FAIL, kCommandIid, nullptr, OLESTR("Second record"));

  EXPECT_EQ(kDbSyntaxError, FailWithHostError(host, OLESTR("Main::GetFile")));

  auto published = TakeThreadError();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(OleString(OLESTR("Main::GetFile")), published.source);
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"Syntax error\" HR=\"0x80040e14\" />\r\n")
                      OLESTR("<QVError Desc=\"Syntax error\" Src=\"Host.Provider\" HR=\"0x80040e14\" />\r\n")
                      OLESTR("<QVError Desc=\"Second record\" Src=\"OLEDB Interface::" QV_COMMAND_IID_TEXT "\" HR=\"0x80004005\" />")),
            published.description);
  EXPECT_EQ(1u, host.refs());
}

// The first pass has a collection with no records, the second one whose count is refused. Both
// fall back to the host's plain description and rewrite it as a record with the host's source.
TEST_F(HostErrorRecordsTest, HostObjectWithoutReadableRecordsIsRewrittenFromItsDescription) {
  for (bool failCount : {false, true}) {
    FakeHostError host(OLESTR("Host"), OLESTR("Host failure with a long plain description"));
    if (failCount) {
      host.AddRecord(kDbSyntaxError, kRowsetIid, OLESTR("Host.Provider"), OLESTR("Syntax error"));
      host.FailRecordCount(E_UNEXPECTED);
    }

    EXPECT_EQ(kDbSyntaxError, FailWithHostError(host, nullptr));

    auto published = TakeThreadError();
    ASSERT_TRUE(published.present);
    // The operation is unnamed here, so the published source is the one from the held host object.
    EXPECT_EQ(OleString(OLESTR("Host")), published.source);
    EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"Host failure with a long plain description\" HR=\"0x80040e14\" />\r\n")
                        OLESTR("<QVError Desc=\"Host failure with a long plain description\" Src=\"Host\" HR=\"0x80040e14\" />")),
              published.description)
        << failCount;
    EXPECT_EQ(0, host.basicCalls);
    EXPECT_EQ(1u, host.refs());
  }
}

}  // namespace
