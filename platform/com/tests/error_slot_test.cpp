// The per-thread error-information slot: the same suite runs against our POSIX slot and, under
// Wine, against the real oleaut32.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"
#include "platform/com/owners.h"

namespace {

using qv::Bstr;
using qv::ComPtr;

// The setters take a non-const LPOLESTR, hence the casts. The query adds a reference for spInfo
// and spCreate drops its own on return, so the caller receives the only reference this function
// leaves behind.
ComPtr<IErrorInfo> MakeErrorInfo(const OLECHAR* source, const OLECHAR* description) {
  ComPtr<ICreateErrorInfo> spCreate;
  EXPECT_EQ(S_OK, CreateErrorInfo(spCreate.Receive()));
  EXPECT_EQ(S_OK, spCreate->SetSource(const_cast<LPOLESTR>(source)));
  EXPECT_EQ(S_OK, spCreate->SetDescription(const_cast<LPOLESTR>(description)));
  ComPtr<IErrorInfo> spInfo;
  EXPECT_EQ(S_OK, spCreate.As(IID_IErrorInfo, &spInfo));
  return spInfo;
}

// Reference count of an object, read by a matched AddRef and Release.
ULONG RefCount(IUnknown* p) {
  // Release returns the count that remains, which after the matching AddRef is the count from
  // before the call.
  p->AddRef();
  return p->Release();
}

// The slot belongs to the thread and outlives a test, so it is emptied on both sides: an object
// left by earlier code cannot enter a test, nor one from here reach the next.
class ErrorSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

TEST_F(ErrorSlotTest, EmptySlotAnswersFalseWithNull) {
  // The pointer starts as a non-null value that is never dereferenced, so the null check proves
  // that the call wrote to it.
  IErrorInfo* p = reinterpret_cast<IErrorInfo*>(0xdeadbeef);
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &p));
  EXPECT_EQ(nullptr, p);
}

TEST_F(ErrorSlotTest, TakingHandsOverTheReferenceAndEmptiesTheSlot) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("src"), OLESTR("desc"));
  // Counts are compared with this starting value, not with fixed numbers, so the test does not
  // depend on how many references creation leaves.
  ULONG before = RefCount(spInfo.Get());
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  EXPECT_EQ(before + 1, RefCount(spInfo.Get()));

  ComPtr<IErrorInfo> spTaken;
  ASSERT_EQ(S_OK, GetErrorInfo(0, spTaken.Receive()));
  EXPECT_EQ(spInfo.Get(), spTaken.Get());
  // The slot's reference moved to spTaken: the count is unchanged by the take.
  EXPECT_EQ(before + 1, RefCount(spInfo.Get()));

  // A take empties the slot, so a second one must find nothing and still overwrite the pointer.
  IErrorInfo* again = reinterpret_cast<IErrorInfo*>(0xdeadbeef);
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &again));
  EXPECT_EQ(nullptr, again);
}

TEST_F(ErrorSlotTest, SettingReleasesThePreviousObject) {
  ComPtr<IErrorInfo> spFirst = MakeErrorInfo(OLESTR("a"), OLESTR("first"));
  ComPtr<IErrorInfo> spSecond = MakeErrorInfo(OLESTR("b"), OLESTR("second"));
  ULONG firstBefore = RefCount(spFirst.Get());
  ASSERT_EQ(S_OK, SetErrorInfo(0, spFirst.Get()));
  ASSERT_EQ(S_OK, SetErrorInfo(0, spSecond.Get()));
  // Back at its starting count, the first object has lost the slot's reference. Without that
  // release each replaced error object would leak.
  EXPECT_EQ(firstBefore, RefCount(spFirst.Get()));

  ComPtr<IErrorInfo> spTaken;
  ASSERT_EQ(S_OK, GetErrorInfo(0, spTaken.Receive()));
  Bstr bstrDesc;
  ASSERT_EQ(S_OK, spTaken->GetDescription(bstrDesc.Receive()));
  EXPECT_EQ(0, OleStrCmp(OLESTR("second"), bstrDesc.Get()));
}

TEST_F(ErrorSlotTest, SettingNullEmptiesTheSlot) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("a"), OLESTR("b"));
  ULONG before = RefCount(spInfo.Get());
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  ASSERT_EQ(S_OK, SetErrorInfo(0, nullptr));
  // Setting null must drop the reference the slot held, not just forget the pointer.
  EXPECT_EQ(before, RefCount(spInfo.Get()));
  IErrorInfo* p = nullptr;
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &p));
}

TEST_F(ErrorSlotTest, ErrorInfoKeepsSourceAndDescription) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("Main::GetFile"), OLESTR("<QVError />"));
  Bstr bstrSource, bstrDesc;
  ASSERT_EQ(S_OK, spInfo->GetSource(bstrSource.Receive()));
  ASSERT_EQ(S_OK, spInfo->GetDescription(bstrDesc.Receive()));
  EXPECT_EQ(0, OleStrCmp(OLESTR("Main::GetFile"), bstrSource.Get()));
  EXPECT_EQ(0, OleStrCmp(OLESTR("<QVError />"), bstrDesc.Get()));

  ComPtr<ICreateErrorInfo> spCreate;
  // One object answers for both interfaces, so a holder of the reading side can reach the writing
  // side again.
  EXPECT_EQ(S_OK, spInfo.As(IID_ICreateErrorInfo, &spCreate));
  ComPtr<IUnknown> spUnk;
  // Asks for an interface the object does not have. spUnk only receives the answer, and it must
  // stay empty, or its destructor would release a reference that was never given.
  EXPECT_EQ(E_NOINTERFACE, spInfo.As(IID_IDispatch, &spUnk));
  EXPECT_FALSE(spUnk);
}

TEST_F(ErrorSlotTest, EachThreadHasItsOwnSlot) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(OLESTR("main"), OLESTR("thread"));
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
  HRESULT otherThread = E_FAIL;
  // The new thread must see an empty slot while this thread's slot is full. Should it get an
  // object after all, it releases the reference it took. The join comes before the check, so
  // otherThread is read only after it was written.
  std::thread([&otherThread] {
    IErrorInfo* p = nullptr;
    otherThread = GetErrorInfo(0, &p);
    if (p != nullptr) p->Release();
  }).join();
  EXPECT_EQ(S_FALSE, otherThread);
  // The other thread's take must not have emptied this thread's slot.
  ComPtr<IErrorInfo> spTaken;
  EXPECT_EQ(S_OK, GetErrorInfo(0, spTaken.Receive()));
  EXPECT_EQ(spInfo.Get(), spTaken.Get());
}

}  // namespace
