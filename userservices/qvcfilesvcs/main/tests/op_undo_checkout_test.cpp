// UndoCheckout: the request, the host calls, the local copy afterwards, and failures returned
// as they came with the host's error information left for the caller.
#include <string>

#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class UndoCheckoutTest : public OperationTest {};

TEST_F(UndoCheckoutTest, SendsTheBareAttributeAndMakesTheEditedCopyReadOnly) {
  StoreFile({});
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  PlaceFile(copy, "edited locally", /*readOnly=*/false);
  host_.OnCommand(OLESTR("UndoCheckout")).Respond(OLESTR("UndoCheckout Result='done'"));

  EXPECT_EQ(S_OK, Main()->UndoCheckout(42, host_.Workspace()));

  EXPECT_THAT(host_.CallLog(),
              ElementsAreArray(Lines({HeaderQueryLines(1, "42"),
                                      ExchangeLines(2, "UndoCheckout", "UndoCheckout OID='42'"),
                                      {"ws.GetIdentifier", "cmd2 released"}})));
  // Exactly the header line: no carriage return, no contents.
  EXPECT_EQ(OleString(OLESTR("UndoCheckout OID='42'")), host_.Command(2).requestText);
  EXPECT_EQ("edited locally", FileBytes(copy)) << "local edits stay";
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_THAT(EntriesOf(CopyPath(42, nullptr)), ElementsAre("report.dat"));
  EXPECT_FALSE(TakeThreadError().present) << "no error information of its own";
}

TEST_F(UndoCheckoutTest, WritesTheOidInSignedDecimalInBothRequests) {
  const struct {
    LONG OID;
    const char* text;
  } kCases[] = {
      {0, "0"},
      {-7, "-7"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TestHost host;
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse({}));
    EXPECT_EQ(S_OK, Main()->UndoCheckout(c.OID, host.Workspace()));
    ASSERT_EQ(2u, host.CommandCount());
    EXPECT_EQ(Utf8(host.Command(1).requestText), c.text);
    EXPECT_EQ(Utf8(host.Command(2).requestText), std::string("UndoCheckout OID='") + c.text + "'");
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The response is read, but what it says does not matter; a copy that is already read-only, or
// none at all, is fine.
TEST_F(UndoCheckoutTest, ReadsTheResponseWithoutLookingAtIt) {
  const struct {
    const char* name;
    bool nullResponse;
    const OLECHAR* response;
    bool copyExists;
    bool copyReadOnly;
  } kCases[] = {
      {"empty response, writable copy", false, OLESTR(""), true, false},
      {"null response, read-only copy", true, nullptr, true, true},
      {"text response, no copy", false, OLESTR("Error='none'\rQUJD"), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse({}));
    if (c.nullResponse) {
      host.OnCommand(OLESTR("UndoCheckout")).RespondNull();
    } else {
      host.OnCommand(OLESTR("UndoCheckout")).Respond(c.response);
    }
    const OleString copy = CopyPath(5, OLESTR("report.dat"));
    if (c.copyExists) PlaceFile(copy, "abc", c.copyReadOnly);

    EXPECT_EQ(S_OK, Main()->UndoCheckout(5, host.Workspace()));

    EXPECT_EQ(1, host.Command(2).responseReads);
    EXPECT_EQ(c.copyExists, FileExists(copy)) << "nothing is created";
    if (c.copyExists) {
      EXPECT_EQ("abc", FileBytes(copy));
      EXPECT_TRUE(IsReadOnly(copy));
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

TEST_F(UndoCheckoutTest, LinkedFileSendsNothingAndTouchesNothing) {
  StoreFile(Linked(OLESTR("report.dat"), OLESTR("C:\\data\\report.dat")));
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  PlaceFile(copy, "left alone", /*readOnly=*/false);

  EXPECT_EQ(S_OK, Main()->UndoCheckout(42, host_.Workspace()));

  EXPECT_THAT(host_.CallLog(), ElementsAreArray(HeaderQueryLines(1, "42")));
  EXPECT_FALSE(IsReadOnly(copy));
  EXPECT_EQ("left alone", FileBytes(copy));
}

// Each tested step returns its failure unchanged, with the host's own error information on the
// thread and no description composed; nothing after it is called and the copy keeps its state.
TEST_F(UndoCheckoutTest, ReturnsTheFirstFailureWithTheHostsErrorInformation) {
  const struct {
    const char* name;
    unsigned failingCall;  // in the order of the successful run's log
    HRESULT hr;
    size_t callsMade;
  } kCases[] = {
      {"header query cannot open its command", 1, E_OUTOFMEMORY, 1},
      {"header query rejected", 6, E_ACCESSDENIED, 6},
      {"header response not read", 7, E_FAIL, 7},
      {"command cannot be opened", 8, static_cast<HRESULT>(0x80040E14), 8},
      {"the host rejects the undo", 13, E_ACCESSDENIED, 13},
      {"the response cannot be read", 14, static_cast<HRESULT>(0x8007000E), 14},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ClearOwnWorkspace();
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse({}));
    const OleString copy = CopyPath(42, OLESTR("report.dat"));
    PlaceFile(copy, "edited", /*readOnly=*/false);
    HostError error;
    error.description = OLESTR("The file is not checked out to you.");
    error.source = OLESTR("SampleWorkspace");
    host.FailCall(c.failingCall, c.hr, error);

    EXPECT_EQ(c.hr, Main()->UndoCheckout(42, host.Workspace()));

    const ThreadError left = TakeThreadError();
    EXPECT_TRUE(left.present);
    EXPECT_EQ(OleString(OLESTR("The file is not checked out to you.")), left.description);
    EXPECT_EQ(OleString(OLESTR("SampleWorkspace")), left.source);
    EXPECT_EQ(c.callsMade, host.Calls().size()) << "nothing after the failing call";
    for (const auto& call : host.Calls()) {
      EXPECT_NE(HostMethod::GetIdentifier, call.method) << "no path is built after a failure";
    }
    EXPECT_FALSE(IsReadOnly(copy));
    EXPECT_EQ("edited", FileBytes(copy));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The hand-over of the request is not tested: the command is executed all the same.
TEST_F(UndoCheckoutTest, AFailedHandOverIsNotLookedAt) {
  StoreFile({});
  host_.OnCommand(OLESTR("UndoCheckout")).Answer(HostMethod::SetRequestText, E_FAIL);
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  PlaceFile(copy, "x", /*readOnly=*/false);

  EXPECT_EQ(S_OK, Main()->UndoCheckout(42, host_.Workspace()));

  EXPECT_EQ(1, host_.Command(2).executeCount);
  EXPECT_TRUE(IsReadOnly(copy));
}

// Once the workspace has dropped the checkout, a checkout path that cannot be built is no
// failure: the undo succeeded, and the copy keeps its write protection.
TEST_F(UndoCheckoutTest, APathFailureAfterTheHostAcceptedIsNotReported) {
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  {
    SCOPED_TRACE("no workspace identifier");
    StoreFile({});
    PlaceFile(copy, "edited", /*readOnly=*/false);
    host_.Answer(HostMethod::GetIdentifier, E_ACCESSDENIED);
    EXPECT_EQ(S_OK, Main()->UndoCheckout(42, host_.Workspace()));
    EXPECT_EQ(1, host_.Command(2).executeCount);
    EXPECT_FALSE(IsReadOnly(copy));
    EXPECT_EQ("edited", FileBytes(copy));
  }
  {
    SCOPED_TRACE("a stored name that cannot stand in the tree");
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse(Embedded(OLESTR(".."), OLESTR("0"))));
    EXPECT_EQ(S_OK, Main()->UndoCheckout(42, host.Workspace()));
    EXPECT_EQ(1, host.Command(2).executeCount);
    EXPECT_FALSE(IsReadOnly(copy));
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(UndoCheckoutTest, RefusesAMissingOrForeignWorkspaceBeforeAnyHostCall) {
  EXPECT_EQ(E_INVALIDARG, Main()->UndoCheckout(42, nullptr));
  EXPECT_EQ(E_INVALIDARG, Main()->UndoCheckout(42, host_.ForeignObject()));
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_FALSE(TakeThreadError().present);
}

// Running out of memory anywhere ends the call with a failure, never an exception, and leaves
// nothing alive. The component's own allocations give E_OUTOFMEMORY; the test host hands out a
// null text when its allocation fails, which a header query refuses with E_INVALIDARG; a failed
// allocation that the operation does not need lets it succeed.
TEST_F(UndoCheckoutTest, OutOfMemoryAnywhereIsReturnedNotThrown) {
  const OleString copy = CopyPath(42, OLESTR("report.dat"));
  bool sawFailure = false;
  for (long n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse({}));
    PlaceFile(copy, "edited", /*readOnly=*/false);
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->UndoCheckout(42, host.Workspace());
    const long made = qv::testing::AllocationsCounted();
    qv::testing::StopFailingAllocations();
    TakeThreadError();
    EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || hr == E_INVALIDARG) << std::hex << hr;
    if (hr == E_OUTOFMEMORY) sawFailure = true;
    if (FAILED(hr)) {
      EXPECT_FALSE(IsReadOnly(copy)) << "a failed undo leaves the copy as it was";
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    if (made <= n) break;  // every allocation of the call succeeded
  }
  EXPECT_TRUE(sawFailure || !kStringAllocationsCanFail);
}

}  // namespace
}  // namespace qv::optest
