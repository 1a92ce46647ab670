// Helpers shared by the error-handling tests: texts, the thread's error information, reference
// counts and a recording trace sink.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/call_trace.h"

namespace qv::testsupport {

using OleString = std::basic_string<OLECHAR>;

// An HRESULT from its 32 bits as Windows writes them.
constexpr HRESULT Hr(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline OleString Str(const OLECHAR* text) { return text != nullptr ? OleString(text) : OleString(); }
inline OleString Str(const Bstr& text) { return OleString(text.Text(), text.Length()); }

// Reference count of an object, read by a matched AddRef and Release.
inline ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

// A new error-information object of the automation runtime; a null text is left unset.
inline ComPtr<IErrorInfo> MakeErrorInfo(const OLECHAR* source, const OLECHAR* description) {
  ComPtr<ICreateErrorInfo> spCreate;
  EXPECT_EQ(S_OK, CreateErrorInfo(spCreate.Receive()));
  if (source != nullptr) {
    EXPECT_EQ(S_OK, spCreate->SetSource(const_cast<LPOLESTR>(source)));
  }
  if (description != nullptr) {
    EXPECT_EQ(S_OK, spCreate->SetDescription(const_cast<LPOLESTR>(description)));
  }
  ComPtr<IErrorInfo> spInfo;
  EXPECT_EQ(S_OK, spCreate.As(IID_IErrorInfo, &spInfo));
  return spInfo;
}

// Leaves error information on the calling thread, as a failing callee does.
inline void LeaveErrorInfo(const OLECHAR* source, const OLECHAR* description) {
  ComPtr<IErrorInfo> spInfo = MakeErrorInfo(source, description);
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
}

// What the thread's error-information slot held; taking it empties the slot.
struct ThreadError {
  bool present = false;
  OleString source;
  OleString description;
  IErrorInfo* object = nullptr;  // identity only; the reference is released
};

inline ThreadError TakeThreadError() {
  ThreadError result;
  ComPtr<IErrorInfo> spInfo;
  if (GetErrorInfo(0, spInfo.Receive()) != S_OK || !spInfo) return result;
  result.present = true;
  result.object = spInfo.Get();
  Bstr bstrSource;
  Bstr bstrDescription;
  EXPECT_EQ(S_OK, spInfo->GetSource(bstrSource.Receive()));
  EXPECT_EQ(S_OK, spInfo->GetDescription(bstrDescription.Receive()));
  result.source = Str(bstrSource);
  result.description = Str(bstrDescription);
  return result;
}

// The description's records, newest first (split at "\r\n").
inline std::vector<OleString> Records(const OleString& description) {
  std::vector<OleString> records;
  const OleString separator = OLESTR("\r\n");
  size_t start = 0;
  for (;;) {
    size_t at = description.find(separator, start);
    records.push_back(description.substr(start, at - start));
    if (at == OleString::npos) return records;
    start = at + separator.size();
  }
}

// A sink that keeps every piece of trace text, attached for its own lifetime.
class RecordingSink final : public ITraceSink {
 public:
  RecordingSink() { previous_ = CallTrace::Instance().AttachSink(this); }
  ~RecordingSink() { CallTrace::Instance().AttachSink(previous_); }
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;

  void Write(const OLECHAR* text) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.emplace_back(text);
  }

  std::vector<OleString> Pieces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }
  OleString Joined() const {
    OleString all;
    for (const OleString& piece : Pieces()) all += piece;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OleString> pieces_;
  ITraceSink* previous_ = nullptr;
};

// Every test starts and ends with an empty error slot on its thread.
class ErrorSlotFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetErrorInfo(0, nullptr); }
  void TearDown() override { SetErrorInfo(0, nullptr); }
};

}  // namespace qv::testsupport
