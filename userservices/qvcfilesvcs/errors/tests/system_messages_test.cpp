// The system-text seam: messages for the codes the component produces, the bound of the caller's
// buffer, and the default locale.
#include "platform/com/system.h"

#include <gtest/gtest.h>

#include "userservices/qvcfilesvcs/errors/tests/error_test_support.h"

namespace {

using qv::plat::GetSystemMessageText;
using qv::testsupport::OleString;

// Filler for a buffer before a call: a unit that still holds it afterwards was left alone.
constexpr OLECHAR kSentinel = static_cast<OLECHAR>(0xBEEF);

// The codes whose messages descriptions name: the status codes and the Windows errors of local
// file work, as HRESULTs.
const HRESULT kProducedCodes[] = {
#if !defined(_WIN32)
    // Windows has messages for these too, but Wine's message table lacks them.
    E_NOINTERFACE,
    E_POINTER,
    E_UNEXPECTED,
    E_ABORT,
#endif
    E_NOTIMPL,
    E_FAIL,
    E_ACCESSDENIED,
    E_OUTOFMEMORY,
    E_INVALIDARG,
    E_HANDLE,
    HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
    HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
    HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
    HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION),
    HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL),
    HRESULT_FROM_WIN32(ERROR_DISK_FULL),
    HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
    HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
    HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
    HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
    HRESULT_FROM_WIN32(ERROR_WRITE_PROTECT),
    HRESULT_FROM_WIN32(ERROR_DIRECTORY),
    HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY),
    HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
    HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER),
};

// The returned count leaves out the terminator, so strMessage[cch] must be the closing 0 and
// strMessage[cch - 1] the line break.
TEST(SystemMessagesTest, ProducedCodesHaveAMessageEndingInALineBreak) {
  for (HRESULT hr : kProducedCodes) {
    OLECHAR strMessage[512];
    const uint32_t cch = GetSystemMessageText(hr, strMessage, 512);
    // Must be fatal: with a count of 0, cch - 1 would wrap to 4294967295 and index far outside the
    // array.
    ASSERT_GT(cch, 2u) << std::hex << hr;
    EXPECT_EQ(0, strMessage[cch]) << std::hex << hr;
    EXPECT_EQ(OLESTR('\n'), strMessage[cch - 1]) << std::hex << hr;
    EXPECT_NE(OLESTR('\n'), strMessage[0]) << std::hex << hr;
  }
}

// ERROR_ACCESS_DENIED is 5 and E_ACCESSDENIED is 0x80070005, the same error wrapped as an HRESULT,
// so both spellings must yield one text.
TEST(SystemMessagesTest, AWindowsErrorNumberReadsLikeItsHresult) {
  OLECHAR strNumber[512];
  OLECHAR strHresult[512];
  const uint32_t cchNumber = GetSystemMessageText(ERROR_ACCESS_DENIED, strNumber, 512);
  const uint32_t cchHresult = GetSystemMessageText(E_ACCESSDENIED, strHresult, 512);
  // Without this, two failed lookups would compare as equal empty strings.
  ASSERT_NE(0u, cchNumber);
  EXPECT_EQ(OleString(strNumber, cchNumber), OleString(strHresult, cchHresult));
}

TEST(SystemMessagesTest, CodesWithoutMessageAnswerZeroAndWriteNothingPastTheBuffer) {
  OLECHAR strMessage[8];
  for (OLECHAR& c : strMessage) c = kSentinel;
  // The call is told of 4 units while the array has 8, so the upper four act as a guard zone. The
  // lower four are not checked: the call may write there.
  EXPECT_EQ(0u, GetSystemMessageText(qv::testsupport::Hr(0xA0BC1234), strMessage, 4));
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(kSentinel, strMessage[i]) << i;
}

TEST(SystemMessagesTest, AMessageThatDoesNotFitAnswersZeroAndStaysInsideTheBuffer) {
  OLECHAR strFull[512];
  const uint32_t cch = GetSystemMessageText(E_ACCESSDENIED, strFull, 512);
  ASSERT_GT(cch, 2u);

  // Room for the text but not its terminator: refused.
  OLECHAR strTight[512];
  // Units below cch may be changed by the refused call, those from cch on may not. For a text of
  // 20 units, the size passed is 20 and units 20 to 511 must keep the filler.
  for (OLECHAR& c : strTight) c = kSentinel;
  EXPECT_EQ(0u, GetSystemMessageText(E_ACCESSDENIED, strTight, cch));
  for (uint32_t i = cch; i < 512; ++i) ASSERT_EQ(kSentinel, strTight[i]) << i;

  // Exactly enough room.
  for (OLECHAR& c : strTight) c = kSentinel;
  // One more unit than the refused call had, which the terminator takes.
  EXPECT_EQ(cch, GetSystemMessageText(E_ACCESSDENIED, strTight, cch + 1));
  EXPECT_EQ(OleString(strFull, cch), OleString(strTight, cch));
  EXPECT_EQ(0, strTight[cch]);
  for (uint32_t i = cch + 1; i < 512; ++i) ASSERT_EQ(kSentinel, strTight[i]) << i;

  // A null buffer with a nonzero size, then a real buffer with size 0: either alone is enough for
  // an answer of 0.
  EXPECT_EQ(0u, GetSystemMessageText(E_ACCESSDENIED, nullptr, 512));
  EXPECT_EQ(0u, GetSystemMessageText(E_ACCESSDENIED, strTight, 0));
}

TEST(SystemMessagesTest, DefaultLocaleIsAConcreteLocale) {
  const LCID lcid = qv::plat::GetSystemDefaultLocale();
  EXPECT_NE(0u, lcid);
  // This value and the next are placeholders that stand for a setting; the call must return the
  // locale they resolve to.
  EXPECT_NE(LOCALE_SYSTEM_DEFAULT, lcid);
  EXPECT_NE(LOCALE_USER_DEFAULT, lcid);
}

}  // namespace
