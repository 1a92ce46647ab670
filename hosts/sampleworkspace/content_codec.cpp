/*
 * Turns bytes into base64 text and back, and computes a checksum and a SHA-256 text for file
 * contents. The encoder appends to its output, while the decoder replaces its output and leaves it
 * empty on failure. The checksum recognises Portable Executable images and takes out the checksum
 * they store in themselves.
 */
#include "hosts/sampleworkspace/content_codec.h"

#include "platform/com/content_hash.h"

namespace qv::sample {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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
  // For 1 and 2 this gives 1 - 2 - 1, masked to 0xFFFE, which is minus one in ones' complement,
  // the arithmetic of the folded sum.
  const uint32_t borrow = partial < value ? 1 : 0;
  return (partial - value - borrow) & 0xFFFF;
}

// Where a Portable Executable image keeps its own checksum: the offset of the CheckSum field of
// the optional header, or 0 when the bytes are no such image (they are then summed as they are).
size_t ImageChecksumOffset(const uint8_t* data, size_t size) {
  // Byte 60 holds the offset of the PE signature. Counted from there, 4 signature bytes and the
  // 20-byte file header lead to the optional header at 24, and CheckSum lies 64 bytes into that,
  // at 88, in both the 32-bit and the 64-bit layout.
  constexpr size_t kNewHeaderPointer = 60;
  constexpr size_t kMagicOffset = 24;
  constexpr size_t kChecksumOffset = 88;
  if (size < kNewHeaderPointer + 4 || data[0] != 'M' || data[1] != 'Z') return 0;
  // Held in 64 bits so that a stored offset near 4 GiB cannot wrap in the bound check below, which
  // also covers the later reads through `pe`.
  const uint64_t signature = ReadLe32(data + kNewHeaderPointer);
  if (signature + kChecksumOffset + 4 > size) return 0;
  const uint8_t* pe = data + signature;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
  const uint32_t magic = ReadLe16(pe + kMagicOffset);
  if (magic != 0x10B && magic != 0x20B) return 0;
  return static_cast<size_t>(signature + kChecksumOffset);
}

}  // namespace

void AppendBase64(const uint8_t* data, size_t size, HostText* out) {
  out->reserve(out->size() + (size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *out += static_cast<OLECHAR>(kAlphabet[group >> 18]);
    *out += static_cast<OLECHAR>(kAlphabet[(group >> 12) & 63]);
    *out += static_cast<OLECHAR>(kAlphabet[(group >> 6) & 63]);
    *out += static_cast<OLECHAR>(kAlphabet[group & 63]);
  }
  if (i == size) return;
  const bool two = size - i == 2;
  // With one byte left, 0x61, the group is 0x610000, its first two sextets are 24 and 16, and the
  // text is YQ==.
  const uint32_t group = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
  *out += static_cast<OLECHAR>(kAlphabet[group >> 18]);
  *out += static_cast<OLECHAR>(kAlphabet[(group >> 12) & 63]);
  *out += two ? static_cast<OLECHAR>(kAlphabet[(group >> 6) & 63]) : OLESTR('=');
  *out += OLESTR('=');
}

bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (cch % 4 != 0) return false;
  bytes->reserve(cch / 4 * 3);
  for (size_t i = 0; i < cch; i += 4) {
    const bool last = i + 4 == cch;
    size_t fill = 0;
    // Only the last group may end in "="; anywhere else it reaches Base64Value, which gives -1,
    // and the text is refused.
    if (last && pch[i + 3] == OLESTR('=')) fill = pch[i + 2] == OLESTR('=') ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (size_t k = 0; k < 4 - fill; ++k) {
      v[k] = Base64Value(pch[i + k]);
      if (v[k] < 0) {
        bytes->clear();
        return false;
      }
    }
    // YQ== gives 0x610000 and passes as the byte 0x61; YR== gives 0x611000, whose low 16 bits are
    // not zero, and is refused.
    const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits that the fill leaves over must be zero, or two texts would give the same bytes.
    if ((fill == 1 && (group & 0xFF) != 0) || (fill == 2 && (group & 0xFFFF) != 0)) {
      bytes->clear();
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(group >> 16));
    if (fill < 2) bytes->push_back(static_cast<uint8_t>(group >> 8));
    if (fill < 1) bytes->push_back(static_cast<uint8_t>(group));
  }
  return true;
}

uint32_t ComputeContentChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 2 <= size; i += 2) {
    sum += ReadLe16(data + i);
    // Adding the carry back at each step keeps the sum within 16 bits however long the data is:
    // 0xFFFF + 0x0002 is 0x10001, folded to 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < size) {
    sum += data[i];
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  uint32_t partial = (sum + (sum >> 16)) & 0xFFFF;
  // The loop has summed the image's stored checksum with the rest, so its two halves are
  // subtracted again. Zero can mean no image because a real offset is at least 88.
  if (size_t at = ImageChecksumOffset(data, size); at != 0) {
    const uint32_t stored = ReadLe32(data + at);
    partial = SubtractWithBorrow(partial, stored & 0xFFFF);
    partial = SubtractWithBorrow(partial, stored >> 16);
  }
  // Bytes 01 02 03 sum to 0x0201 + 0x03 = 0x0204, and the size 3 makes it 0x0207.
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
