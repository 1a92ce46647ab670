// Opening a workspace command and the pieces of request texts.
#include <climits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace {

using ::testing::ElementsAre;
using qv::Bstr;
using qv::ComPtr;
using qv::IHostCommand;
using qv::testhost::HostError;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testhost::TestHost;

// A non-null junk value placed in out-parameters beforehand, so that a null afterwards proves the
// function cleared them. It is compared but not dereferenced.
IHostCommand* const kJunkCommand = reinterpret_cast<IHostCommand*>(0xdeadbeef);

struct DecimalCase {
  LONG value;
  const OLECHAR* text;
};

// The cases sit on both sides of the sign change: up to 2147483647 the text equals the unsigned
// value, and from 2147483648 on it is the value minus 4294967296, so 4294967294 becomes "-2".
TEST(FormatChecksumTest, WritesTheSignedValueOfTheBits) {
  const struct {
    DWORD checksum;
    const OLECHAR* text;
  } kCases[] = {
      {0, OLESTR("0")},
      {123, OLESTR("123")},
      {2147483647u, OLESTR("2147483647")},
      {2147483648u, OLESTR("-2147483648")},
      {4294967295u, OLESTR("-1")},
      {4294967294u, OLESTR("-2")},
  };
  for (const auto& c : kCases) {
    // The parameter is a reference to an array of exactly this size, so a buffer of another length
    // does not compile.
    OLECHAR strChecksum[qv::kDecimalChars];
    qv::FormatChecksum(c.checksum, strChecksum);
    EXPECT_EQ(OleString(c.text), OleString(strChecksum)) << c.checksum;
  }
}

// The string's own length goes into the comparison, so stray characters after the digits would
// show. The lowest value matters because its magnitude does not fit a signed 32-bit number.
TEST(MakeBareOidRequestTest, IsTheDecimalOidAlone) {
  const DecimalCase kCases[] = {
      {0, OLESTR("0")}, {-5, OLESTR("-5")}, {42, OLESTR("42")}, {INT32_MIN, OLESTR("-2147483648")}};
  for (const DecimalCase& c : kCases) {
    Bstr bstrText;
    ASSERT_EQ(S_OK, qv::MakeBareOidRequest(c.value, bstrText.Receive()));
    EXPECT_EQ(OleString(c.text), OleString(bstrText.Text(), bstrText.Length()));
  }
  EXPECT_EQ(E_INVALIDARG, qv::MakeBareOidRequest(1, nullptr));
}

#if !defined(_WIN32)
// Only our own automation-string allocator can be made to fail.
TEST(MakeBareOidRequestTest, ReportsAFailedAllocation) {
  // Starts as junk, so the null expected below must have been written by the failing call.
  BSTR bstrText = reinterpret_cast<BSTR>(0xdeadbeef);
  qv::testing::FailAllocationsAfter(0);
  HRESULT hr = qv::MakeBareOidRequest(42, &bstrText);
  // Allocation is restored before the checks, so that the forced failure stays limited to the one
  // call under test.
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  EXPECT_EQ(nullptr, bstrText);
}
#endif

// Quotes, angle brackets, an ampersand and a carriage return must all come through unescaped, and
// a null value must read the same as an empty one.
TEST(RequestTextTest, BuildsAHeaderLineWithValuesAsTheyStand) {
  qv::RequestText text;
  text.Append(OLESTR("CheckoutFile"));
  qv::AppendRequestNumber(text, OLESTR("OID"), -7);
  qv::AppendRequestAttribute(text, OLESTR("User"), OLESTR("O'Brien \"x\" <y>&\r"));
  qv::AppendRequestAttribute(text, OLESTR("Empty"), OLESTR(""));
  qv::AppendRequestAttribute(text, OLESTR("None"), nullptr);
  qv::AppendRequestAttribute(text, OLESTR("RequireContents"), OLESTR("1"));
  EXPECT_EQ(S_OK, text.Status());
  Bstr bstrText;
  ASSERT_EQ(S_OK, text.Detach(bstrText.Receive()));
  EXPECT_EQ(OleString(OLESTR("CheckoutFile OID='-7' User='O'Brien \"x\" <y>&\r' Empty='' None='' "
                             "RequireContents='1'")),
            OleString(bstrText.Text(), bstrText.Length()));
  // Detach gives the string away, yet Text() must still return a readable empty string rather than
  // null.
  EXPECT_EQ(OleString(), OleString(text.Text())) << "detached";
}

// Both appends return early, one for its null pointer and one for its zero count, so the text
// still owns no string when Detach is called.
TEST(RequestTextTest, AnEmptyTextDetachesAsAnAllocatedEmptyString) {
  qv::RequestText text;
  text.Append(nullptr);
  text.Append(OLESTR("x"), 0);
  BSTR bstrText = nullptr;
  ASSERT_EQ(S_OK, text.Detach(&bstrText));
  // Checked separately because SysStringLen also returns 0 for a null string.
  ASSERT_NE(nullptr, bstrText);
  EXPECT_EQ(0u, SysStringLen(bstrText));
  SysFreeString(bstrText);
  EXPECT_EQ(E_INVALIDARG, text.Detach(nullptr));
}

#if !defined(_WIN32)
TEST(RequestTextTest, AFailedAppendIsNeverHandedOutAsACutRequest) {
  qv::RequestText text;
  text.Append(OLESTR("UndoCheckout"));
  qv::testing::FailAllocationsAfter(0);
  // This makes several appends; the first one, the blank, fails and sets the status, and the
  // remaining ones are then ignored.
  qv::AppendRequestNumber(text, OLESTR("OID"), 5);
  qv::testing::StopFailingAllocations();
  // Memory is available again here, but the recorded failure must still block the append;
  // otherwise the request would go on with its OID attribute missing.
  text.Append(OLESTR(" more"));
  EXPECT_EQ(E_OUTOFMEMORY, text.Status());
  EXPECT_EQ(OleString(OLESTR("UndoCheckout")), OleString(text.Text()));
  BSTR bstrText = reinterpret_cast<BSTR>(0xdeadbeef);
  EXPECT_EQ(E_OUTOFMEMORY, text.Detach(&bstrText));
  EXPECT_EQ(nullptr, bstrText);
}
#endif

// Each test runs against its own host, and TearDown requires that every reference taken on it has
// been given back. Commands held in a ComPtr local to a test body are released before that check.
class OpenWorkspaceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bstrService_.Reset(SysAllocString(qv::kFileServicesName));
    bstrCommand_.Reset(SysAllocString(OLESTR("GetFileHeader")));
  }
  void TearDown() override {
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }
  // Takes a raw ppCall so that a test can also pass null or a pointer preset to junk.
  HRESULT Open(IDispatch* pWorkspace, IHostCommand** ppCall) {
    return qv::OpenWorkspaceCommand(pWorkspace, bstrService_.Get(), bstrCommand_.Get(), ppCall);
  }

  TestHost host_;
  Bstr bstrService_;
  Bstr bstrCommand_;
};

TEST_F(OpenWorkspaceCommandTest, CreatesAndNamesTheCommandInOrder) {
  ComPtr<IHostCommand> spCall;
  EXPECT_EQ(S_OK, Open(host_.Workspace(), spCall.Receive()));
  ASSERT_TRUE(spCall);
  EXPECT_THAT(host_.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)",
                          "cmd1.SetServiceName(\"System.FileServices\")",
                          "cmd1.SetCommandName(\"GetFileHeader\")"));
  // The reference gained by querying for IHostWorkspace must already be gone when the function
  // returns.
  EXPECT_EQ(1, host_.ReferencesOutstanding()) << "only the caller's command";
  spCall.Reset();
  EXPECT_TRUE(host_.Command(1).released);
}

// The pointer converts to IDispatch and is queried for IHostWorkspace like any other workspace.
TEST_F(OpenWorkspaceCommandTest, AcceptsTheHostWorkspaceInterfaceItself) {
  ComPtr<IHostCommand> spCall;
  EXPECT_EQ(S_OK, Open(host_.HostWorkspace(), spCall.Receive()));
  EXPECT_TRUE(spCall);
}

TEST_F(OpenWorkspaceCommandTest, RefusesWhatIsNoWorkspaceWithoutAnyHostCall) {
  struct Case {
    const char* what;
    IDispatch* pWorkspace;
    // False passes a null ppCall, which leaves no result pointer to check.
    bool withPlace;
  };
  const Case kCases[] = {
      {"null workspace", nullptr, true},
      {"foreign object", host_.ForeignObject(), true},
      {"no place for the command", host_.Workspace(), false},
  };
  for (const Case& c : kCases) {
    // Set to junk again for each case, so a null left by the previous case cannot satisfy the
    // check.
    IHostCommand* pCall = kJunkCommand;
    EXPECT_EQ(E_INVALIDARG, Open(c.pWorkspace, c.withPlace ? &pCall : nullptr)) << c.what;
    if (c.withPlace) {
      EXPECT_EQ(nullptr, pCall) << c.what;
    }
  }
  EXPECT_TRUE(host_.CallLog().empty());
}

TEST_F(OpenWorkspaceCommandTest, ReturnsAFailingCreateCommandAndCallsNothingElse) {
  HostError error;
  error.description = OLESTR("workspace closed");
  host_.Answer(HostMethod::CreateCommand, E_OUTOFMEMORY, error);
  IHostCommand* pCall = kJunkCommand;
  EXPECT_EQ(E_OUTOFMEMORY, Open(host_.Workspace(), &pCall));
  EXPECT_EQ(nullptr, pCall);
  // The log shows the failing result in hex, 0x8007000e being E_OUTOFMEMORY. No naming call may
  // follow it.
  EXPECT_THAT(host_.CallLog(), ElementsAre("ws.CreateCommand -> 0x8007000e"));
  // The host's error information stays for the caller's status to collect.
  EXPECT_EQ(OLESTR("workspace closed"),
            qv::testhost::DescriptionOf(qv::testhost::TakeThreadError().Get()));
}

// S_FALSE is a success, so the command is still named: one creation plus three naming calls make
// the 4 calls expected. The result must stay S_FALSE rather than become S_OK.
TEST_F(OpenWorkspaceCommandTest, PassesASuccessCodeOfCreateCommandThrough) {
  host_.Answer(HostMethod::CreateCommand, S_FALSE);
  ComPtr<IHostCommand> spCall;
  EXPECT_EQ(S_FALSE, Open(host_.Workspace(), spCall.Receive()));
  EXPECT_TRUE(spCall);
  EXPECT_EQ(4u, host_.Calls().size());
}

// Each naming call fails with a different code, yet the next one is still made, and the caller
// receives both S_OK and the command.
TEST_F(OpenWorkspaceCommandTest, IgnoresFailuresWhileNamingTheCommand) {
  // Calls 2, 3 and 4 are SetFlags, SetServiceName and SetCommandName.
  host_.FailCall(2, E_FAIL);
  host_.FailCall(3, E_ACCESSDENIED);
  host_.FailCall(4, E_UNEXPECTED);
  ComPtr<IHostCommand> spCall;
  EXPECT_EQ(S_OK, Open(host_.Workspace(), spCall.Receive()));
  EXPECT_TRUE(spCall);
  EXPECT_THAT(host_.CallLog(),
              ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0) -> 0x80004005",
                          "cmd1.SetServiceName(\"System.FileServices\") -> 0x80070005",
                          "cmd1.SetCommandName(\"GetFileHeader\") -> 0x8000ffff"));
}

// The host answers S_OK but leaves the command null. The log entry therefore carries no error
// code, and no naming call may follow.
TEST_F(OpenWorkspaceCommandTest, RefusesASuccessThatGivesNoCommand) {
  host_.SetCreateCommandGivesNone(true);
  IHostCommand* pCall = kJunkCommand;
  EXPECT_EQ(E_UNEXPECTED, Open(host_.Workspace(), &pCall));
  EXPECT_EQ(nullptr, pCall);
  EXPECT_THAT(host_.CallLog(), ElementsAre("ws.CreateCommand"));
}

}  // namespace
