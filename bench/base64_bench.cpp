// Throughput of the base64 codec of MessageBuffer against memcpy of the same bytes.
//
// encode: AppendBase64 of the file bytes from an in-memory stream, then ToAutomationString.
// decode: DecodeToStream of that text, attached, into an in-memory stream.
// Every figure counts file bytes (not characters) per second, 1 MB = 10^6 bytes, and is the best
// of several runs; memcpy is measured in the same run over buffers that were touched before.
//
// Both group codecs are measured: the portable one and, where the processor has it, the vector
// one (the buffers' default there).
//
// Usage: base64_bench [MiB]   (default 64)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "wire/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

constexpr int kRuns = 7;

// Reads from and writes to caller memory. Its scope owns it: declare it as
// qv::StackObject<MemoryStream>.
class MemoryStream : public qv::ScopedObjectRoot, public ISequentialStream {
 public:
  MemoryStream(uint8_t* data, size_t size) : data_(data), size_(size) {}
  void Rewind() { position_ = 0; }
  size_t Position() const { return position_; }

  static const qv::InterfaceMapEntry<MemoryStream>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<MemoryStream> kMap[] = {
        {&IID_ISequentialStream, &qv::InterfaceOf<MemoryStream, ISequentialStream>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    size_t n = std::min<size_t>(cb, size_ - position_);
    std::memcpy(pv, data_ + position_, n);
    position_ += n;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
    return n < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    size_t n = std::min<size_t>(cb, size_ - position_);
    std::memcpy(data_ + position_, pv, n);
    position_ += n;
    if (pcbWritten != nullptr) *pcbWritten = static_cast<ULONG>(n);
    return n < cb ? E_FAIL : S_OK;
  }

 private:
  uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

using Clock = std::chrono::steady_clock;

template <typename F>
double Seconds(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  double first = 0;
  double best = 1e300;
  double median = 0;
};

template <typename F>
Timing Measure(F&& f) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(Seconds(f));
  Timing t;
  t.first = runs.front();
  std::sort(runs.begin(), runs.end());
  t.best = runs.front();
  t.median = runs[runs.size() / 2];
  return t;
}

void Report(const char* name, const Timing& t, const Timing& copy, size_t bytes) {
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf(
      "%-7s best %8.1f MB/s  median %8.1f MB/s  first run %8.1f MB/s  ratio to memcpy %.3f\n",
      name, mb / t.best, mb / t.median, mb / t.first, copy.best / t.best);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  size_t bytes = mib << 20;

  // Keep freed memory in the process, so that runs after the first reuse pages instead of
  // faulting in fresh ones; the first run shows the cost with fresh pages.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  std::vector<uint8_t> input(bytes);
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    uint64_t v = random();
    std::memcpy(&input[i], &v, 8);
  }
  std::vector<uint8_t> output(bytes, 0xAB);  // touched

  Timing copy = Measure([&] { std::memcpy(output.data(), input.data(), bytes); });
  std::printf("%zu MiB, best of %d runs\n", mib, kRuns);
  std::printf("memcpy  best %8.1f MB/s\n", static_cast<double>(bytes) / 1e6 / copy.best);

  using qv::wire::GroupCodec;
  for (GroupCodec codec : {GroupCodec::kPortable, GroupCodec::kVector}) {
    if (codec == GroupCodec::kVector && !qv::wire::VectorCodecAvailable()) continue;
    qv::wire::UseGroupCodec(codec);
    std::printf("%s codec\n", codec == GroupCodec::kVector ? "vector" : "portable");

    qv::Bstr bstrText;
    Timing encode = Measure([&] {
      qv::StackObject<MemoryStream> in(input.data(), bytes);
      qv::MessageBuffer b64Buffer;
      HRESULT hr = b64Buffer.AppendBase64(&in);
      BSTR raw = nullptr;
      if (FAILED(hr) || FAILED(b64Buffer.ToAutomationString(&raw))) std::abort();
      bstrText.Reset(raw);
    });

    qv::MessageBuffer response;
    if (FAILED(response.Attach(bstrText.Get(), bstrText.Length()))) std::abort();
    qv::StackObject<MemoryStream> out(output.data(), bytes);
    Timing decode = Measure([&] {
      out.Rewind();
      if (FAILED(response.DecodeToStream(&out))) std::abort();
    });
    if (out.Position() != bytes || std::memcmp(output.data(), input.data(), bytes) != 0) {
      std::fprintf(stderr, "round trip differs\n");
      return 1;
    }
    Report("encode", encode, copy, bytes);
    Report("decode", decode, copy, bytes);
  }
  return 0;
}
