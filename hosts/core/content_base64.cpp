#include "hosts/core/content_base64.h"

#include <algorithm>
#include <cstring>

#include "platform/com/large_blocks.h"
#include "wire/base64.h"
#include "wire/base64_groups.h"
#include "wire/base64_vector.h"
#include "wire/checksum.h"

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

namespace {

// Decodes whole groups without fill; false when any is not strict. The codec is lenient; a text
// is strict exactly when every group decodes to three bytes and the bytes encode back to the
// same characters, since the encoder writes only the alphabet.
bool DecodeWholeGroups(const OLECHAR* pch, size_t count, uint8_t* out) {
  OLECHAR again[kBlockGroups * kGroupChars];
  for (size_t g = 0; g < count;) {
    const auto groups = static_cast<uint32_t>(std::min<size_t>(count - g, kBlockGroups));
    const OLECHAR* in = pch + g * kGroupChars;
    uint8_t* to = out + g * kGroupBytes;
    if (DecodeGroups(in, groups, to) != groups * kGroupBytes) return false;
    EncodeGroups(to, groups, groups * kGroupBytes, again);
    if (std::memcmp(again, in, sizeof(OLECHAR) * groups * kGroupChars) != 0) return false;
    g += groups;
  }
  return true;
}

// Decodes the last group of a text, which ends in one or two "="; *size gets 2 or 1 bytes.
bool DecodeFilledGroup(const OLECHAR* last, uint8_t out[2], size_t* size) {
  const size_t fill = last[2] == OLESTR('=') ? 2 : 1;
  int v[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < 4 - fill; ++k) {
    v[k] = Base64Value(last[k]);
    if (v[k] < 0) return false;
  }
  const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
  // Bits that the fill leaves over must be zero, or two texts would give the same bytes.
  if ((fill == 1 && (group & 0xFF) != 0) || (fill == 2 && (group & 0xFFFF) != 0)) return false;
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  *size = 3 - fill;
  return true;
}

}  // namespace

bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (cch % 4 != 0) return false;
  if (cch == 0) return true;
  // Only the last group may hold the fill; it is read apart.
  const bool lastFilled = pch[cch - 1] == OLESTR('=');
  const size_t whole = cch / kGroupChars - (lastFilled ? 1 : 0);
  SizeForContents(bytes, whole * kGroupBytes + (lastFilled ? kGroupBytes : 0));
  if (!DecodeWholeGroups(pch, whole, bytes->data())) return Cleared(bytes);
  if (!lastFilled) return true;
  size_t tail = 0;
  if (!DecodeFilledGroup(pch + cch - kGroupChars, bytes->data() + whole * kGroupBytes, &tail)) {
    return Cleared(bytes);
  }
  bytes->resize(whole * kGroupBytes + tail);
  return true;
}

bool ChecksumOfBase64(const OLECHAR* pch, size_t cch, uint32_t* checksum) {
  wire::FileChecksum sum;
  if (cch % 4 != 0) return false;
  const bool lastFilled = cch > 0 && pch[cch - 1] == OLESTR('=');
  const size_t whole = cch / kGroupChars - (lastFilled ? 1 : 0);
  uint8_t block[kBlockGroups * kGroupBytes];
  for (size_t g = 0; g < whole;) {
    const auto groups = static_cast<uint32_t>(std::min<size_t>(whole - g, kBlockGroups));
    if (DecodeGroups(pch + g * kGroupChars, groups, block) != groups * kGroupBytes) return false;
    sum.Update(block, groups * kGroupBytes);
    g += groups;
  }
  if (lastFilled) {
    size_t tail = 0;
    if (!DecodeFilledGroup(pch + cch - kGroupChars, block, &tail)) return false;
    sum.Update(block, tail);
  }
  *checksum = sum.Value();
  return true;
}

Base64Decoder::Base64Decoder(const OLECHAR* pch, size_t cch) noexcept : pch_(pch), cch_(cch) {
  if (cch % 4 != 0 || cch == 0) return;
  lastFilled_ = pch[cch - 1] == OLESTR('=');
  whole_ = cch / kGroupChars - (lastFilled_ ? 1 : 0);
  size_ = uint64_t{whole_} * kGroupBytes;
  // A strict last group gives one byte for "==" and two for "=".
  if (lastFilled_) size_ += pch[cch - 2] == OLESTR('=') ? 1 : 2;
}

bool Base64Decoder::Next(uint8_t* out, size_t capacity, size_t* got) noexcept {
  *got = 0;
  if (failed_) return false;
  size_t room = static_cast<size_t>(std::min<uint64_t>(capacity, Left()));
  auto take = [&](const uint8_t* from, size_t count) {
    std::memcpy(out + *got, from, count);
    *got += count;
    room -= count;
  };
  if (carried_ > 0) {
    const size_t count = std::min(room, carried_);
    take(carry_ + carryAt_, count);
    carryAt_ += count;
    carried_ -= count;
  }
  const size_t groups = std::min(room / kGroupBytes, whole_ - group_);
  if (groups > 0) {
    if (!DecodeWholeGroups(pch_ + group_ * kGroupChars, groups, out + *got)) {
      failed_ = true;
      return false;
    }
    group_ += groups;
    *got += groups * kGroupBytes;
    room -= groups * kGroupBytes;
  }
  // A group that does not fit whole is decoded apart; what is left of it waits for the next call.
  if (room > 0) {
    size_t count = kGroupBytes;
    if (group_ < whole_) {
      if (!DecodeWholeGroups(pch_ + group_ * kGroupChars, 1, carry_)) failed_ = true;
    } else if (!DecodeFilledGroup(pch_ + cch_ - kGroupChars, carry_, &count)) {
      failed_ = true;
    }
    if (failed_) return false;
    ++group_;
    carryAt_ = 0;
    carried_ = count;
    const size_t now = std::min(room, carried_);
    take(carry_, now);
    carryAt_ = now;
    carried_ -= now;
  }
  done_ += *got;
  return true;
}

}  // namespace qv::hostcore
