#include "hosts/core/content_base64.h"

#include <algorithm>
#include <cstring>

#include "platform/com/large_blocks.h"
#include "wire/base64.h"
#include "wire/base64_groups.h"
#include "wire/base64_vector.h"

namespace qv::hostcore {
namespace {

using wire::kGroupBytes;
using wire::kGroupChars;

// Groups the codec takes per call: 32 KiB of text, small enough to check again while it is in
// the cache.
constexpr size_t kBlockGroups = 4096;

using wire::DecodeGroups;
using wire::EncodeGroups;

// Makes *bytes (empty) `size` bytes long. A whole file's worth is put on large pages where the
// system offers them before it is first written: its fresh-page faults, one per 4 KiB, were a
// fifth of the time an add of a large file took.
void SizeForContents(std::vector<uint8_t>* bytes, size_t size) {
  if (size >= plat::kLargeBlockBytes) {
    bytes->reserve(size);
    // One byte makes data() the block's start; the rest is untouched until advised.
    bytes->resize(1);
    plat::AdviseLargeBlock(bytes->data(), bytes->capacity());
  }
  bytes->resize(size);
}

bool Cleared(std::vector<uint8_t>* bytes) {
  bytes->clear();
  return false;
}

// The 6-bit value of an alphabet character; -1 for every other character, "=" included.
int Base64Value(OLECHAR c) {
  if (c >= OLESTR('A') && c <= OLESTR('Z')) return c - OLESTR('A');
  if (c >= OLESTR('a') && c <= OLESTR('z')) return c - OLESTR('a') + 26;
  if (c >= OLESTR('0') && c <= OLESTR('9')) return c - OLESTR('0') + 52;
  if (c == OLESTR('+')) return 62;
  if (c == OLESTR('/')) return 63;
  return -1;
}

}  // namespace

void AppendBase64(const uint8_t* data, size_t size, HostText* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(wire::Base64Chars(size)));
  wire::EncodeBase64(data, size, out->data() + start);
}

bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (cch % 4 != 0) return false;
  if (cch == 0) return true;
  // Only the last group may hold the fill; it is read apart.
  const bool lastFilled = pch[cch - 1] == OLESTR('=');
  const size_t whole = cch / kGroupChars - (lastFilled ? 1 : 0);
  SizeForContents(bytes, whole * kGroupBytes + (lastFilled ? kGroupBytes : 0));
  // The codec is lenient; a text is strict exactly when every group decodes to three bytes and
  // the bytes encode back to the same characters, since the encoder writes only the alphabet.
  OLECHAR again[kBlockGroups * kGroupChars];
  for (size_t g = 0; g < whole;) {
    const auto groups = static_cast<uint32_t>(std::min<size_t>(whole - g, kBlockGroups));
    const OLECHAR* in = pch + g * kGroupChars;
    uint8_t* out = bytes->data() + g * kGroupBytes;
    if (DecodeGroups(in, groups, out) != groups * kGroupBytes) return Cleared(bytes);
    EncodeGroups(out, groups, groups * kGroupBytes, again);
    if (std::memcmp(again, in, sizeof(OLECHAR) * groups * kGroupChars) != 0) {
      return Cleared(bytes);
    }
    g += groups;
  }
  if (!lastFilled) return true;
  const OLECHAR* last = pch + cch - kGroupChars;
  const size_t fill = last[2] == OLESTR('=') ? 2 : 1;
  int v[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < 4 - fill; ++k) {
    v[k] = Base64Value(last[k]);
    if (v[k] < 0) return Cleared(bytes);
  }
  const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
  // Bits that the fill leaves over must be zero, or two texts would give the same bytes.
  if ((fill == 1 && (group & 0xFF) != 0) || (fill == 2 && (group & 0xFFFF) != 0)) {
    return Cleared(bytes);
  }
  uint8_t* out = bytes->data() + whole * kGroupBytes;
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  bytes->resize(whole * kGroupBytes + 3 - fill);
  return true;
}

}  // namespace qv::hostcore
