// The 16-bit file checksum: images built byte by byte whose checksums were worked out by hand,
// the word-by-word definition, the stored CheckSum taken back out, and pieces of any size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "wire/checksum.h"

namespace qv::wire {
namespace {

// A minimal image: "MZ", the offset of the "PE\0\0" signature at 60, an optional-header magic 24
// bytes after the signature and its CheckSum field 88 bytes after it; every other byte noise.
std::vector<uint8_t> MakeImageAt(uint32_t pe, size_t size, uint16_t magic,
                                 uint32_t storedChecksum) {
  std::vector<uint8_t> image(size, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  image[0] = 'M';
  image[1] = 'Z';
  std::memcpy(&image[60], &pe, 4);
  std::memcpy(&image[pe], "PE\0\0", 4);
  image[pe + 24] = static_cast<uint8_t>(magic);
  image[pe + 25] = static_cast<uint8_t>(magic >> 8);
  for (int k = 0; k < 4; ++k) image[pe + 88 + k] = static_cast<uint8_t>(storedChecksum >> (8 * k));
  return image;
}

std::vector<uint8_t> MakeImage(uint16_t magic, uint32_t storedChecksum) {
  return MakeImageAt(128, 512, magic, storedChecksum);
}

// Images of zeros but for their headers, each byte placed by hand. The expected checksums were
// worked out on paper from the words that are not zero (little-endian, so "MZ" is 0x5A4D), with
// end-around carry and borrow:
//
//   PE32, 160 bytes, CheckSum 0x12345678: 0x5A4D (MZ) + 0x0040 (offset at 60) + 0x4550 (PE) +
//     0x010B (magic) = 0xA0E8; the CheckSum's words 0x5678 and 0x1234 are summed and taken back
//     out, leaving 0xA0E8; plus 160 = 0xA188.
//   PE32+, 157 bytes (odd), CheckSum 0xFFFF0001, last byte 0x7F: 0x5A4D + 0x0040 + 0x4550 +
//     0x020B + 0x007F (a word with a zero high byte) = 0xA267; 0x0001 and 0xFFFF summed and
//     taken back out leave 0xA267; plus 157 = 0xA304.
//   The same cut to 155 bytes, so the CheckSum field runs past the end: plain bytes, its 0x0001
//     and the lone 0xFF counted: 0xA1E8 + 0x0001 + 0x00FF = 0xA2E8; plus 155 = 0xA383.
//   The PE32 image with magic 0x010C: no image, the CheckSum's words stay: 0x5A4D + 0x0040 +
//     0x4550 + 0x010C + 0x5678 + 0x1234 = 0x10995, folded 0x0996; plus 160 = 0x0A36.
//   The PE32 image with its signature offset 0xA0, past the end: plain bytes: 0x5A4D + 0x00A0 +
//     0x4550 + 0x010B + 0x5678 + 0x1234 = 0x109F4, folded 0x09F5; plus 160 = 0x0A95.
//   100 bytes whose image header starts at 8, inside the DOS header (magic at 0x20, CheckSum
//     0xDEADBEEF at 0x60): 0x5A4D + 0x4550 + 0x010B + 0x0008 = 0xA0B0; plus 100 = 0xA114.
struct HandImage {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t checksum;
};

std::vector<uint8_t> ZeroImage(size_t size, uint8_t ntOffset, uint16_t magic, uint32_t stored) {
  std::vector<uint8_t> bytes(size, 0);
  bytes[0x00] = 0x4D;  // M
  bytes[0x01] = 0x5A;  // Z
  bytes[0x3C] = ntOffset;
  bytes[0x40] = 0x50;  // P
  bytes[0x41] = 0x45;  // E
  bytes[0x58] = static_cast<uint8_t>(magic);
  bytes[0x59] = static_cast<uint8_t>(magic >> 8);
  for (size_t k = 0; k < 4 && 0x98 + k < size; ++k) {
    bytes[0x98 + k] = static_cast<uint8_t>(stored >> (8 * k));
  }
  return bytes;
}

std::vector<HandImage> HandImages() {
  std::vector<uint8_t> odd = ZeroImage(157, 0x40, 0x20B, 0xFFFF0001);
  odd[0x9C] = 0x7F;
  std::vector<uint8_t> early(100, 0);
  early[0x00] = 0x4D;
  early[0x01] = 0x5A;
  early[0x08] = 0x50;
  early[0x09] = 0x45;
  early[0x20] = 0x0B;
  early[0x21] = 0x01;
  early[0x3C] = 0x08;
  early[0x60] = 0xEF;
  early[0x61] = 0xBE;
  early[0x62] = 0xAD;
  early[0x63] = 0xDE;
  return {
      {"PE32", ZeroImage(160, 0x40, 0x10B, 0x12345678), 0xA188},
      {"PE32+ of odd length", odd, 0xA304},
      {"CheckSum field cut by the end", ZeroImage(155, 0x40, 0x20B, 0xFFFF0001), 0xA383},
      {"magic 0x010C", ZeroImage(160, 0x40, 0x10C, 0x12345678), 0x0A36},
      {"header past the end", ZeroImage(160, 0xA0, 0x10B, 0x12345678), 0x0A95},
      {"header inside the DOS header", early, 0xA114},
  };
}

TEST(ChecksumTest, HandWorkedImagesWholeAndInEveryCut) {
  for (const HandImage& image : HandImages()) {
    const std::vector<uint8_t>& bytes = image.bytes;
    EXPECT_EQ(image.checksum, ComputeChecksum(bytes.data(), bytes.size())) << image.name;
    // Two pieces cut at every place, and one byte at a time.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      FileChecksum sum;
      sum.Update(bytes.data(), cut);
      sum.Update(bytes.data() + cut, bytes.size() - cut);
      EXPECT_EQ(image.checksum, sum.Value()) << image.name << " cut at " << cut;
    }
    FileChecksum bytewise;
    for (uint8_t b : bytes) bytewise.Update(&b, 1);
    EXPECT_EQ(image.checksum, bytewise.Value()) << image.name << " byte by byte";
    EXPECT_EQ(bytes.size(), bytewise.Size()) << image.name;
  }
}

struct ChecksumCase {
  std::vector<uint8_t> bytes;
  uint32_t checksum;
};

TEST(ChecksumTest, SumsLittleEndianWordsAndAddsTheLength) {
  const ChecksumCase kCases[] = {
      {{0x61, 0x62, 0x63}, 25287},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 65539},
      {{0x01}, 2},
      {{0x00, 0x01}, 258},
      {{}, 0},
      // 'M' 'Z' without a Portable Executable header behind it: plain bytes.
      {{'M', 'Z', 0x00, 0x00}, 0x5A4D + 4},
  };
  for (const ChecksumCase& c : kCases) {
    EXPECT_EQ(c.checksum, ComputeChecksum(c.bytes.data(), c.bytes.size()))
        << c.bytes.size() << " bytes";
  }
}

// The checksum word by word, folding the carry after every word: the definition the fast sum
// must match, over lengths that end on every byte of a word pair and sums that carry often.
uint32_t ChecksumWordByWord(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    sum += bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(bytes.size());
}

TEST(ChecksumTest, MatchesTheWordByWordSum) {
  uint32_t seed = 7;
  for (const uint8_t fill : {0x00, 0xFF, 0x80}) {
    for (size_t size : {0, 1, 2, 3, 4, 5, 7, 8, 9, 1000, 1001, 65536 * 3 + 3}) {
      std::vector<uint8_t> bytes(size, fill);
      if (fill == 0x80) {
        for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
      }
      EXPECT_EQ(ChecksumWordByWord(bytes), ComputeChecksum(bytes.data(), bytes.size()))
          << "fill " << int{fill} << " size " << size;
    }
  }
  // Words that sum to a multiple of 0xFFFF: the folded sum is 0xFFFF, never 0.
  const std::vector<uint8_t> wraps = {0xFF, 0xFF, 0x01, 0x00, 0xFE, 0xFF};
  EXPECT_EQ(ChecksumWordByWord(wraps), ComputeChecksum(wraps.data(), wraps.size()));
  EXPECT_EQ(0xFFFFu + 6u, ComputeChecksum(wraps.data(), wraps.size()));
}

TEST(ChecksumTest, AnImageChecksumIsTakenBackOut) {
  for (uint16_t magic : {uint16_t{0x10B}, uint16_t{0x20B}}) {
    const std::vector<uint8_t> zeroed = MakeImage(magic, 0);
    const uint32_t expected = ComputeChecksum(zeroed.data(), zeroed.size());
    // Whatever the image claims, its checksum is computed as if the field were zero; this is
    // what makes the value a linker stores in the field equal to the one computed.
    for (uint32_t stored : {expected, 0xFFFFFFFFu, 0x00010001u, 0x12345678u}) {
      const std::vector<uint8_t> image = MakeImage(magic, stored);
      EXPECT_EQ(expected, ComputeChecksum(image.data(), image.size())) << stored;
    }
  }
}

TEST(ChecksumTest, ImagesWithAnotherMagicOrABadOffsetArePlainBytes) {
  std::vector<uint8_t> other = MakeImage(0x107, 0x12345678);
  std::vector<uint8_t> otherZeroed = MakeImage(0x107, 0);
  EXPECT_NE(ComputeChecksum(other.data(), other.size()),
            ComputeChecksum(otherZeroed.data(), otherZeroed.size()));

  std::vector<uint8_t> outside = MakeImage(0x10B, 0x12345678);
  const uint32_t beyond = 0xFFFFFFF0;  // far past the end; must not be read
  std::memcpy(&outside[60], &beyond, 4);
  uint32_t sum = 0;
  for (size_t i = 0; i < outside.size(); i += 2) {
    sum += outside[i] | (outside[i + 1] << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  EXPECT_EQ(((sum + (sum >> 16)) & 0xFFFF) + outside.size(),
            ComputeChecksum(outside.data(), outside.size()));
}


// Large inputs in pieces of uneven sizes give the one-pass value: the word parity carried over a
// piece boundary, the 64-bit lanes and their carries.
TEST(ChecksumTest, UnevenPiecesOfALargeInputGiveTheOnePassValue) {
  std::vector<uint8_t> bytes((size_t{3} << 20) + 12345);
  uint32_t seed = 3;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const uint32_t whole = ChecksumWordByWord(bytes);
  ASSERT_EQ(whole, ComputeChecksum(bytes.data(), bytes.size()));
  for (size_t piece : {size_t{1} << 18, size_t{65537}, size_t{7}, size_t{4093}}) {
    FileChecksum sum;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      sum.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    EXPECT_EQ(whole, sum.Value()) << piece;
  }
  std::vector<uint8_t> ones(size_t{1} << 20, 0xFF);
  EXPECT_EQ(ChecksumWordByWord(ones), ComputeChecksum(ones.data(), ones.size()));
}

}  // namespace
}  // namespace qv::wire
