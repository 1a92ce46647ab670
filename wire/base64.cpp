#include "wire/base64.h"

#include <algorithm>

#include "wire/base64_groups.h"
#include "wire/base64_vector.h"

namespace qv::wire {
namespace {

// Groups the codec takes per call: 32 KiB of text, and blocks bounded so that the codec's 32-bit
// counts hold them.
constexpr size_t kBlockGroups = 4096;

}  // namespace

void EncodeBase64(const uint8_t* data, size_t size, OLECHAR* pch) noexcept {
  while (size >= kGroupBytes) {
    const size_t groups = std::min<size_t>(size / kGroupBytes, kBlockGroups);
    EncodeGroups(data, static_cast<uint32_t>(groups),
                 static_cast<uint32_t>(std::min<size_t>(size, kBlockGroups * kGroupBytes + 32)),
                 pch);
    data += groups * kGroupBytes;
    size -= groups * kGroupBytes;
    pch += groups * kGroupChars;
  }
  if (size != 0) EncodeTail(data, static_cast<uint32_t>(size), pch);
}

OLECHAR* Base64Carry::Append(const uint8_t* data, size_t size, OLECHAR* pch) noexcept {
  if (carried_ != 0) {
    while (carried_ < kGroupBytes && size != 0) {
      carry_[carried_++] = *data++;
      --size;
    }
    if (carried_ < kGroupBytes) return pch;
    EncodeBase64(carry_, kGroupBytes, pch);
    pch += kGroupChars;
    carried_ = 0;
  }
  const size_t whole = size / kGroupBytes * kGroupBytes;
  EncodeBase64(data, whole, pch);
  pch += whole / kGroupBytes * kGroupChars;
  for (size_t i = whole; i < size; ++i) carry_[carried_++] = data[i];
  return pch;
}

OLECHAR* Base64Carry::Finish(OLECHAR* pch) noexcept {
  if (carried_ == 0) return pch;
  EncodeBase64(carry_, carried_, pch);
  carried_ = 0;
  return pch + kGroupChars;
}

}  // namespace qv::wire
