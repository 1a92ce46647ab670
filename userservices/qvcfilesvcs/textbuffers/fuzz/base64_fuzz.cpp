// Fuzz target for the base64 codec of MessageBuffer.
//
// The input is used twice: as file bytes, which must come back unchanged through encoding, an
// automation string and decoding (also when the text starts after a header of any length); and
// as UTF-16 text, whose decoding must never fail or write more than three bytes per four
// characters, nor more than one block per write. Both group codecs run every input and must
// give the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "wire/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads from and collects into memory; the scope that makes it owns it (qv::StackObject).
class MemoryStream : public qv::ScopedObjectRoot, public ISequentialStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  static const qv::InterfaceMapEntry<MemoryStream>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<MemoryStream> kMap[] = {
        {&IID_ISequentialStream, &qv::InterfaceOf<MemoryStream, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    size_t n = cb < size_ - position_ ? cb : size_ - position_;
    if (n != 0) std::memcpy(pv, data_ + position_, n);
    position_ += n;
    *pcbRead = static_cast<ULONG>(n);
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    Check(cb <= qv::MessageBuffer::kDecodeWriteBytes);
    const auto* p = static_cast<const uint8_t*>(pv);
    written.insert(written.end(), p, p + cb);
    *pcbWritten = cb;
    return S_OK;
  }

  std::vector<uint8_t> written;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

std::vector<OLECHAR> TextOf(const qv::MessageBuffer& buffer) {
  std::vector<OLECHAR> text(buffer.Length() + 1);
  buffer.CopyTo(text.data());
  text.pop_back();
  return text;
}

void RoundTrip(const uint8_t* data, size_t size) {
  qv::MessageBuffer b64Buffer;
  qv::StackObject<MemoryStream> in(data, size);
  Check(b64Buffer.AppendBase64(&in) == S_OK);
  Check(b64Buffer.Length() == (size + 2) / 3 * 4);

  BSTR raw = nullptr;
  Check(b64Buffer.ToAutomationString(&raw) == S_OK);
  qv::Bstr bstrText(raw);
  qv::StackObject<MemoryStream> out(nullptr, 0);
  if (size != 0) {
    qv::MessageBuffer response;
    Check(response.Attach(bstrText.Get(), bstrText.Length()) == S_OK);
    Check(response.DecodeToStream(&out) == S_OK);
  }
  Check(out.written.size() == size);
  Check(size == 0 || std::memcmp(out.written.data(), data, size) == 0);

  // The same text after a header: groups then lie across chunks.
  uint32_t header = size != 0 ? 1 + data[0] % 7 : 3;
  std::vector<OLECHAR> headerText(header, OLESTR('h'));
  qv::MessageBuffer request;
  request.Append(headerText.data(), header);
  qv::StackObject<MemoryStream> again(data, size);
  Check(request.AppendBase64(&again) == S_OK);
  std::vector<OLECHAR> text = TextOf(request);
  Check(text.size() == header + bstrText.Length());
  Check(std::memcmp(text.data() + header, bstrText.Text(),
                    bstrText.Length() * sizeof(OLECHAR)) == 0);
}

std::vector<uint8_t> DecodeArbitraryText(const uint8_t* data, size_t size) {
  size_t cch = size / sizeof(OLECHAR);
  if (cch == 0) return {};
  std::vector<OLECHAR> text(cch);
  std::memcpy(text.data(), data, cch * sizeof(OLECHAR));
  qv::MessageBuffer response;
  Check(response.Attach(text.data(), static_cast<uint32_t>(cch)) == S_OK);
  qv::StackObject<MemoryStream> out(nullptr, 0);
  Check(response.DecodeToStream(&out) == S_OK);
  Check(out.written.size() <= cch / 4 * 3);
  return out.written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qv::wire::GroupCodec;
  using qv::wire::UseGroupCodec;
  UseGroupCodec(GroupCodec::kPortable);
  RoundTrip(data, size);
  std::vector<uint8_t> portable = DecodeArbitraryText(data, size);
  if (qv::wire::VectorCodecAvailable()) {
    UseGroupCodec(GroupCodec::kVector);
    RoundTrip(data, size);
    Check(DecodeArbitraryText(data, size) == portable);
  }
  return 0;
}
