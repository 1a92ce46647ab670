// The test host answers as scripted, records what it was told and counts references: the
// suites that drive the component against it rely on all three.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/owners.h"
#include "tests/support/test_host.h"

namespace {

using ::testing::ElementsAre;
using qv::Bstr;
using qv::ComPtr;
using qv::IHostCommand;
using qv::IHostWorkspace;
using qv::testhost::HostError;
using qv::testhost::HostErrorRecord;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testhost::TestHost;

// The HRESULT is dropped, so a refused interface shows only as an empty pointer. A non-empty
// result owns a workspace reference that ReferencesOutstanding counts until it is reset.
ComPtr<IHostWorkspace> QueryWorkspace(IDispatch* pdisp) {
  ComPtr<IHostWorkspace> spWsp;
  pdisp->QueryInterface(qv::IID_IHostWorkspace, spWsp.ReceiveVoid());
  return spWsp;
}

// Runs one whole exchange the way the component does and returns the response.
OleString RunCommand(IHostWorkspace* pWsp, const OLECHAR* command, const OLECHAR* request,
                     HRESULT* pExecute = nullptr) {
  ComPtr<IHostCommand> spCall;
  // The marker text lets a caller tell a failed creation from an empty response. Only a failing
  // HRESULT ends the exchange here, so a test using SetCreateCommandGivesNone must call
  // CreateCommand directly.
  if (FAILED(pWsp->CreateCommand(spCall.Receive()))) return OLESTR("<no command>");
  Bstr bstrService(SysAllocString(OLESTR("System.FileServices")));
  Bstr bstrCommand(SysAllocString(command));
  // Several tests depend on this order by number: CreateCommand is call 1 of an exchange, SetFlags
  // 2, SetServiceName 3, SetCommandName 4, SetRequestText 5, Execute 6 and GetResponseText 7.
  // Adding or moving a call here shifts the numbers given to FailCall and the indexes into Calls
  // and CallLog.
  spCall->SetFlags(0);
  spCall->SetServiceName(bstrService.Get());
  spCall->SetCommandName(bstrCommand.Get());
  spCall->SetRequestText(request);
  HRESULT hr = spCall->Execute(0);
  // A failed Execute is reported but does not stop the exchange. The response is still read, which
  // keeps every exchange that gets a command at seven calls.
  if (pExecute != nullptr) *pExecute = hr;
  Bstr bstrResponse;
  spCall->GetResponseText(bstrResponse.Receive());
  // Passing the length keeps text after an embedded NUL. A null response becomes empty text here,
  // so telling null from empty needs a direct GetResponseText call.
  return OleString(bstrResponse.Text(), bstrResponse.Length());
}

TEST(TestHostTest, WorkspaceAnswersOnlyItsInterfacesAndForeignObjectIsNoWorkspace) {
  TestHost host;
  EXPECT_TRUE(QueryWorkspace(host.Workspace()));
  ComPtr<IHostWorkspace> spNone = QueryWorkspace(host.ForeignObject());
  EXPECT_FALSE(spNone);
  // The junk value proves that the refused query writes null itself; a pointer that started as
  // null would pass even if the output were never touched.
  void* pv = reinterpret_cast<void*>(0xdeadbeef);
  EXPECT_EQ(E_NOINTERFACE, host.Workspace()->QueryInterface(qv::IID_IHostCommand, &pv));
  EXPECT_EQ(nullptr, pv);
  // Nothing is left to count: the temporary from the first query died with its statement, spNone
  // is empty, and the host's own references are excluded.
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

TEST(TestHostTest, RecordsAnExchangeInOrderWithItsTexts) {
  TestHost host;
  host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'\rQUJD"));
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());

  EXPECT_EQ(OLESTR("Filename='a.txt'\rQUJD"),
            RunCommand(spWsp.Get(), OLESTR("GetFileHeader"), OLESTR("-5")));

  // The release line comes last because the helper's command pointer lives until RunCommand
  // returns, after the response has been read.
  EXPECT_THAT(host.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                          "cmd1.SetServiceName(\"System.FileServices\")",
                          "cmd1.SetCommandName(\"GetFileHeader\")", "cmd1.SetRequestText(\"-5\")",
                          "cmd1.Execute(0)", "cmd1.GetResponseText", "cmd1 released"));
  // The command object is already gone at this point; its record stays readable because the host
  // keeps it apart from the object's lifetime.
  ASSERT_EQ(1u, host.CommandCount());
  EXPECT_EQ(OLESTR("System.FileServices"), host.Command(1).serviceName);
  EXPECT_EQ(OLESTR("GetFileHeader"), host.Command(1).commandName);
  EXPECT_EQ(OLESTR("-5"), host.Command(1).requestText);
  EXPECT_EQ(0, host.Command(1).flags);
  EXPECT_EQ(1, host.Command(1).executeCount);
  EXPECT_EQ(1, host.Command(1).responseReads);
  EXPECT_TRUE(host.Command(1).released);
  // The test's own workspace reference would count as 1, so it has to go before the check for
  // zero.
  spWsp.Reset();
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

TEST(TestHostTest, ScriptsFollowTheCommandNameAndFallBackToAnyCommand) {
  TestHost host;
  host.OnAnyCommand().Respond(OLESTR("any"));
  host.OnCommand(OLESTR("A")).Respond(OLESTR("for A")).Answer(HostMethod::Execute, S_FALSE);
  host.OnCommand(OLESTR("N")).RespondNull();
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());

  HRESULT hrExecute = 0xdeadbeef;
  EXPECT_EQ(OLESTR("for A"), RunCommand(spWsp.Get(), OLESTR("A"), OLESTR(""), &hrExecute));
  EXPECT_EQ(S_FALSE, hrExecute);
  // "B" has no script, so it takes both the response and the plain S_OK of the fallback. The
  // S_FALSE scripted for "A" does not carry over.
  EXPECT_EQ(OLESTR("any"), RunCommand(spWsp.Get(), OLESTR("B"), OLESTR(""), &hrExecute));
  EXPECT_EQ(S_OK, hrExecute);
  EXPECT_EQ(OLESTR(""), RunCommand(spWsp.Get(), OLESTR("N"), OLESTR("")));
  EXPECT_EQ(3u, host.CommandCount());
  // Index 5 is the sixth call, Execute. S_FALSE is a success code, yet the log shows it because
  // only S_OK is left out.
  EXPECT_EQ("cmd1.Execute(0) -> 0x00000001", host.CallLog()[5]);
}

TEST(TestHostTest, NullResponseIsANullString) {
  TestHost host;
  host.OnCommand(OLESTR("N")).RespondNull();
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp->CreateCommand(spCall.Receive()));
  Bstr bstrName(SysAllocString(OLESTR("N")));
  // The name selects the script, so it must be set before the response is read; until then the
  // command would follow OnAnyCommand and its empty, non-null default.
  spCall->SetCommandName(bstrName.Get());
  BSTR bstrResponse = reinterpret_cast<BSTR>(0xdeadbeef);
  EXPECT_EQ(S_OK, spCall->GetResponseText(&bstrResponse));
  EXPECT_EQ(nullptr, bstrResponse);
}

TEST(TestHostTest, ResponsesMayHoldNulCharacters) {
  TestHost host;
  const OLECHAR kText[] = {OLESTR('a'), 0, OLESTR('b')};
  // The explicit length of 3 matters: the overload taking a plain pointer would stop at the NUL
  // and script just "a".
  host.OnAnyCommand().Respond(OleString(kText, 3));
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  EXPECT_EQ(OleString(kText, 3), RunCommand(spWsp.Get(), OLESTR("X"), OLESTR("")));
}

TEST(TestHostTest, FailsTheNthCallWithNullOutputsAndLeavesErrorInformation) {
  TestHost host;
  HostError error;
  error.description = OLESTR("checkout held by user2");
  error.source = OLESTR("Sample.Workspace");
  // Call 1 is the CreateCommand below, although QueryWorkspace runs first: QueryInterface is
  // neither logged nor numbered.
  host.FailCall(1, E_ACCESSDENIED, error);
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());

  IHostCommand* pCall = reinterpret_cast<IHostCommand*>(0xdeadbeef);
  EXPECT_EQ(E_ACCESSDENIED, spWsp->CreateCommand(&pCall));
  EXPECT_EQ(nullptr, pCall);
  // A failed creation adds no command record, so it uses up a call number but no command number.
  EXPECT_EQ(0u, host.CommandCount());
  EXPECT_THAT(host.CallLog(), ElementsAre("ws.CreateCommand -> 0x80070005"));
  spWsp.Reset();
  // With the workspace pointer reset, the one remaining reference belongs to the thread's error
  // slot. TakeThreadError then passes it to spError, and it drops to zero when that is reset.
  EXPECT_EQ(1, host.ReferencesOutstanding()) << "the error information waits on the thread";

  ComPtr<IErrorInfo> spError = qv::testhost::TakeThreadError();
  ASSERT_TRUE(spError);
  EXPECT_EQ(OLESTR("checkout held by user2"), qv::testhost::DescriptionOf(spError.Get()));
  Bstr bstrSource;
  EXPECT_EQ(S_OK, spError->GetSource(bstrSource.Receive()));
  EXPECT_EQ(OleString(OLESTR("Sample.Workspace")), bstrSource.Text());
  ComPtr<IErrorRecords> spRecords;
  // Leaving records unset makes the object refuse IErrorRecords. An empty list would be a
  // different case: the interface is offered with no records.
  EXPECT_EQ(E_NOINTERFACE, spError.As(IID_IErrorRecords, &spRecords));
  spError.Reset();
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

TEST(TestHostTest, FailedCallCountsOverAllObjectsAndWinsOverScripts) {
  TestHost host;
  host.OnAnyCommand().Answer(HostMethod::Execute, S_FALSE);
  host.FailCall(6, E_UNEXPECTED);  // the Execute of the first exchange
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  HRESULT hrExecute = S_OK;
  RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("1"), &hrExecute);
  EXPECT_EQ(E_UNEXPECTED, hrExecute);
  // The numbered failure applies once. This exchange's Execute is call 13, so the S_FALSE script
  // answers it.
  RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("2"), &hrExecute);
  EXPECT_EQ(S_FALSE, hrExecute);
  // Two exchanges of seven calls make 14. Releases appear as lines in CallLog but are not entries
  // in Calls.
  EXPECT_EQ(14u, host.Calls().size());
  EXPECT_EQ(HostMethod::Execute, host.Calls()[5].method);
  EXPECT_EQ(E_UNEXPECTED, host.Calls()[5].result);
}

// A call named by its command's name and occurrence, or by its method's occurrence on the
// workspace, fails wherever it falls in the log; responses may differ by occurrence.
TEST(TestHostTest, NamedCallsFailAndRespondByOccurrence) {
  TestHost host;
  host.OnCommand(OLESTR("A")).Respond(OLESTR("any")).RespondTo(2, OLESTR("second"));
  host.FailCall(qv::testhost::CommandCall(OLESTR("A"), HostMethod::Execute, 3), E_UNEXPECTED);
  // The creations run A, B, A, A, A, so the fifth is the last "A" exchange. Workspace calls are
  // counted across all command names, unlike the per-name count used for Execute above.
  host.FailCall(qv::testhost::WorkspaceCall(HostMethod::CreateCommand, 5), E_OUTOFMEMORY);
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  HRESULT hrExecute = S_OK;
  EXPECT_EQ(OleString(OLESTR("any")), RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("1"), &hrExecute));
  EXPECT_EQ(S_OK, hrExecute);
  // Another command in between does not shift which "A" is which.
  RunCommand(spWsp.Get(), OLESTR("B"), OLESTR("x"), &hrExecute);
  EXPECT_EQ(S_OK, hrExecute);
  EXPECT_EQ(OleString(OLESTR("second")),
            RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("2"), &hrExecute));
  EXPECT_EQ(S_OK, hrExecute);
  RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("3"), &hrExecute);
  EXPECT_EQ(E_UNEXPECTED, hrExecute);
  EXPECT_EQ(OleString(OLESTR("<no command>")), RunCommand(spWsp.Get(), OLESTR("A"), OLESTR("4")));
  // The refused fifth creation leaves four commands. The fourth is the third one named "A", since
  // "B" took the second place.
  EXPECT_EQ(4u, host.CommandCount());
  EXPECT_EQ(3, host.Command(4).occurrence);
  spWsp.Reset();
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

TEST(TestHostTest, ErrorRecordsAreOfferedWithTheirBasicInformationAndErrorObjects) {
  TestHost host;
  HostError error;
  error.description = OLESTR("outer");
  HostErrorRecord first;
  // The unsigned literal is too large for the signed HRESULT, hence the explicit cast.
  first.hr = static_cast<HRESULT>(0x80040E14u);
  first.description = OLESTR("first record");
  first.source = OLESTR("Provider");
  first.iid = qv::IID_IHostCommand;
  HostErrorRecord unreadable;
  unreadable.basicInfoFails = true;
  unreadable.errorInfoFails = true;
  error.records = std::vector<HostErrorRecord>{first, unreadable};
  host.Answer(HostMethod::GetCurrentUser, E_FAIL, error);
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());

  BSTR bstrUser = reinterpret_cast<BSTR>(0xdeadbeef);
  EXPECT_EQ(E_FAIL, spWsp->GetCurrentUser(&bstrUser));
  EXPECT_EQ(nullptr, bstrUser);
  ComPtr<IErrorInfo> spError = qv::testhost::TakeThreadError();
  ComPtr<IErrorRecords> spRecords;
  ASSERT_EQ(S_OK, spError.As(IID_IErrorRecords, &spRecords));
  ULONG count = 0xdeadbeef;
  EXPECT_EQ(S_OK, spRecords->GetRecordCount(&count));
  // The unreadable record still counts; its failures show only when record 1 itself is asked for.
  EXPECT_EQ(2u, count);

  ERRORINFO basic = {};
  EXPECT_EQ(S_OK, spRecords->GetBasicErrorInfo(0, &basic));
  EXPECT_EQ(first.hr, basic.hrError);
  EXPECT_TRUE(IsEqualIID(qv::IID_IHostCommand, basic.iid));
  ComPtr<IErrorInfo> spRecordError;
  EXPECT_EQ(S_OK, spRecords->GetErrorInfo(0, 0, spRecordError.Receive()));
  EXPECT_EQ(OLESTR("first record"), qv::testhost::DescriptionOf(spRecordError.Get()));

  EXPECT_EQ(E_FAIL, spRecords->GetBasicErrorInfo(1, &basic));
  IErrorInfo* pNone = reinterpret_cast<IErrorInfo*>(0xdeadbeef);
  EXPECT_EQ(E_FAIL, spRecords->GetErrorInfo(1, 0, &pNone));
  EXPECT_EQ(nullptr, pNone);
  // Indexes start at 0, so with two records index 2 is just past the end and must fail.
  EXPECT_TRUE(FAILED(spRecords->GetBasicErrorInfo(2, &basic)));

  // error1 is the outer object, held through both spError and spRecords, as its two interfaces
  // share one count. error2 is the object for record 0, held by spRecordError. The failed request
  // for record 1 adds nothing.
  EXPECT_EQ("workspace holds 1, error1 holds 2, error2 holds 1", host.ReferenceReport());
  spRecordError.Reset();
  spRecords.Reset();
  spError.Reset();
  spWsp.Reset();
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

TEST(TestHostTest, IdentifierAndUserAreSettableAndMayBeNull) {
  TestHost host;
  host.SetIdentifier(OLESTR("\\\\srv\\data"));
  host.SetCurrentUserNull();
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  Bstr bstrId;
  EXPECT_EQ(S_OK, spWsp->GetIdentifier(bstrId.Receive()));
  EXPECT_EQ(OleString(OLESTR("\\\\srv\\data")), bstrId.Text());
  // Starting from a real string shows that a successful call with a null user replaces the old
  // value instead of leaving it in place.
  Bstr bstrUser(SysAllocString(OLESTR("junk")));
  EXPECT_EQ(S_OK, spWsp->GetCurrentUser(bstrUser.Receive()));
  EXPECT_EQ(nullptr, bstrUser.Get());
  // Settings are read at call time, so this takes effect on a workspace pointer obtained earlier.
  host.SetIdentifierNull();
  EXPECT_EQ(S_OK, spWsp->GetIdentifier(bstrId.Receive()));
  EXPECT_EQ(nullptr, bstrId.Get());
  EXPECT_THAT(host.CallLog(),
              ElementsAre("ws.GetIdentifier", "ws.GetCurrentUser", "ws.GetIdentifier"));
}

TEST(TestHostTest, CreateCommandMaySucceedWithoutACommand) {
  TestHost host;
  host.SetCreateCommandGivesNone(true);
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  IHostCommand* pCall = reinterpret_cast<IHostCommand*>(0xdeadbeef);
  // S_OK alone does not promise a command, so code driven by this setting has to check the pointer
  // too.
  EXPECT_EQ(S_OK, spWsp->CreateCommand(&pCall));
  EXPECT_EQ(nullptr, pCall);
}

TEST(TestHostTest, CountsAndNamesReferencesLeftBehind) {
  TestHost host;
  ComPtr<IHostWorkspace> spWsp = QueryWorkspace(host.Workspace());
  ComPtr<IHostCommand> spCall;
  spWsp->CreateCommand(spCall.Receive());
  // One reference is spWsp and one is spCall. The live command adds no further count to the
  // workspace, as the report below shows.
  EXPECT_EQ(2, host.ReferencesOutstanding());
  EXPECT_EQ("workspace holds 1, cmd1 holds 1", host.ReferenceReport());
  spCall.Reset();
  spWsp.Reset();
  EXPECT_EQ("no references outstanding", host.ReferenceReport());
}

TEST(TestHostTest, ReadableEscapesControlCharactersAndWritesUtf8) {
  // The input covers each kind of unit: named escapes for \r and NUL, \x1f for another control
  // character, and two bytes for 0x00E9. The pair 0xD83D 0xDE00 joins into U+1F600, written as
  // four bytes, while the lone surrogate 0xD800 becomes U+FFFD, the bytes EF BF BD.
  const OLECHAR kText[] = {OLESTR('a'), OLESTR('\r'), 0, 0x1F, 0x00E9, 0xD83D, 0xDE00, 0xD800};
  // The count comes from the array size because the text holds a NUL in the middle and has no
  // terminator.
  EXPECT_EQ("a\\r\\0\\x1f\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD",
            qv::testhost::Readable(kText, sizeof kText / sizeof kText[0]));
}

}  // namespace
