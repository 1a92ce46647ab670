// In-memory ISequentialStream fakes for the codec tests: counted references, counted calls and
// failures on demand.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/frame/com_object.h"
#include "tests/support/fake_object.h"

namespace qv::textbuffers_test {

// Counts live fakes, so a test can prove it ends with no reference alive.
struct AliveCounter {
  int alive = 0;
};

// The family's one interface map. Created with qv::testing::NewFake.
class FakeStream : public ScopedObjectRoot, public ISequentialStream {
 public:
  explicit FakeStream(AliveCounter* counter) : counter_(counter) { ++counter_->alive; }

  static const InterfaceMapEntry<FakeStream>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<FakeStream> kMap[] = {
        {&IID_ISequentialStream, &InterfaceOf<FakeStream, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

  ULONG refs() const { return InternalRefCount(); }

 protected:
  virtual ~FakeStream() { --counter_->alive; }

 private:
  AliveCounter* counter_;
};

// Gives its bytes in reads of at most the size asked for. A read whose number is failAtRead
// (counted from 1) fails with failure; with overclaimAtRead, that read claims one byte more than
// it was asked for.
class ReadStream : public FakeStream {
 public:
  ReadStream(AliveCounter* counter, std::vector<uint8_t> bytes)
      : FakeStream(counter), bytes_(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    ++reads;
    if (reads == failAtRead) return failure;
    size_t n = std::min<size_t>(cb, bytes_.size() - position_);
    if (n != 0) std::memcpy(pv, bytes_.data() + position_, n);
    position_ += n;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(reads == overclaimAtRead ? cb + 1 : n);
    return n < cb ? S_FALSE : S_OK;
  }

  int reads = 0;
  int failAtRead = 0;
  int overclaimAtRead = 0;
  HRESULT failure = E_FAIL;

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

// Collects what is written. The write whose number is failAtWrite (counted from 1) fails with
// failure; with shortAtWrite, that write takes one byte less than it was given.
class WriteStream : public FakeStream {
 public:
  explicit WriteStream(AliveCounter* counter) : FakeStream(counter) {}

  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    ++writes;
    largestWrite = std::max(largestWrite, cb);
    if (writes == failAtWrite) return failure;
    ULONG n = writes == shortAtWrite && cb != 0 ? cb - 1 : cb;
    const auto* p = static_cast<const uint8_t*>(pv);
    bytes.insert(bytes.end(), p, p + n);
    if (pcbWritten != nullptr) *pcbWritten = n;
    return S_OK;
  }

  std::vector<uint8_t> bytes;
  int writes = 0;
  ULONG largestWrite = 0;
  int failAtWrite = 0;
  int shortAtWrite = 0;
  HRESULT failure = E_FAIL;
};

}  // namespace qv::textbuffers_test
