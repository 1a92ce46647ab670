// The operation status: recording results, composing and publishing descriptions, and the
// protected region's handlers. Runs against our own error slot on POSIX and oleaut32 under Wine.
#include "userservices/qvcfilesvcs/errors/qv_exception.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"

namespace {

using qv::Bstr;
using qv::ComError;
using qv::ComPtr;
using qv::GetSystemMessage;
using qv::QVComException;
using qv::SourceLocation;
using qv::TextBuilder;
using qv::testsupport::ErrorSlotFixture;
using qv::testsupport::LeaveErrorInfo;
using qv::testsupport::MakeErrorInfo;
using qv::testsupport::OleString;
using qv::testsupport::RecordingSink;
using qv::testsupport::Records;
using qv::testsupport::RefCount;
using qv::testsupport::Str;
using qv::testsupport::TakeThreadError;
using qv::testsupport::ThreadError;

// Checks the life of an operation's status, from naming the operation and recording a result to
// the description left on the thread for the caller. A failing result takes over the thread's
// error information, a raise leaves the protected region's body, the handler stacks a record on
// top of the older text, and Finish returns the status. Stacked records run from newest to oldest
// with CR LF between them. The tests read the outcome back from the thread's error slot and from a
// recording trace sink. That slot outlives a single status, so tests that run several cases must
// empty it between them.
const OLECHAR kCheckoutFile[] = OLESTR("Main::CheckoutFile");
const OLECHAR kGetFile[] = OLESTR("Main::GetFile");

// Expected texts ask for the system message at run time, so the tests do not depend on its
// wording.
OleString SystemMessage(HRESULT hr) { return Str(GetSystemMessage(hr)); }

// A callee that fails with hr after leaving error information (none when both texts are null).
HRESULT FailingCall(HRESULT hr, const OLECHAR* source, const OLECHAR* description) {
  // One text is enough to leave an object; the other is then passed on as null. The object is in
  // place before hr is returned, so the step that records hr finds it.
  if (source != nullptr || description != nullptr) LeaveErrorInfo(source, description);
  return hr;
}

class QVComExceptionTest : public ErrorSlotFixture {
 protected:
  // GoogleTest builds a new fixture for each test, so a test starts with an empty trace. Loops
  // that look at single cases must clear it themselves.
  RecordingSink sink_;
};

TEST_F(QVComExceptionTest, NewStatusIsEmpty) {
  QVComException xhr;
  EXPECT_EQ(S_OK, xhr.Result());
  EXPECT_EQ(nullptr, xhr.HeldErrorInfo());
  EXPECT_EQ(0, xhr.Level());
  EXPECT_EQ(nullptr, xhr.Operation());
  EXPECT_TRUE(xhr.Succeeded());
}

TEST_F(QVComExceptionTest, CopiesShareTheHeldErrorInformation) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("S"), OLESTR("D"));
  // Later counts are compared with this baseline, not with a fixed number, because only the
  // changes matter.
  const ULONG before = RefCount(spInfo.Get());
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  {
    QVComException xhr;
    xhr.SetOperation(kGetFile, 1);
    xhr.SetResult(E_FAIL);
    ASSERT_EQ(spInfo.Get(), xhr.HeldErrorInfo());
    // SetErrorInfo added a reference for the thread and SetResult moved the object from there into
    // the status, so the sum is one more than before, not two.
    EXPECT_EQ(before + 1, RefCount(spInfo.Get()));
    {
      QVComException copy(xhr);
      EXPECT_EQ(spInfo.Get(), copy.HeldErrorInfo());
      EXPECT_EQ(E_FAIL, copy.Result());
      EXPECT_EQ(1, copy.Level());
      EXPECT_EQ(kGetFile, copy.Operation());
      EXPECT_EQ(before + 2, RefCount(spInfo.Get()));

      QVComException assigned;
      assigned = copy;
      EXPECT_EQ(before + 3, RefCount(spInfo.Get()));
      // Self-assignment must neither drop nor add a reference. Releasing the held object before
      // taking the new one could destroy it.
      assigned = assigned;
      EXPECT_EQ(before + 3, RefCount(spInfo.Get()));
      // Assigning an empty status gives up the held object: the count goes from before + 3 to
      // before + 2, the shares of xhr and copy.
      assigned = QVComException();
      EXPECT_EQ(before + 2, RefCount(spInfo.Get()));
    }
    EXPECT_EQ(before + 1, RefCount(spInfo.Get()));
  }
  EXPECT_EQ(before, RefCount(spInfo.Get()));
}

TEST_F(QVComExceptionTest, SetOperationTracesTheEntryOfNamedOperationsAboveTheThreshold) {
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  EXPECT_EQ(kGetFile, xhr.Operation());
  EXPECT_TRUE(sink_.Pieces().empty());  // level 1 is filtered out
  // The level is high enough here, but without a name there is nothing to announce.
  xhr.SetOperation(nullptr, 5);
  EXPECT_TRUE(sink_.Pieces().empty());
  // Level 2 is the lowest level these tests see traced; level 1, used by most of them, keeps the
  // entry line out of the expected traces.
  xhr.SetOperation(kGetFile, 2);
  EXPECT_EQ(OleString(OLESTR("&QVCE& >>>> Enter Main::GetFile()\n")), sink_.Joined());
}

TEST_F(QVComExceptionTest, SetResultTakesTheThreadsErrorInformationOnlyForFailures) {
  // For a failure the object moves from the thread to the status, so held and threadKeepsInfo are
  // never both true. S_FALSE is a success code and must leave the thread's object where it is,
  // just like S_OK.
  const struct {
    HRESULT hr;
    bool threadHasInfo;
    bool held;
    bool threadKeepsInfo;
  } cases[] = {
      {E_FAIL, true, true, false},
      {E_FAIL, false, false, false},
      {S_OK, true, false, true},
      {S_FALSE, true, false, true},
  };
  for (const auto& c : cases) {
    ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("S"), OLESTR("D"));
    if (c.threadHasInfo) {
      ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
    }
    QVComException xhr;
    xhr.SetResult(c.hr);
    EXPECT_EQ(c.hr, xhr.Result());
    EXPECT_EQ(c.held ? spInfo.Get() : nullptr, xhr.HeldErrorInfo()) << c.hr;
    // Taking the thread's object here also keeps one case's leftover from reaching the next.
    EXPECT_EQ(c.threadKeepsInfo, TakeThreadError().present) << c.hr;
  }
}

TEST_F(QVComExceptionTest, SetResultReleasesWhatWasHeld) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("S"), OLESTR("D"));
  const ULONG before = RefCount(spInfo.Get());
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  QVComException xhr;
  xhr.SetResult(E_FAIL);
  // A new result replaces the old one together with its error information, so a later success
  // cannot carry the description of an earlier failure. The count returns to the baseline because
  // the thread gave up its reference at E_FAIL.
  xhr.SetResult(S_OK);
  EXPECT_EQ(nullptr, xhr.HeldErrorInfo());
  EXPECT_EQ(before, RefCount(spInfo.Get()));
}

TEST_F(QVComExceptionTest, SucceedingStepsReturnTheLastResultAndLeaveNoErrorInformation) {
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  int steps = 0;
  qv::Protect(xhr, QV_HERE, [&] {
    QV_CHECK(xhr, S_OK);
    ++steps;
    QV_CHECK(xhr, S_FALSE);
    ++steps;
  });
  EXPECT_EQ(2, steps);
  // S_FALSE comes back as it is and is not flattened to S_OK, so callers can still tell the two
  // apart.
  EXPECT_EQ(S_FALSE, xhr.Finish());
  EXPECT_FALSE(TakeThreadError().present);
  EXPECT_TRUE(sink_.Pieces().empty());
}

// The first worked example: a host call fails with E_ACCESSDENIED in a named operation after
// leaving a plain description D and a source S.
TEST_F(QVComExceptionTest, FailedHostCallInNamedOperation) {
  const OLECHAR kD[] = OLESTR("The workspace refused access to the file.");
  QVComException xhr;
  xhr.SetOperation(kCheckoutFile, 1);
  int32_t checkLine = 0;
  // QV_HERE takes its line number from the Protect call, so this statement must stay directly
  // above it. The same holds for checkLine and its QV_CHECK.
  int32_t handlerLine = __LINE__ + 1;
  qv::Protect(xhr, QV_HERE, [&] {
    checkLine = __LINE__ + 1;
    QV_CHECK(xhr, FailingCall(E_ACCESSDENIED, OLESTR("Host.Workspace"), kD));
    // A failing QV_CHECK leaves the lambda by throwing, so this line is reached only if the
    // failure was not raised.
    ADD_FAILURE() << "the failing step must not return";
  });
  EXPECT_EQ(E_ACCESSDENIED, xhr.Finish());

  ThreadError published = TakeThreadError();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(OleString(kCheckoutFile), published.source);
  // The top record has no Src, since the operation's name is published as the error object's
  // source. The callee's source lives on in the rewritten record below it.
  const OleString top =
      OLESTR("<QVError Desc=\"The workspace refused access to the file.\" HR=\"E_ACCESSDENIED\" />");
  const OleString normalised = OLESTR(
      "<QVError Desc=\"The workspace refused access to the file.\" Src=\"Host.Workspace\" "
      "HR=\"E_ACCESSDENIED\" />");
  EXPECT_EQ(top + OLESTR("\r\n") + normalised, published.description);
  EXPECT_EQ(2u, Records(published.description).size());

  // The trace: the rewritten record, the raising site, the new record, the handler site.
  const OleString file = QV_WIDE_FILE;
  const std::vector<OleString> pieces = sink_.Pieces();
  // Decimal digits are plain ASCII, so widening them one character at a time is enough.
  auto lineText = [](int32_t line) {
    std::string narrow = std::to_string(line);
    return OleString(narrow.begin(), narrow.end());
  };
  // The trace is compared piece by piece, which also fixes how each line is split into writes. The
  // callee's text is rewritten and traced before the raising site is, and the new top record comes
  // before the handler site.
  const std::vector<OleString> expected = {
      OLESTR("&QVCE&"), OLESTR(" !!!! "), normalised, OLESTR("\n"),
      file, OLESTR("("), lineText(checkLine), OLESTR(") : "),
      OLESTR("!!!! QVComException Error !!!!"), OLESTR("\n"),
      OLESTR("&QVCE&"), OLESTR(" !!!! "), top, OLESTR("\n"),
      file, OLESTR("("), lineText(handlerLine), OLESTR(") : "),
      OLESTR("~~~~ Caught QVComException ~~~~"), OLESTR("\n")};
  EXPECT_EQ(expected, pieces);
}

// The second worked example: AddFile's failed local copy, raised without a call's result.
TEST_F(QVComExceptionTest, FailedLocalCopyInUnnamedOperation) {
  QVComException xhr;
  qv::Protect(xhr, QV_HERE, [&] {
    QV_CHECK(xhr, S_OK);
    // No callee left error information, so the formatted message is the only record and nothing is
    // stacked below it.
    qv::RaiseResult(xhr, E_FAIL, OLESTR("QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError %d"),
                    5);
  });
  EXPECT_EQ(E_FAIL, xhr.Finish());

  ThreadError published = TakeThreadError();
  ASSERT_TRUE(published.present);
  // There is neither an operation name nor a held object to supply a source, so it is empty.
  EXPECT_EQ(OleString(), published.source);
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"QVCFileSvcs.Main::AddFile failed CopyFileEx(). ")
                      OLESTR("LastError 5\" HR=\"E_FAIL\" />")),
            published.description);
  EXPECT_EQ(1u, Records(published.description).size());
}

// A callee's failure and what must be published for it. The callee fields are what it leaves on
// the thread, and the last two are the expected result.
struct FailingStepCase {
  const char* label;
  const OLECHAR* operation;
  HRESULT hr;
  const OLECHAR* calleeSource;
  const OLECHAR* calleeDescription;
  const OLECHAR* source;
  // Null stands for the case whose headline is the system message, which is put together at run
  // time.
  const OLECHAR* description;
};

TEST_F(QVComExceptionTest, FailingStepStacksItsRecordOnWhatTheCalleeLeft) {
  // Plain text of up to eight characters stays below the new record unchanged: "Refused!" is kept,
  // while "Refused!!" with nine is rewritten as a record. Text that already starts as a QVError
  // record, in either letter case, is not wrapped again; its Desc becomes the headline of the new
  // record. The new record has the status of this step, so an inner 0x80040e14 can sit below an
  // E_POINTER.
  const FailingStepCase cases[] = {
      {"six-letter word is kept as it is", kGetFile, E_ACCESSDENIED, OLESTR("S"), OLESTR("Denied"),
       kGetFile, OLESTR("<QVError Desc=\"Denied\" HR=\"E_ACCESSDENIED\" />\r\nDenied")},
      {"eight characters are kept as they are", kGetFile, E_FAIL, OLESTR("S"), OLESTR("Refused!"),
       kGetFile, OLESTR("<QVError Desc=\"Refused!\" HR=\"E_FAIL\" />\r\nRefused!")},
      {"nine characters are rewritten", kGetFile, E_FAIL, OLESTR("S"), OLESTR("Refused!!"),
       kGetFile,
       OLESTR("<QVError Desc=\"Refused!!\" HR=\"E_FAIL\" />\r\n")
       OLESTR("<QVError Desc=\"Refused!!\" Src=\"S\" HR=\"E_FAIL\" />")},
      {"a record stays as it is", kGetFile, E_POINTER, OLESTR("S"),
       OLESTR("<QVError Desc=\"Inner\" HR=\"0x80040e14\" />"), kGetFile,
       OLESTR("<QVError Desc=\"Inner\" HR=\"E_POINTER\" />\r\n")
       OLESTR("<QVError Desc=\"Inner\" HR=\"0x80040e14\" />")},
      {"a record in lower case too", kGetFile, E_INVALIDARG, nullptr,
       OLESTR("<qverror desc=\"inner\" />"), kGetFile,
       OLESTR("<QVError Desc=\"inner\" HR=\"E_INVALIDARG\" />\r\n<qverror desc=\"inner\" />")},
      {"a record without Desc gives the system message", kGetFile, E_FAIL, nullptr,
       OLESTR("<QVError HR=\"0x80040e14\" />"), kGetFile, nullptr},
      {"quotes become apostrophes", kGetFile, qv::testsupport::Hr(0x80040E14), OLESTR("S"),
       OLESTR("He said \"no\" twice"), kGetFile,
       OLESTR("<QVError Desc=\"He said 'no' twice\" HR=\"0x80040e14\" />\r\n")
       OLESTR("<QVError Desc=\"He said 'no' twice\" Src=\"S\" HR=\"0x80040e14\" />")},
      {"without source no Src", kGetFile, E_NOTIMPL, nullptr, OLESTR("Not there yet, sorry"),
       kGetFile,
       OLESTR("<QVError Desc=\"Not there yet, sorry\" HR=\"E_NOTIMPL\" />\r\n")
       OLESTR("<QVError Desc=\"Not there yet, sorry\" HR=\"E_NOTIMPL\" />")},
      {"unnamed operation keeps the callee's source", nullptr, E_ACCESSDENIED, OLESTR("S"),
       OLESTR("Access refused here"), OLESTR("S"),
       OLESTR("<QVError Desc=\"Access refused here\" HR=\"E_ACCESSDENIED\" />\r\n")
       OLESTR("<QVError Desc=\"Access refused here\" Src=\"S\" HR=\"E_ACCESSDENIED\" />")},
      {"unnamed operation, short text, no source", nullptr, E_FAIL, nullptr, OLESTR("No"), nullptr,
       OLESTR("<QVError Desc=\"No\" HR=\"E_FAIL\" />\r\nNo")},
  };
  for (const FailingStepCase& c : cases) {
    QVComException xhr;
    xhr.SetOperation(c.operation, 1);
    qv::Protect(xhr, QV_HERE, [&] {
      QV_CHECK(xhr, FailingCall(c.hr, c.calleeSource, c.calleeDescription));
    });
    EXPECT_EQ(c.hr, xhr.Finish()) << c.label;
    ThreadError published = TakeThreadError();
    ASSERT_TRUE(published.present) << c.label;
    EXPECT_EQ(Str(c.source), published.source) << c.label;
    if (c.description != nullptr) {
      EXPECT_EQ(OleString(c.description), published.description) << c.label;
    } else {
      // The HR text is fixed as E_FAIL because the one case without an expected description uses
      // that code. Another such case with a different status would need its own text.
      EXPECT_EQ(OLESTR("<QVError Desc=\"") + SystemMessage(c.hr) + OLESTR("\" HR=\"E_FAIL\" />\r\n") +
                    c.calleeDescription,
                published.description)
          << c.label;
    }
  }
}

TEST_F(QVComExceptionTest, CalleeWithoutErrorInformationGivesTwoRecordsOfTheSystemMessage) {
  // The last code is a Win32 error wrapped as an HRESULT, so the message lookup is tried with more
  // than the plain COM codes.
  const HRESULT codes[] = {E_FAIL, E_ACCESSDENIED, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)};
  for (HRESULT hr : codes) {
    QVComException xhr;
    xhr.SetOperation(kGetFile, 1);
    qv::Protect(xhr, QV_HERE, [&] { QV_CHECK(xhr, hr); });
    EXPECT_EQ(hr, xhr.Finish());

    TextBuilder hrText;
    // The attribute text ends in a space, which is why only "/>" is added after it to match the
    // records written out in full elsewhere.
    qv::AppendHrAttribute(hrText, hr);
    const OleString record =
        OLESTR("<QVError Desc=\"") + SystemMessage(hr) + OLESTR("\" ") + Str(hrText.Text()) + OLESTR("/>");
    ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kGetFile), published.source);
    // Without a description from the callee, the system message is first written as a record and
    // then supplies the headline of the new one. There is no source for a Src attribute, so the
    // two records are identical.
    EXPECT_EQ(record + OLESTR("\r\n") + record, published.description);
  }
}

TEST_F(QVComExceptionTest, LongDescriptionsGrowPastTheInPlaceRoom) {
  // The text appears once in each record, so the published description passes 12000 characters and
  // must arrive uncut.
  const OleString longText(6000, OLESTR('L'));
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  qv::Protect(xhr, QV_HERE, [&] { QV_CHECK(xhr, FailingCall(E_FAIL, OLESTR("S"), longText.c_str())); });
  EXPECT_EQ(E_FAIL, xhr.Finish());
  ThreadError published = TakeThreadError();
  EXPECT_EQ(OLESTR("<QVError Desc=\"") + longText + OLESTR("\" HR=\"E_FAIL\" />\r\n<QVError Desc=\"") +
                longText + OLESTR("\" Src=\"S\" HR=\"E_FAIL\" />"),
            published.description);
}

TEST_F(QVComExceptionTest, FormatArgumentsWithQuotesAreWrittenWithApostrophes) {
  QVComException xhr;
  qv::Protect(xhr, QV_HERE, [&] {
    // Quotes are replaced after the arguments are put in, so those that come from an argument are
    // caught as well.
    qv::RaiseResult(xhr, E_FAIL, OLESTR("Copy of %s failed (%d)"), OLESTR("a \"b\" c"), -3);
  });
  EXPECT_EQ(E_FAIL, xhr.Finish());
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"Copy of a 'b' c failed (-3)\" HR=\"E_FAIL\" />")),
            TakeThreadError().description);
}

TEST_F(QVComExceptionTest, RaiseWithFormatUsesItAsHeadline) {
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  qv::Protect(xhr, QV_HERE, [&] {
    // SetResult records the failure without raising, which leaves the raise to the next line and
    // its own headline. QV_CHECK would already have thrown here.
    xhr.SetResult(FailingCall(E_FAIL, OLESTR("S"), OLESTR("Tiny")));
    qv::Raise(xhr, QV_HERE, OLESTR("Step %d of %d"), 2, 3);
  });
  EXPECT_EQ(E_FAIL, xhr.Finish());
  // The given headline wins over the callee's text, which would otherwise have supplied it. "Tiny"
  // has four characters and so stays below as plain text.
  EXPECT_EQ(OleString(OLESTR("<QVError Desc=\"Step 2 of 3\" HR=\"E_FAIL\" />\r\nTiny")),
            TakeThreadError().description);
}

TEST_F(QVComExceptionTest, RecordForNoFailureRepublishesTheDescriptionWithoutSeparator) {
  for (const OLECHAR* description : {OLESTR("Short"), OLESTR("<QVError Desc=\"Kept\" />")}) {
    // The object is left on the thread and never taken by SetResult, so the description has to be
    // read from there.
    LeaveErrorInfo(OLESTR("S"), description);
    QVComException xhr;
    xhr.SetOperation(kGetFile, 1);
    // With S_OK recorded and S_OK passed there is no failure to describe. No record is added and
    // no CR LF either; the old description goes out again under the operation's name, and nothing
    // is traced.
    xhr.AddErrorRecord(nullptr, S_OK, nullptr);
    EXPECT_EQ(S_OK, xhr.Result());
    ThreadError published = TakeThreadError();
    ASSERT_TRUE(published.present);
    EXPECT_EQ(OleString(kGetFile), published.source);
    EXPECT_EQ(OleString(description), published.description);
    EXPECT_TRUE(sink_.Pieces().empty());
  }
}

TEST_F(QVComExceptionTest, HeldRecordTextIsNotRewrittenAndNothingIsPublished) {
  // The upper-case tag checks that letter case does not matter when existing records are
  // recognised.
  LeaveErrorInfo(OLESTR("S"), OLESTR("<QVERROR Desc=\"Inner\" />"));
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  xhr.SetResult(E_FAIL);
  IErrorInfo* held = xhr.HeldErrorInfo();
  ASSERT_NE(nullptr, held);

  // Starting with a string shows that the empty result really replaces the old value.
  Bstr bstrOut(SysAllocString(OLESTR("junk")));
  bstrOut = xhr.NormalizeHeldError();
  EXPECT_EQ(nullptr, bstrOut.Get());
  EXPECT_EQ(held, xhr.HeldErrorInfo());
  // SetResult emptied the thread's slot, so anything found here would have been published by
  // NormalizeHeldError.
  EXPECT_FALSE(TakeThreadError().present);
  EXPECT_TRUE(sink_.Pieces().empty());
}

TEST_F(QVComExceptionTest, NormalizeHeldErrorActsOnlyOnRecordedFailures) {
  LeaveErrorInfo(OLESTR("S"), OLESTR("A plain description"));
  QVComException xhr;
  // A success code holds nothing even though the thread has an object, so there is no text to
  // rewrite.
  xhr.SetResult(S_FALSE);
  EXPECT_EQ(nullptr, xhr.NormalizeHeldError().Get());
  EXPECT_EQ(nullptr, xhr.HeldErrorInfo());
  EXPECT_TRUE(TakeThreadError().present);  // success left the thread's object alone
}

TEST_F(QVComExceptionTest, NormalizeHeldErrorPublishesTheRecordWithTheHeldSource) {
  LeaveErrorInfo(OLESTR("Host.Workspace"), OLESTR("A plain description"));
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  xhr.SetResult(E_ACCESSDENIED);
  Bstr bstrOut = xhr.NormalizeHeldError();
  const OleString record =
      OLESTR("<QVError Desc=\"A plain description\" Src=\"Host.Workspace\" HR=\"E_ACCESSDENIED\" />");
  EXPECT_EQ(record, Str(bstrOut));
  ThreadError published = TakeThreadError();
  // After publishing, the status holds the very object that is on the thread, so a later record is
  // stacked on the rewritten text and not on the callee's plain one.
  EXPECT_EQ(published.object, xhr.HeldErrorInfo());
  // The rewritten record still describes the callee's failure, so it is published under the
  // callee's source although the operation has a name.
  EXPECT_EQ(OleString(OLESTR("Host.Workspace")), published.source);
  EXPECT_EQ(record, published.description);
  EXPECT_EQ(OLESTR("&QVCE& !!!! ") + record + OLESTR("\n"), sink_.Joined());
}

TEST_F(QVComExceptionTest, GetCurrentDescriptionReadsHeldThenThreadThenSystemMessage) {
  {
    LeaveErrorInfo(OLESTR("S"), OLESTR("held"));
    QVComException xhr;
    xhr.SetResult(E_FAIL);
    // The first object has moved into the status, so this second one competes with it and must
    // lose.
    LeaveErrorInfo(OLESTR("S"), OLESTR("on the thread"));
    EXPECT_EQ(OleString(OLESTR("held")), Str(xhr.GetCurrentDescription()));
    EXPECT_TRUE(TakeThreadError().present);  // not touched
  }
  {
    QVComException xhr;
    LeaveErrorInfo(OLESTR("S"), OLESTR("on the thread"));
    EXPECT_EQ(OleString(OLESTR("on the thread")), Str(xhr.GetCurrentDescription()));
    EXPECT_EQ(nullptr, xhr.HeldErrorInfo());
    EXPECT_FALSE(TakeThreadError().present);  // taken and released
  }
  {
    QVComException xhr;
    // Nothing is held and the earlier blocks emptied the slot, so the message of the recorded
    // status is what remains.
    xhr.SetResult(E_ACCESSDENIED);
    EXPECT_EQ(SystemMessage(E_ACCESSDENIED), Str(xhr.GetCurrentDescription()));
  }
  {
    QVComException xhr;
    // An object without a description still counts as found: the result is empty and does not fall
    // through to the system message.
    LeaveErrorInfo(OLESTR("S"), nullptr);
    EXPECT_EQ(0u, xhr.GetCurrentDescription().Length());
  }
}

TEST_F(QVComExceptionTest, PublishErrorInfoChoosesTheSource) {
  // The source is chosen in this order: the given one, the operation's name, the held object's
  // source, and then empty. An empty given string is passed over like null.
  const struct {
    const char* label;
    const OLECHAR* given;
    const OLECHAR* operation;
    const OLECHAR* heldSource;  // null: nothing held
    const OLECHAR* source;
  } cases[] = {
      {"given", OLESTR("Given"), kGetFile, OLESTR("Held"), OLESTR("Given")},
      {"empty given counts as none", OLESTR(""), kGetFile, OLESTR("Held"), kGetFile},
      {"operation", nullptr, kGetFile, OLESTR("Held"), kGetFile},
      {"held", nullptr, nullptr, OLESTR("Held"), OLESTR("Held")},
      {"none", nullptr, nullptr, nullptr, OLESTR("")},
  };
  for (const auto& c : cases) {
    QVComException xhr;
    xhr.SetOperation(c.operation, 1);
    if (c.heldSource != nullptr) {
      LeaveErrorInfo(c.heldSource, OLESTR("old"));
      xhr.SetResult(E_FAIL);
    }
    OLECHAR textStackBuf[32];
    // The text has 11 characters and fits the 32 of the stack buffer, so this also covers
    // publishing from a builder that uses the caller's room.
    TextBuilder text(textStackBuf, 32);
    text.Append(OLESTR("<QVError />"));
    Bstr bstrCopy(SysAllocString(OLESTR("junk")));
    xhr.PublishErrorInfo(text, c.given, &bstrCopy);

    EXPECT_EQ(OleString(OLESTR("<QVError />")), Str(bstrCopy)) << c.label;
    ThreadError published = TakeThreadError();
    ASSERT_TRUE(published.present) << c.label;
    // The status takes over the object it has just published, in place of the one it held before.
    EXPECT_EQ(published.object, xhr.HeldErrorInfo()) << c.label;
    EXPECT_EQ(OleString(c.source), published.source) << c.label;
    EXPECT_EQ(OleString(OLESTR("<QVError />")), published.description) << c.label;
  }
}

TEST_F(QVComExceptionTest, PublishingAnEmptyTextSetsNoDescriptionAndCopiesNothing) {
  QVComException xhr;
  TextBuilder empty;
  Bstr bstrCopy(SysAllocString(OLESTR("junk")));
  xhr.PublishErrorInfo(empty, OLESTR("Src"), &bstrCopy);
  // The copy is reset to null rather than left with its old text, while the thread still gets an
  // object that carries the source.
  EXPECT_EQ(nullptr, bstrCopy.Get());
  ThreadError published = TakeThreadError();
  ASSERT_TRUE(published.present);
  EXPECT_EQ(OleString(OLESTR("Src")), published.source);
  EXPECT_EQ(OleString(), published.description);
}

TEST_F(QVComExceptionTest, AbsorbOfItsOwnCopyOnlyTraces) {
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  LeaveErrorInfo(OLESTR("S"), OLESTR("Short"));
  xhr.SetResult(E_FAIL);
  // The copy holds the same error object and result as xhr, as when a raised status comes back to
  // the handler of its own operation. That failure is already recorded, so taking it over again
  // would only repeat it.
  QVComException copy(xhr);
  // Drops what was traced so far, so the trace below belongs to Absorb alone.
  sink_.Clear();
  const SourceLocation site{OLESTR("op.cpp"), 9};
  xhr.Absorb(site, copy);
  EXPECT_EQ(E_FAIL, xhr.Result());
  EXPECT_EQ(E_FAIL, copy.Result());
  EXPECT_EQ(copy.HeldErrorInfo(), xhr.HeldErrorInfo());
  EXPECT_FALSE(TakeThreadError().present);
  EXPECT_EQ(OleString(OLESTR("op.cpp(9) : ~~~~ Caught QVComException ~~~~\n")), sink_.Joined());
}

TEST_F(QVComExceptionTest, AbsorbOfAnotherStatusTakesItsFailureOver) {
  for (const OLECHAR* operation : {kGetFile, static_cast<const OLECHAR*>(nullptr)}) {
    QVComException inner;
    inner.SetResult(E_ACCESSDENIED);
    // The status argument is S_OK, yet the record says E_ACCESSDENIED: the result already recorded
    // in inner supplies the failure.
    inner.AddErrorRecord(nullptr, S_OK, OLESTR("Inner failure"));
    IErrorInfo* innerInfo = inner.HeldErrorInfo();
    ASSERT_NE(nullptr, innerInfo);
    const OleString innerDescription = Str(inner.GetCurrentDescription());
    ASSERT_EQ(0u, innerDescription.find(OLESTR("<QVError Desc=\"Inner failure\" HR=\"E_ACCESSDENIED\" />\r\n")));
    // Removes what inner published, so anything on the thread afterwards was put there by Absorb.
    SetErrorInfo(0, nullptr);

    QVComException xhr;
    xhr.SetOperation(operation, 1);
    xhr.Absorb(SourceLocation{OLESTR("op.cpp"), 9}, inner);
    EXPECT_EQ(E_ACCESSDENIED, xhr.Result());
    // The failure is moved and not copied: inner ends as an empty status, so one failure is not
    // held by two operations.
    EXPECT_EQ(S_OK, inner.Result());
    EXPECT_EQ(nullptr, inner.HeldErrorInfo());

    if (operation != nullptr) {
      ThreadError published = TakeThreadError();
      EXPECT_EQ(OleString(kGetFile), published.source);
      // A named operation adds one record above the whole inner description. It reuses the
      // headline "Inner failure" from the topmost inner record.
      EXPECT_EQ(OLESTR("<QVError Desc=\"Inner failure\" HR=\"E_ACCESSDENIED\" />\r\n") + innerDescription,
                published.description);
    } else {
      // Nothing new is stacked; the status holds the inner description and publishes it last.
      EXPECT_EQ(innerInfo, xhr.HeldErrorInfo());
      EXPECT_FALSE(TakeThreadError().present);
      EXPECT_EQ(E_ACCESSDENIED, xhr.Finish());
      EXPECT_EQ(innerDescription, TakeThreadError().description);
    }
  }
}

// A ComError thrown inside the region and what the operation must make of it.
struct ComErrorCase {
  const char* label;
  const OLECHAR* operation;
  HRESULT hr;
  const OLECHAR* infoDescription;  // null: the ComError carries no error information
  // Differs from hr when the thrown error has no failure code: S_OK must not come back as success,
  // so E_UNEXPECTED is returned.
  HRESULT returned;
  const OLECHAR* source;
  const OLECHAR* description;  // null: two records of the system message of `returned`
};

TEST_F(QVComExceptionTest, ComErrorBecomesAnOrdinaryRecord) {
  // A named operation ends with two new records, one for the caught error and one for the
  // operation, while an unnamed one gets only the first. A description that is already a record
  // stays at the bottom, which makes three for "Inner". The four characters of "Full" become the
  // headline and also stay below as they are.
  const ComErrorCase cases[] = {
      {"out of memory, named", kGetFile, E_OUTOFMEMORY, nullptr, E_OUTOFMEMORY, kGetFile, nullptr},
      {"plain description is dropped", kGetFile, E_FAIL, OLESTR("Some plain description"), E_FAIL,
       kGetFile, nullptr},
      {"record description stays below", kGetFile, E_FAIL, OLESTR("<QVError Desc=\"Inner\" />"),
       E_FAIL, kGetFile,
       OLESTR("<QVError Desc=\"Inner\" HR=\"E_FAIL\" />\r\n<QVError Desc=\"Inner\" HR=\"E_FAIL\" />\r\n")
       OLESTR("<QVError Desc=\"Inner\" />")},
      {"short description is the headline", nullptr, E_OUTOFMEMORY, OLESTR("Full"), E_OUTOFMEMORY,
       OLESTR(""), OLESTR("<QVError Desc=\"Full\" HR=\"E_OUTOFMEMORY\" />\r\nFull")},
      {"unnamed gets one record", nullptr, E_OUTOFMEMORY, nullptr, E_OUTOFMEMORY, OLESTR(""),
       nullptr},
      {"no failure code is unexpected", kGetFile, S_OK, nullptr, E_UNEXPECTED, kGetFile, nullptr},
  };
  for (const ComErrorCase& c : cases) {
    ComPtr<IErrorInfo> spInfo;
    if (c.infoDescription != nullptr) spInfo = MakeErrorInfo(OLESTR("Runtime"), c.infoDescription);
    QVComException xhr;
    xhr.SetOperation(c.operation, 1);
    qv::Protect(xhr, QV_HERE, [&] { throw ComError(c.hr, spInfo.Get(), true); });
    EXPECT_EQ(c.returned, xhr.Finish()) << c.label;

    ThreadError published = TakeThreadError();
    ASSERT_TRUE(published.present) << c.label;
    EXPECT_EQ(OleString(c.source), published.source) << c.label;
    if (c.description != nullptr) {
      EXPECT_EQ(OleString(c.description), published.description) << c.label;
    } else {
      TextBuilder hrText;
      qv::AppendHrAttribute(hrText, c.returned);
      const OleString record = OLESTR("<QVError Desc=\"") + SystemMessage(c.returned) +
                               OLESTR("\" ") + Str(hrText.Text()) + OLESTR("/>");
      const OleString expected =
          c.operation != nullptr ? record + OLESTR("\r\n") + record : record;
      EXPECT_EQ(expected, published.description) << c.label;
    }
    if (spInfo) {
      // The thread and the status can both still hold the runtime's object. Emptying them leaves
      // spInfo as the only owner, so a count above one means that a reference was lost on the way.
      SetErrorInfo(0, nullptr);
      xhr = QVComException();
      EXPECT_EQ(1u, RefCount(spInfo.Get())) << c.label;
    }
  }
}

// A throw of some type other than the two error classes, and the status it must be turned into.
struct OtherExceptionCase {
  const char* label;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*thrower)();
  HRESULT returned;
  const OLECHAR* headline;  // null: the system message of `returned`
};

TEST_F(QVComExceptionTest, OtherExceptionsNeverLeaveTheRegion) {
  // Running out of memory keeps its own status and system message. Anything else becomes
  // E_UNEXPECTED with a fixed headline, so the "boom" of the runtime_error does not reach the
  // caller.
  const OtherExceptionCase cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, nullptr},
      {"runtime_error", [] { throw std::runtime_error("boom"); }, E_UNEXPECTED,
       OLESTR("Unhandled exception")},
      {"int", [] { throw 42; }, E_UNEXPECTED, OLESTR("Unhandled exception")},
  };
  for (const OtherExceptionCase& c : cases) {
    // The check at the end wants its line at the very start of the trace, so the previous case's
    // output has to go.
    sink_.Clear();
    QVComException xhr;
    xhr.SetOperation(kGetFile, 1);
    // Must stay directly above the Protect call, whose line QV_HERE reports.
    const int32_t handlerLine = __LINE__ + 1;
    qv::Protect(xhr, QV_HERE, [&] { c.thrower(); });
    EXPECT_EQ(c.returned, xhr.Finish()) << c.label;

    TextBuilder hrText;
    qv::AppendHrAttribute(hrText, c.returned);
    const OleString headline = c.headline != nullptr ? OleString(c.headline) : SystemMessage(c.returned);
    const OleString record =
        OLESTR("<QVError Desc=\"") + headline + OLESTR("\" ") + Str(hrText.Text()) + OLESTR("/>");
    ThreadError published = TakeThreadError();
    EXPECT_EQ(OleString(kGetFile), published.source) << c.label;
    // The record made for the caught exception and the one for the named operation carry the same
    // headline and status, so the text appears twice.
    EXPECT_EQ(record + OLESTR("\r\n") + record, published.description) << c.label;

    std::string narrowLine = std::to_string(handlerLine);
    const OleString location = OleString(QV_WIDE_FILE) + OLESTR("(") +
                               OleString(narrowLine.begin(), narrowLine.end()) + OLESTR(") : ");
    const OleString trace = sink_.Joined();
    EXPECT_EQ(0u, trace.find(location + OLESTR("!!!! Unhandled Exception !!!!\n"))) << c.label;
  }
}

// Every allocation that can fail is made to fail in turn: the operation still returns its
// failure, and no reference or block is leaked (the sanitizer build checks the blocks). The long
// description makes the record builders grow onto the heap as well.
TEST_F(QVComExceptionTest, FailedAllocationsLoseTheDescriptionButNeverTheFailure) {
  const OleString longText(6000, OLESTR('L'));
  // Both texts are longer than eight characters, so the path that rewrites the callee's text is
  // taken in each pass.
  for (const OLECHAR* description : {OLESTR("The workspace refused."), longText.c_str()}) {
    ComPtr<IErrorInfo> spCallee = MakeErrorInfo(OLESTR("Host.Workspace"), description);
    const ULONG before = RefCount(spCallee.Get());
    // Repeats the same failing operation from a fresh status, so that runs differ only in which
    // allocation fails.
    auto run = [&] {
      QVComException xhr;
      xhr.SetOperation(kCheckoutFile, 1);
      qv::Protect(xhr, QV_HERE, [&] {
        SetErrorInfo(0, spCallee.Get());
        QV_CHECK(xhr, E_ACCESSDENIED);
      });
      return xhr.Finish();
    };
    // A limit far above what one run needs lets each allocation succeed while they are counted.
    qv::testing::FailAllocationsAfter(1 << 30);
    ASSERT_EQ(E_ACCESSDENIED, run());
    const long allocations = qv::testing::AllocationsCounted();
    qv::testing::StopFailingAllocations();
#if !defined(_WIN32)
    // Our own automation strings and error objects are counted; oleaut32's are not.
    ASSERT_GE(allocations, 10);
#endif
    // Drops the object published by the counting run, so the first failing run starts with an
    // empty slot.
    SetErrorInfo(0, nullptr);

    // With n = 0 the first allocation already fails, and with n equal to the counted number a run
    // gets through. The upper bound is therefore included.
    for (long n = 0; n <= allocations; ++n) {
      qv::testing::FailAllocationsAfter(n);
      const HRESULT hr = run();
      // Allocations work again before the checks and the clean-up, which must not be disturbed by
      // the limit.
      qv::testing::StopFailingAllocations();
      EXPECT_EQ(E_ACCESSDENIED, hr) << n;
      // Empties the slot before counting, because an object still on the thread would keep its
      // references and look like a leak.
      SetErrorInfo(0, nullptr);
      EXPECT_EQ(before, RefCount(spCallee.Get())) << n;
    }
  }
}

TEST_F(QVComExceptionTest, ComErrorWhileAllocationsFailStillReturnsOutOfMemory) {
  QVComException xhr;
  xhr.SetOperation(kGetFile, 1);
  // No allocation can succeed from here on, so the handler has to deal with the out-of-memory
  // error without any memory for strings or error objects.
  qv::testing::FailAllocationsAfter(0);
  qv::Protect(xhr, QV_HERE, [&] {
    QV_CHECK(xhr, S_OK);
    throw ComError(E_OUTOFMEMORY);
  });
  const HRESULT hr = xhr.Finish();
  qv::testing::StopFailingAllocations();
  // Only the status is checked, since a description cannot be relied on when nothing could be
  // allocated for it.
  EXPECT_EQ(E_OUTOFMEMORY, hr);
}

}  // namespace
