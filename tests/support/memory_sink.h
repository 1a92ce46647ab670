// A sequential stream that keeps every byte written to it, for checking what a codec writes.
// Its scope owns it: declare it as qv::StackObject<qv::testing::MemorySink>.
#pragma once

#include <string>

#include "platform/com/com.h"
#include "platform/frame/com_object.h"

namespace qv::testing {

class MemorySink : public ScopedObjectRoot, public ISequentialStream {
 public:
  static const InterfaceMapEntry<MemorySink>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<MemorySink> kMap[] = {
        {&IID_ISequentialStream, &InterfaceOf<MemorySink, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  // Reading is refused: E_NOTIMPL with a count of 0.
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return E_NOTIMPL;
  }
  // Takes every byte: S_OK with the whole count.
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    bytes.append(static_cast<const char*>(pv), cb);
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  std::string bytes;
};

}  // namespace qv::testing
