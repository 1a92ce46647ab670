// IsFileCheckedOutToMe: one exchange, no header query; the workspace's answer decides, and the
// path comes from the caller's file name alone.
#include <string>

#include "platform/com/files.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr OLECHAR kSource[] = OLESTR("Main::IsFileCheckedOutToMe");

// The path handed back; the sentinel when none was written.
struct PathResult {
  HRESULT hr = S_OK;
  bool untouched = false;
  bool isNull = false;
  OleString path;
};

class IsFileCheckedOutToMeTest : public OperationTest {
 protected:
  PathResult Ask(LONG OID, const OLECHAR* fileName, IDispatch* workspace) {
    Bstr bstrFileName = fileName != nullptr ? Bstr::Copy(fileName) : Bstr();
    return AskWith(OID, bstrFileName.Get(), workspace);
  }
  PathResult AskWith(LONG OID, BSTR bstrFileName, IDispatch* workspace) {
    BSTR bstrPath = kBstrSentinel;
    PathResult result;
    result.hr = Main()->IsFileCheckedOutToMe(OID, bstrFileName, workspace, &bstrPath);
    result.untouched = bstrPath == kBstrSentinel;
    if (!result.untouched) {
      result.isNull = bstrPath == nullptr;
      if (bstrPath != nullptr) result.path.assign(bstrPath, SysStringLen(bstrPath));
      SysFreeString(bstrPath);
    }
    return result;
  }
};

TEST_F(IsFileCheckedOutToMeTest, AsksWithTheOidAloneAndBuildsThePathFromTheCallersName) {
  host_.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("CheckoutOwner='user1'"));
  StoreFile(Embedded(OLESTR("stored.name"), OLESTR("1")));

  const PathResult result = Ask(42, OLESTR("report.dat"), host_.Workspace());

  EXPECT_EQ(S_OK, result.hr);
  EXPECT_FALSE(result.untouched);
  EXPECT_EQ(CopyPath(42, OLESTR("report.dat")), result.path);
  // No header query: the stored name plays no part.
  EXPECT_THAT(host_.CallLog(),
              ElementsAreArray(Lines({ExchangeLines(1, "IsFileCheckedOutToMe",
                                                    "IsFileCheckedOutToMe OID='42'"),
                                      {"ws.GetIdentifier", "cmd1 released"}})));
  EXPECT_EQ(OleString(OLESTR("IsFileCheckedOutToMe OID='42'")), host_.Command(1).requestText);
  EXPECT_THAT(OwnNewEntries(), IsEmpty()) << "no local file or folder is touched";
  EXPECT_FALSE(TakeThreadError().present);
}

// Any answer with at least one character means checked out; an empty or null one means not,
// which is a success with a null path.
TEST_F(IsFileCheckedOutToMeTest, TheAnswersLengthAloneDecides) {
  const OLECHAR kNul[] = {0};
  const struct {
    const char* name;
    bool nullResponse;
    OleString response;
    bool checkedOut;
  } kCases[] = {
      {"one character", false, OLESTR("x"), true},
      {"a zero", false, OLESTR("0"), true},
      {"a blank", false, OLESTR(" "), true},
      {"a carriage return", false, OLESTR("\r"), true},
      {"a NUL", false, OleString(kNul, 1), true},
      {"a whole header line", false, OLESTR("IsFileCheckedOutToMe Result='1'"), true},
      {"empty", false, OLESTR(""), false},
      {"null", true, OLESTR(""), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    if (c.nullResponse) {
      host.OnCommand(OLESTR("IsFileCheckedOutToMe")).RespondNull();
    } else {
      host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(c.response);
    }

    const PathResult result = Ask(7, OLESTR("a.txt"), host.Workspace());

    EXPECT_EQ(S_OK, result.hr);
    ASSERT_FALSE(result.untouched);
    if (c.checkedOut) {
      EXPECT_EQ(CopyPath(7, OLESTR("a.txt")), result.path);
    } else {
      EXPECT_TRUE(result.isNull);
      for (const auto& call : host.Calls()) {
        EXPECT_NE(HostMethod::GetIdentifier, call.method) << "no path is built";
      }
    }
    EXPECT_EQ(1u, host.CommandCount());
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Without a name (null or empty) the path is the OID's folder, ending in the platform's
// separator; a name is appended as it stands, apostrophes and blanks included.
TEST_F(IsFileCheckedOutToMeTest, ThePathIsTheOidFolderWithoutAName) {
  const struct {
    const char* name;
    LONG OID;
    const OLECHAR* fileName;
    const char* request;
    const OLECHAR* expectedFile;
  } kCases[] = {
      {"null name", 42, nullptr, "IsFileCheckedOutToMe OID='42'", nullptr},
      {"empty name", 42, OLESTR(""), "IsFileCheckedOutToMe OID='42'", nullptr},
      {"negative OID", -7, OLESTR("O'Brien's notes.txt"), "IsFileCheckedOutToMe OID='-7'",
       OLESTR("O'Brien's notes.txt")},
      {"smallest OID", -2147483647 - 1, nullptr, "IsFileCheckedOutToMe OID='-2147483648'",
       nullptr},
      {"OID 0", 0, OLESTR("x"), "IsFileCheckedOutToMe OID='0'", OLESTR("x")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("1"));

    const PathResult result = Ask(c.OID, c.fileName, host.Workspace());

    EXPECT_EQ(S_OK, result.hr);
    EXPECT_EQ(Utf8(host.Command(1).requestText), c.request);
    EXPECT_EQ(CopyPath(c.OID, c.expectedFile), result.path);
    if (c.expectedFile == nullptr) {
      ASSERT_FALSE(result.path.empty());
      EXPECT_EQ(qv::plat::kPathSeparator, result.path.back());
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// Every guarded step that fails ends the call with its HRESULT and a published description whose
// source is the operation; the path is not written.
TEST_F(IsFileCheckedOutToMeTest, AFailingStepPublishesItsDescription) {
  const struct {
    const char* name;
    unsigned failingCall;  // 1 CreateCommand ... 6 Execute, 7 GetResponseText, 8 GetIdentifier
    HRESULT hr;
    const OLECHAR* hrText;
  } kCases[] = {
      {"no command", 1, E_OUTOFMEMORY, OLESTR("E_OUTOFMEMORY")},
      {"rejected", 6, E_ACCESSDENIED, OLESTR("E_ACCESSDENIED")},
      {"no response", 7, static_cast<HRESULT>(0x80040E14), OLESTR("0x80040e14")},
      {"no workspace identifier", 8, E_FAIL, OLESTR("E_FAIL")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("yes"));
    HostError error;
    error.description = OLESTR("The workspace is offline.");
    error.source = OLESTR("SampleWorkspace");
    host.FailCall(c.failingCall, c.hr, error);

    const PathResult result = Ask(42, OLESTR("a.txt"), host.Workspace());

    EXPECT_EQ(c.hr, result.hr);
    EXPECT_TRUE(result.untouched);
    EXPECT_EQ(c.failingCall, host.Calls().size()) << "nothing after the failing call";
    const ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kSource), published.source);
    EXPECT_EQ(HostFailure(OLESTR("The workspace is offline."), OLESTR("SampleWorkspace"),
                                c.hrText),
              published.description);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
}

// The hand-over of the request is not tested.
TEST_F(IsFileCheckedOutToMeTest, AFailedHandOverIsNotLookedAt) {
  host_.OnCommand(OLESTR("IsFileCheckedOutToMe"))
      .Respond(OLESTR("1"))
      .Answer(HostMethod::SetRequestText, E_FAIL);
  const PathResult result = Ask(3, OLESTR("a.txt"), host_.Workspace());
  EXPECT_EQ(S_OK, result.hr);
  EXPECT_EQ(CopyPath(3, OLESTR("a.txt")), result.path);
  EXPECT_FALSE(TakeThreadError().present);
}

// A name that cannot stand as the last component of a checkout path, or a path over the limit,
// fails the call with a description; the name is never cut or used to climb out of the tree.
TEST_F(IsFileCheckedOutToMeTest, ANameThatGivesNoSafePathFails) {
  const struct {
    const char* name;
    OleString fileName;
    HRESULT hr;
  } kCases[] = {
      {"parent folder", OLESTR(".."), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
      {"a folder inside", OLESTR("sub\\a.txt"), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
      {"a slash inside", OLESTR("sub/a.txt"), HRESULT_FROM_WIN32(ERROR_INVALID_NAME)},
      {"over the path limit", OleString(255, OLESTR('n')),
       HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("1"));

    const PathResult result = Ask(42, c.fileName.c_str(), host.Workspace());

    EXPECT_EQ(c.hr, result.hr);
    EXPECT_TRUE(result.untouched);
    const ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kSource), published.source);
    const Bstr message = qv::GetSystemMessage(c.hr);
    EXPECT_EQ(HostFailure(message.Text(), OleString(),
                                c.hr == HRESULT_FROM_WIN32(ERROR_INVALID_NAME)
                                    ? OLESTR("0x8007007b")
                                    : OLESTR("0x800700ce")),
              published.description);
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
  }
  EXPECT_THAT(OwnNewEntries(), IsEmpty());
}

// A NUL inside the name would silently name another file: refused before anything is sent.
TEST_F(IsFileCheckedOutToMeTest, ANameHoldingANulIsRefusedBeforeAnythingIsSent) {
  const OLECHAR kName[] = {OLESTR('a'), 0, OLESTR('b')};
  Bstr bstrFileName(SysAllocStringLen(kName, 3));
  ASSERT_TRUE(bstrFileName);
  host_.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("1"));

  const PathResult result = AskWith(42, bstrFileName.Get(), host_.Workspace());

  EXPECT_EQ(E_INVALIDARG, result.hr);
  EXPECT_TRUE(result.untouched);
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  const ThreadError published = TakeThreadError();
  EXPECT_EQ(OleString(kSource), published.source);
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"QVCFileSvcs.Main::IsFileCheckedOutToMe: the file "
                             "name holds a NUL character\" HR=\"E_INVALIDARG\" />")),
            published.description);
}

TEST_F(IsFileCheckedOutToMeTest, RefusesAMissingWorkspaceOrResultPlaceWithoutPublishing) {
  for (IDispatch* workspace : {static_cast<IDispatch*>(nullptr), host_.ForeignObject()}) {
    const PathResult result = Ask(1, OLESTR("a.txt"), workspace);
    EXPECT_EQ(E_INVALIDARG, result.hr);
    EXPECT_TRUE(result.untouched);
    EXPECT_FALSE(TakeThreadError().present);
  }
  EXPECT_EQ(E_POINTER, Main()->IsFileCheckedOutToMe(1, nullptr, host_.Workspace(), nullptr));
  EXPECT_THAT(host_.CallLog(), IsEmpty());
  EXPECT_FALSE(TakeThreadError().present);
}

// Running out of memory anywhere gives a failure and leaves the path alone, or a success with
// the whole path; nothing escapes, nothing is left alive. (The test host hands out a null text
// when its own allocation fails: a null answer reads as "not checked out".)
TEST_F(IsFileCheckedOutToMeTest, OutOfMemoryAnywhereIsAFailureWithNoPath) {
  bool sawFailure = false;
  for (long n = 0; n < 64; ++n) {
    SCOPED_TRACE(n);
    TestHost host;
    UseOwnWorkspace(host);
    host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("1"));
    Bstr bstrFileName = Bstr::Copy(OLESTR("a.txt"));
    qv::testing::FailAllocationsAfter(n);
    const PathResult result = AskWith(5, bstrFileName.Get(), host.Workspace());
    const long made = qv::testing::AllocationsCounted();
    qv::testing::StopFailingAllocations();
    TakeThreadError();
    if (FAILED(result.hr)) {
      sawFailure = true;
      EXPECT_TRUE(result.untouched);
    } else if (!result.isNull) {
      EXPECT_EQ(CopyPath(5, OLESTR("a.txt")), result.path);
    }
    EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
    if (made <= n) break;
  }
  EXPECT_TRUE(sawFailure || !kStringAllocationsCanFail);
}

}  // namespace
}  // namespace qv::optest
