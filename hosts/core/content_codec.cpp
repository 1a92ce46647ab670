#include "hosts/core/content_codec.h"

#include <algorithm>
#include <cstring>

#include "platform/com/content_hash.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_groups.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"

namespace qv::sample {
namespace {

using textbuffers_detail::EncodeTail;
using textbuffers_detail::kGroupBytes;
using textbuffers_detail::kGroupChars;

// Groups the codec takes per call: 32 KiB of text, small enough to check again while it is in
// the cache.
constexpr size_t kBlockGroups = 4096;

void EncodeGroups(const uint8_t* in, uint32_t groups, uint32_t available, OLECHAR* out) {
  if (textbuffers_detail::UsingVectorCodec()) {
    textbuffers_detail::EncodeGroupsVector(in, groups, available, out);
  } else {
    textbuffers_detail::EncodeGroupsPortable(in, groups, available, out);
  }
}

uint32_t DecodeGroups(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  return textbuffers_detail::UsingVectorCodec()
             ? textbuffers_detail::DecodeGroupsVector(in, groups, out)
             : textbuffers_detail::DecodeGroupsPortable(in, groups, out);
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

uint32_t ReadLe16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t ReadLe32(const uint8_t* p) { return ReadLe16(p) | (ReadLe16(p + 2) << 16); }

// Subtraction modulo 65536 with end-around borrow.
uint32_t SubtractWithBorrow(uint32_t partial, uint32_t value) {
  const uint32_t borrow = partial < value ? 1 : 0;
  return (partial - value - borrow) & 0xFFFF;
}

// Where a Portable Executable image keeps its own checksum: the offset of the CheckSum field of
// the optional header, or 0 when the bytes are no such image (they are then summed as they are).
size_t ImageChecksumOffset(const uint8_t* data, size_t size) {
  constexpr size_t kNewHeaderPointer = 60;
  constexpr size_t kMagicOffset = 24;
  constexpr size_t kChecksumOffset = 88;
  if (size < kNewHeaderPointer + 4 || data[0] != 'M' || data[1] != 'Z') return 0;
  const uint64_t signature = ReadLe32(data + kNewHeaderPointer);
  if (signature + kChecksumOffset + 4 > size) return 0;
  const uint8_t* pe = data + signature;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  const uint32_t magic = ReadLe16(pe + kMagicOffset);
  if (magic != 0x10B && magic != 0x20B) return 0;
  return static_cast<size_t>(signature + kChecksumOffset);
}

// The 16-bit words summed with end-around carry. The sum is taken as a ones' complement sum: two
// words at a time into a wide accumulator, folded at the end, which gives the same value as
// folding after every word (the representative stays nonzero once any word was).
uint32_t SumWords(const uint8_t* data, size_t size) {
  uint64_t wide = 0;
  size_t i = 0;
  // Rounds of 1 GiB keep the accumulator from overflowing.
  constexpr size_t kRoundBytes = size_t{1} << 30;
  while (size - i >= 4) {
    const size_t end = i + std::min<size_t>((size - i) & ~size_t{3}, kRoundBytes);
    uint64_t round = 0;
    for (; i < end; i += 4) round += ReadLe32(data + i);
    wide += (round & 0xFFFFFFFF) + (round >> 32);
  }
  if (size - i >= 2) {
    wide += ReadLe16(data + i);
    i += 2;
  }
  if (i < size) wide += data[i];
  while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
  return static_cast<uint32_t>(wide);
}

}  // namespace

void AppendBase64(const uint8_t* data, size_t size, HostText* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(Base64Chars(size)));
  EncodeBase64(data, size, out->data() + start);
}

void EncodeBase64(const uint8_t* data, size_t size, OLECHAR* pch) {  // Blocks bounded so the codec's 32-bit counts hold them.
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

bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (cch % 4 != 0) return false;
  if (cch == 0) return true;
  // Only the last group may hold the fill; it is read apart.
  const bool lastFilled = pch[cch - 1] == OLESTR('=');
  const size_t whole = cch / kGroupChars - (lastFilled ? 1 : 0);
  bytes->resize(whole * kGroupBytes + (lastFilled ? kGroupBytes : 0));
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

uint32_t ComputeContentChecksum(const uint8_t* data, size_t size) {
  uint32_t partial = SumWords(data, size);
  if (size_t at = ImageChecksumOffset(data, size); at != 0) {
    const uint32_t stored = ReadLe32(data + at);
    partial = SubtractWithBorrow(partial, stored & 0xFFFF);
    partial = SubtractWithBorrow(partial, stored >> 16);
  }
  return partial + static_cast<uint32_t>(size);
}

HostText ComputeContentSha256(const uint8_t* data, size_t size) {
  plat::Sha256 hash;
  uint8_t digest[plat::kSha256Bytes];
  if (!hash.Update(data, size) || !hash.Final(digest)) {
    Refuse(E_FAIL, OLESTR("The SHA-256 of the contents cannot be computed: the platform's "
                          "cryptography failed."));
  }
  OLECHAR hex[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(digest, hex);
  return HostText(hex);
}

}  // namespace qv::sample
