// FileSummary: one header query, and a new snapshot object holding what it read.
#include <string>

#include "platform/com/testing_hooks.h"
#include "platform/frame/module_lock.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// An address that is neither null nor a real object. Tests preload the result with it, so
// afterwards they can tell a result set to null, a result set to an object and a result left
// untouched apart. It is only compared, never dereferenced.
IQVCFileSummary* SummarySentinel() {
  return reinterpret_cast<IQVCFileSummary*>(static_cast<uintptr_t>(0xdeadbeef));
}

// A text property as the caller sees it: whether it is null, and its text.
struct TextProperty {
  // Stays true when the getter wrote nothing, so the callers' checks that a text is not null fail
  // as well.
  bool isNull = true;
  OleString text;
};

// The member pointer lets one helper serve the three text getters. The helper owns the returned
// BSTR: it copies the text and frees the string, so callers have nothing to release.
TextProperty ReadText(IQVCFileSummary* summary, HRESULT (IQVCFileSummary::*getter)(BSTR*)) {
  BSTR bstr = kBstrSentinel;
  EXPECT_EQ(S_OK, (summary->*getter)(&bstr));
  EXPECT_NE(kBstrSentinel, bstr);
  TextProperty property;
  // The sentinel is no real BSTR, and SysStringLen or SysFreeString on it would touch invalid
  // memory.
  if (bstr == kBstrSentinel) return property;
  property.isNull = bstr == nullptr;
  // The length comes from the BSTR's own prefix rather than a terminator, so an embedded NUL would
  // show up in the comparison instead of ending the text early.
  if (bstr != nullptr) property.text.assign(bstr, SysStringLen(bstr));
  SysFreeString(bstr);
  return property;
}

// The starting values reveal a getter that returns S_OK without writing: 0x5a5a, for one, is
// neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0).
struct SummaryValues {
  LONG OID = kLongSentinel;
  TextProperty filename, linkPath, checkoutOwner;
  VARIANT_BOOL isLinked = 0x5a5a;
  LONG checksum = kLongSentinel;
};

// Only borrows the summary; releasing it stays with the caller. The expectations do not stop the
// test, so one failing getter still lets the others be read.
SummaryValues ReadAll(IQVCFileSummary* summary) {
  SummaryValues values;
  EXPECT_EQ(S_OK, summary->get_OID(&values.OID));
  values.filename = ReadText(summary, &IQVCFileSummary::get_Filename);
  values.linkPath = ReadText(summary, &IQVCFileSummary::get_LinkPath);
  values.checkoutOwner = ReadText(summary, &IQVCFileSummary::get_CheckoutOwner);
  EXPECT_EQ(S_OK, summary->get_IsLinked(&values.isLinked));
  EXPECT_EQ(S_OK, summary->get_Checksum(&values.checksum));
  return values;
}

class FileSummaryTest : public OperationTest {};

TEST_F(FileSummaryTest, HoldsWhatTheHeaderQueryRead) {
  // The checksum keeps its 32 bits and is read as a signed LONG: 4294967295 is 0xffffffff and
  // reads as -1, while 2147483648 is 0x80000000 and reads as -2147483648. That lowest value is
  // written as -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit signed type.
  const struct {
    const char* name;
    LONG OID;
    OleString response;
    const char* request;
    const OLECHAR* filename;
    const OLECHAR* linkPath;
    const OLECHAR* checkoutOwner;
    VARIANT_BOOL isLinked;
    LONG checksum;
  } kCases[] = {
      {"embedded, no link path sent", 42,
       OLESTR("GetFileHeader Filename='report.dat' Checksum='25287' IsLinked='0' "
              "CheckoutOwner='DOM\\user1'"),
       "42", OLESTR("report.dat"), OLESTR(""), OLESTR("DOM\\user1"), VARIANT_FALSE, 25287},
      {"linked", 7,
       OLESTR("Filename='report.dat' LinkPath='C:\\data\\report.dat' Checksum='5' IsLinked='1'"),
       "7", OLESTR("report.dat"), OLESTR("C:\\data\\report.dat"), OLESTR(""), VARIANT_TRUE, 5},
      {"IsLinked other than 1 and 0", 7, OLESTR("IsLinked='10'"), "7", OLESTR(""), OLESTR(""),
       OLESTR(""), VARIANT_TRUE, 0},
      {"the largest checksum", 1, OLESTR("Checksum='4294967295'"), "1", OLESTR(""), OLESTR(""),
       OLESTR(""), VARIANT_FALSE, -1},
      {"a checksum sent signed", 1, OLESTR("Checksum='-1'"), "1", OLESTR(""), OLESTR(""),
       OLESTR(""), VARIANT_FALSE, -1},
      {"a checksum of 2^31", 1, OLESTR("Checksum='2147483648'"), "1", OLESTR(""), OLESTR(""),
       OLESTR(""), VARIANT_FALSE, -2147483647 - 1},
      {"nothing in the response", -5, OLESTR(""), "-5", OLESTR(""), OLESTR(""), OLESTR(""),
       VARIANT_FALSE, 0},
      {"attributes only after the carriage return", -2147483647 - 1,
       OLESTR("GetFileHeader\rFilename='x' IsLinked='1'"), "-2147483648", OLESTR(""), OLESTR(""),
       OLESTR(""), VARIANT_FALSE, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case starts command numbering at 1 again, as HeaderQueryLines(1, ...)
    // expects, and confines the reference check to this case.
    TestHost host;
    host.OnCommand(OLESTR("GetFileHeader")).Respond(c.response);
    IQVCFileSummary* summary = SummarySentinel();

    ASSERT_EQ(S_OK, Main()->get_FileSummary(c.OID, host.Workspace(), &summary));

    // These two must stop the test, because ReadAll calls through the pointer.
    ASSERT_NE(nullptr, summary);
    ASSERT_NE(SummarySentinel(), summary);
    EXPECT_THAT(host.CallLog(), ElementsAreArray(HeaderQueryLines(1, c.request)));
    const SummaryValues values = ReadAll(summary);
    // No response in the table carries an OID, so this value can only come from the argument.
    EXPECT_EQ(c.OID, values.OID);
    // Absent attributes read as empty texts, never as null ones.
    EXPECT_FALSE(values.filename.isNull);
    EXPECT_EQ(OleString(c.filename), values.filename.text);
    EXPECT_FALSE(values.linkPath.isNull);
    EXPECT_EQ(OleString(c.linkPath), values.linkPath.text);
    EXPECT_FALSE(values.checkoutOwner.isNull);
    EXPECT_EQ(OleString(c.checkoutOwner), values.checkoutOwner.text);
    EXPECT_EQ(c.isLinked, values.isLinked);
    EXPECT_EQ(c.checksum, values.checksum);
    EXPECT_EQ(0u, summary->Release()) << "the caller holds the only reference";
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Each call makes its own object: a snapshot that later answers of the workspace do not change.
TEST_F(FileSummaryTest, TwoCallsGiveTwoIndependentSnapshots) {
  const long locksBefore = qv::ModuleLockCount();
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='a.txt' Checksum='1' CheckoutOwner='first'"));
  IQVCFileSummary* first = SummarySentinel();
  ASSERT_EQ(S_OK, Main()->get_FileSummary(3, host_.Workspace(), &first));
  // The two answers differ in all that is read from them, including which attributes are absent,
  // so state shared between the summaries would show in the first one. The OID is 3 both times,
  // which also shows that a repeated OID is queried again.
  host_.OnCommand(OLESTR("GetFileHeader"))
      .Respond(OLESTR("Filename='b.txt' Checksum='2' IsLinked='1' LinkPath='/x/b.txt'"));
  IQVCFileSummary* second = SummarySentinel();
  ASSERT_EQ(S_OK, Main()->get_FileSummary(3, host_.Workspace(), &second));

  ASSERT_NE(first, second);
  EXPECT_EQ(locksBefore + 2, qv::ModuleLockCount()) << "each summary keeps the module loaded";
  // The second summary goes first, so the first one has to stay readable without it.
  EXPECT_EQ(0u, second->Release());
  const SummaryValues values = ReadAll(first);
  EXPECT_EQ(OleString(OLESTR("a.txt")), values.filename.text);
  EXPECT_EQ(OleString(OLESTR("first")), values.checkoutOwner.text);
  EXPECT_EQ(OleString(), values.linkPath.text);
  EXPECT_EQ(VARIANT_FALSE, values.isLinked);
  EXPECT_EQ(1, values.checksum);
  EXPECT_EQ(0u, first->Release());
  EXPECT_EQ(locksBefore, qv::ModuleLockCount());
  EXPECT_EQ(2u, host_.CommandCount());
}

TEST_F(FileSummaryTest, ClearsTheResultBeforeRefusingTheWorkspace) {
  // The cast gives both list elements one type; a bare nullptr would keep the list type from being
  // deduced.
  for (IDispatch* workspace : {static_cast<IDispatch*>(nullptr), host_.ForeignObject()}) {
    IQVCFileSummary* summary = SummarySentinel();
    EXPECT_EQ(E_INVALIDARG, Main()->get_FileSummary(1, workspace, &summary));
    EXPECT_EQ(nullptr, summary);
  }
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(FileSummaryTest, ANullResultPlaceIsRefusedBeforeAnyHostCall) {
  // Header and workspace are both usable, leaving the null result pointer as the only reason to
  // refuse.
  StoreFile({});
  EXPECT_EQ(E_POINTER, Main()->get_FileSummary(1, host_.Workspace(), nullptr));
  EXPECT_THAT(host_.CallLog(), IsEmpty());
}

// A failed query is returned as it came, with the host's error information and no summary.
TEST_F(FileSummaryTest, ReturnsAFailedQueryUnchangedWithNoSummary) {
  const struct {
    const char* name;
    // Counts host calls from 1, so the log must end at exactly this length: with 6, nothing may
    // follow the sixth call.
    unsigned failingCall;
    HRESULT hr;
  } kCases[] = {
      {"no command", 1, E_OUTOFMEMORY},
      {"rejected", 6, E_ACCESSDENIED},
      {"response not read", 7, static_cast<HRESULT>(0x80040E14)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.OnCommand(OLESTR("GetFileHeader")).Respond(HeaderResponse({}));
    HostError error;
    error.description = OLESTR("No such file.");
    error.source = OLESTR("SampleWorkspace");
    host.FailCall(c.failingCall, c.hr, error);
    IQVCFileSummary* summary = SummarySentinel();

    EXPECT_EQ(c.hr, Main()->get_FileSummary(9, host.Workspace(), &summary));

    EXPECT_EQ(nullptr, summary);
    EXPECT_EQ(c.failingCall, host.Calls().size());
    const ThreadError left = TakeThreadError();
    EXPECT_EQ(OleString(OLESTR("No such file.")), left.description) << "no description composed";
    EXPECT_EQ(OleString(OLESTR("SampleWorkspace")), left.source);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// A stored text longer than a header holds is refused by the query, never cut.
TEST_F(FileSummaryTest, AnOverLongStoredTextGivesNoSummary) {
  // 261 characters, one more than 260. The expected error is Win32 code 206 (0xce) wrapped as
  // HRESULT 0x800700ce.
  const OleString response = OLESTR("LinkPath='") + OleString(261, OLESTR('p')) + OLESTR("'");
  host_.OnCommand(OLESTR("GetFileHeader")).Respond(response);
  IQVCFileSummary* summary = SummarySentinel();
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
            Main()->get_FileSummary(9, host_.Workspace(), &summary));
  EXPECT_EQ(nullptr, summary);
}

// Running out of memory anywhere ends the call with a failure and no summary, never an
// exception, and nothing is left alive. (The test host hands out a null response when its own
// allocation fails, which the query refuses with E_INVALIDARG.)
TEST_F(FileSummaryTest, OutOfMemoryAnywhereGivesNoSummary) {
  const long locksBefore = qv::ModuleLockCount();
  bool sawFailure = false;
  // Each round allows n allocations before they fail, moving the failure one step further along
  // the call. If the call needs 5, rounds 0 to 4 fail at successive places and round 5 runs
  // through. 64 is only an upper bound.
  for (long n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    TestHost host;
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(OLESTR("Filename='a.txt' LinkPath='/l/a.txt' CheckoutOwner='me'"));
    IQVCFileSummary* summary = SummarySentinel();
    // Armed after the host and its answer are built, so that setup uses none of the budget, and
    // disarmed before the checks, which may allocate themselves.
    qv::testing::FailAllocationsAfter(n);
    const HRESULT hr = Main()->get_FileSummary(1, host.Workspace(), &summary);
    const long made = qv::testing::AllocationsCounted();
    qv::testing::StopFailingAllocations();
    TakeThreadError();
    EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY || hr == E_INVALIDARG) << std::hex << hr;
    // E_INVALIDARG does not count here, since it can stem from the test host's own failed
    // allocation.
    if (hr == E_OUTOFMEMORY) sawFailure = true;
    if (FAILED(hr)) {
      EXPECT_EQ(nullptr, summary);
    } else {
      ASSERT_NE(nullptr, summary);
      ASSERT_NE(SummarySentinel(), summary);
      // Must come before the lock count is compared, as a live summary holds a module lock.
      summary->Release();
    }
    EXPECT_EQ(locksBefore, qv::ModuleLockCount()) << "no half-made summary stays alive";
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    // The call asked for no more than it was allowed, so nothing was refused and a larger n would
    // only repeat this round.
    if (made <= n) break;
  }
  EXPECT_TRUE(sawFailure) << "the summary's own allocations fail on every build";
}

}  // namespace
}  // namespace qv::optest
