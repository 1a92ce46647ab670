// Base64 as the workspace texts carry it, decoded strictly; contents in pieces; the hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hosts/core/content_base64.h"
#include "hosts/core/content_sha256.h"
#include "hosts/core/intact_contents.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "wire/base64.h"
#include "wire/base64_vector.h"
#include "wire/checksum.h"

namespace qv::hostcore {
namespace {

using sample::testing::Narrow;

struct Base64Case {
  const char* plain;
  const OLECHAR* encoded;
};

const Base64Case kBase64Cases[] = {
    {"", OLESTR("")},
    {"f", OLESTR("Zg==")},
    {"fo", OLESTR("Zm8=")},
    {"foo", OLESTR("Zm9v")},
    {"foob", OLESTR("Zm9vYg==")},
    {"fooba", OLESTR("Zm9vYmE=")},
    {"foobar", OLESTR("Zm9vYmFy")},
    {"\xff\xfe\xfd", OLESTR("//79")},
    {"\xfb\xef\xbe", OLESTR("++++")},
};

TEST(Base64Test, EncodesAndDecodesTheStandardForm) {
  for (const Base64Case& c : kBase64Cases) {
    const std::vector<uint8_t> bytes = sample::testing::Bytes(c.plain);
    HostText encoded = OLESTR("prefix:");
    AppendBase64(bytes.data(), bytes.size(), &encoded);
    EXPECT_EQ(HostText(OLESTR("prefix:")) + c.encoded, encoded) << c.plain;

    std::vector<uint8_t> decoded = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_TRUE(DecodeBase64Strict(c.encoded, OleStrLen(c.encoded), &decoded)) << c.plain;
    EXPECT_EQ(bytes, decoded) << c.plain;
  }
}

TEST(Base64Test, RoundTripsEveryByteValueAndLength) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 300; ++i) {
    HostText encoded;
    AppendBase64(bytes.data(), bytes.size(), &encoded);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(DecodeBase64Strict(encoded.data(), encoded.size(), &decoded)) << i;
    ASSERT_EQ(bytes, decoded) << i;
    bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
  }
}

TEST(Base64Test, RefusesEveryNonCanonicalOrForeignText) {
  const OLECHAR* const kBad[] = {
      OLESTR("Zg="),        // length not a multiple of 4
      OLESTR("Zg"),         // fill missing
      OLESTR("Zh=="),       // fill bits not zero
      OLESTR("Zm9="),       // fill bits not zero
      OLESTR("Z==="),       // three fill characters
      OLESTR("===="),       // fill only
      OLESTR("Zg==Zm9v"),   // fill before the end
      OLESTR("Zm=v"),       // fill inside a group
      OLESTR("Zm9v\r\n"),   // line break
      OLESTR("Zm 9v"),      // blank
      OLESTR("Zm9v Zm9v"),  // blank between groups
      OLESTR("Zm-_"),       // URL-safe alphabet
      OLESTR("Zm9\x00e9"),  // a character beyond ASCII
  };
  for (const OLECHAR* text : kBad) {
    std::vector<uint8_t> decoded = {0xde, 0xad, 0xbe, 0xef};
    EXPECT_FALSE(DecodeBase64Strict(text, OleStrLen(text), &decoded)) << Narrow(text);
    EXPECT_TRUE(decoded.empty()) << Narrow(text);
  }
}

// Decodes the whole text with a Base64Decoder, `capacity` bytes a call; false when it refuses.
bool DecodeInPieces(const OLECHAR* pch, size_t cch, size_t capacity, std::vector<uint8_t>* out) {
  Base64Decoder decoder(pch, cch);
  out->clear();
  if (!decoder.LengthFits()) return false;
  std::vector<uint8_t> piece(capacity);
  while (decoder.Left() > 0) {
    size_t got = 0;
    if (!decoder.Next(piece.data(), piece.size(), &got)) return false;
    EXPECT_EQ(std::min<uint64_t>(capacity, decoder.Left() + got), got);
    out->insert(out->end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(got));
  }
  EXPECT_EQ(decoder.Size(), out->size());
  return true;
}

TEST(Base64Test, DecodesInPiecesOfAnySizeAsAtOnceAndChecksumsInOnePass) {
  for (const Base64Case& c : kBase64Cases) {
    const std::vector<uint8_t> bytes = sample::testing::Bytes(c.plain);
    for (size_t capacity : {1, 2, 3, 4, 5, 7, 64}) {
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(DecodeInPieces(c.encoded, OleStrLen(c.encoded), capacity, &decoded)) << c.plain;
      EXPECT_EQ(bytes, decoded) << c.plain << " in pieces of " << capacity;
    }
    uint32_t checksum = 1;
    ASSERT_TRUE(ChecksumOfBase64(c.encoded, OleStrLen(c.encoded), &checksum)) << c.plain;
    EXPECT_EQ(wire::ComputeChecksum(bytes.data(), bytes.size()), checksum) << c.plain;
  }
}

TEST(Base64Test, RefusesInPiecesWhatItRefusesAtOnce) {
  const OLECHAR* const kBad[] = {
      OLESTR("Zg="),  OLESTR("Zh=="),     OLESTR("Zm9="),  OLESTR("Z==="),
      OLESTR("===="), OLESTR("Zg==Zm9v"), OLESTR("Zm=v"),  OLESTR("Zm9v\r\n"),
      OLESTR("Zm-_"), OLESTR("Zm9\x00e9"), OLESTR("Zm9vZm9vZm9vZm9vZm-v"),
  };
  for (const OLECHAR* text : kBad) {
    for (size_t capacity : {1, 2, 3, 4, 64}) {
      std::vector<uint8_t> decoded;
      EXPECT_FALSE(DecodeInPieces(text, OleStrLen(text), capacity, &decoded))
          << Narrow(text) << " in pieces of " << capacity;
    }
  }
}

// Long texts go through the shared codec in blocks: the same strictness over the vector and the
// portable group codec, at every place a block or a vector step can start or end.
class LongBase64Test : public ::testing::TestWithParam<wire::GroupCodec> {
 protected:
  void SetUp() override { wire::UseGroupCodec(GetParam()); }
  void TearDown() override {
    wire::UseGroupCodec(wire::GroupCodec::kVector);
  }
};

TEST_P(LongBase64Test, RoundTripsAndRefusesAForeignCharacterAnywhere) {
  // Three blocks of the codec and a part, ending in a filled group.
  std::vector<uint8_t> bytes(3 * 4096 * 3 + 100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
  HostText encoded;
  AppendBase64(bytes.data(), bytes.size(), &encoded);
  ASSERT_EQ((bytes.size() + 2) / 3 * 4, encoded.size());
  ASSERT_EQ(OLESTR('='), encoded.back());
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(DecodeBase64Strict(encoded.data(), encoded.size(), &decoded));
  ASSERT_EQ(bytes, decoded);

  const size_t kPlaces[] = {0, 1, 31, 32, 33, 4 * 4096 - 1, 4 * 4096, 2 * 4 * 4096 + 17,
                            encoded.size() - 5, encoded.size() - 3};
  // "=", a line break, NUL, an alphabet letter 128 or 256 above itself, the URL-safe alphabet.
  const OLECHAR kForeign[] = {OLESTR('='), OLESTR('\n'), 0, 0xC1, 0x141, OLESTR('-')};
  for (size_t at : kPlaces) {
    for (OLECHAR c : kForeign) {
      HostText damaged = encoded;
      damaged[at] = c;
      decoded = {0xde, 0xad};
      EXPECT_FALSE(DecodeBase64Strict(damaged.data(), damaged.size(), &decoded))
          << "at " << at << " character " << static_cast<int>(c);
      EXPECT_TRUE(decoded.empty());
      // In pieces of a mebibyte, as the stores read a request, and of an odd size.
      for (size_t capacity : {size_t{1} << 20, size_t{1000}}) {
        EXPECT_FALSE(DecodeInPieces(damaged.data(), damaged.size(), capacity, &decoded))
            << "at " << at << " character " << static_cast<int>(c) << " in pieces of "
            << capacity;
      }
    }
  }
  for (size_t capacity : {size_t{1} << 20, size_t{1000}, size_t{4096 * 3 + 1}}) {
    ASSERT_TRUE(DecodeInPieces(encoded.data(), encoded.size(), capacity, &decoded));
    ASSERT_EQ(bytes, decoded) << "in pieces of " << capacity;
  }
}

INSTANTIATE_TEST_SUITE_P(BothCodecs, LongBase64Test,
                         ::testing::Values(wire::GroupCodec::kPortable,
                                           wire::GroupCodec::kVector));

TEST(Base64Test, RefusesACharacterAboveTheByteRange) {
  // A character whose low byte is an alphabet letter must not be taken for it.
  const OLECHAR text[] = {OLESTR('Z'), OLESTR('m'), OLESTR('9'), static_cast<OLECHAR>(0x0176), 0};
  std::vector<uint8_t> decoded;
  EXPECT_FALSE(DecodeBase64Strict(text, 4, &decoded));
}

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

// Contents handed over in pieces, as a store reads them, give the text, checksum and hash of the
// bytes joined, whatever the pieces' sizes: groups and words split at a boundary carry over, and
// the image header is found wherever it lies, inside the DOS header's bytes included.
TEST(ContentPiecesTest, GiveWhatTheWholeBytesGive) {
  std::vector<uint8_t> noise(1001);
  uint32_t seed = 11;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    // The bytes whose checksum the pieces must give; the image's with its field zeroed.
    std::vector<uint8_t> sameChecksum;
  } kInputs[] = {
      {"noise", noise, noise},
      {"image", MakeImage(0x10B, 0x12345678), MakeImage(0x10B, 0)},
      {"image header inside the DOS header", MakeImageAt(8, 300, 0x20B, 0xCAFEF00D),
       MakeImageAt(8, 300, 0x20B, 0)},
      {"checksum field ends the file", MakeImageAt(200, 292, 0x10B, 0xFFFFFFFF),
       MakeImageAt(200, 292, 0x10B, 0)},
      {"empty", {}, {}},
  };
  for (const auto& input : kInputs) {
    const std::vector<uint8_t>& bytes = input.bytes;
    HostText whole;
    AppendBase64(bytes.data(), bytes.size(), &whole);
    const uint32_t checksum = wire::ComputeChecksum(input.sameChecksum.data(),
                                                     input.sameChecksum.size());
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{63}, size_t{64},
                         size_t{97}, bytes.size() + 1}) {
      HostText text(whole.size() + 1, OLESTR('#'));
      wire::Base64Stream stream(text.data());
      wire::FileChecksum sum;
      ContentSha256 hash;
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        stream.Append(bytes.data() + at, n);
        sum.Update(bytes.data() + at, n);
        hash.Update(bytes.data() + at, n);
      }
      EXPECT_EQ(text.data() + whole.size(), stream.Finish()) << input.name << " " << piece;
      EXPECT_EQ(whole + OLESTR("#"), text) << input.name << " " << piece;
      EXPECT_EQ(checksum, sum.Value()) << input.name << " " << piece;
      EXPECT_EQ(bytes.size(), sum.Size()) << input.name << " " << piece;
      EXPECT_EQ(ComputeContentSha256(bytes), hash.Final()) << input.name << " " << piece;
    }
  }
}


// The hashes computed on a thread of their own give what one pass gives, whatever the pieces,
// and a piece the caller overwrites as soon as Update returns still counts as it was.
TEST(ContentPiecesTest, HashesApartGiveWhatOnePassGives) {
  std::vector<uint8_t> bytes(kHashApartBytes + (size_t{5} << 20) + 7);
  uint32_t seed = 5;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  const HostText expected = ComputeContentSha256(bytes);

  EXPECT_EQ(expected, BackgroundSha256(bytes).Result());
  const std::vector<uint8_t> small(bytes.begin(), bytes.begin() + 1000);
  EXPECT_EQ(ComputeContentSha256(small), BackgroundSha256(small).Result());

  // Pieces smaller than, equal to and larger than the hashing thread's buffers, and a size
  // announced below the threshold (hashed as the pieces come).
  for (const auto [piece, expectedBytes] :
       {std::pair<size_t, uint64_t>{4093, bytes.size()}, {size_t{1} << 20, bytes.size()},
        {(size_t{3} << 20) + 1, bytes.size()}, {(size_t{1} << 20) - 1, 100}}) {
    PipelinedSha256 hash(expectedBytes);
    std::vector<uint8_t> scratch(piece);
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      std::memcpy(scratch.data(), bytes.data() + at, n);
      hash.Update(scratch.data(), n);
      std::fill(scratch.begin(), scratch.end(), uint8_t{0xA5});
    }
    EXPECT_EQ(expected, hash.Final()) << piece << " " << expectedBytes;
  }

  // Abandoned before the end (a store that failed half-way): the thread ends with the object.
  { PipelinedSha256 abandoned(bytes.size()); abandoned.Update(bytes.data(), size_t{9} << 20); }

  // Two words swapped in the last piece keep size and checksum; the hash computed apart finds
  // them with the check the commands use.
  const uint32_t checksum = wire::ComputeChecksum(bytes.data(), bytes.size());
  IntactContents intact(HostText(OLESTR("file 1")), bytes.size(), checksum, expected);
  std::vector<uint8_t> damaged = bytes;
  const size_t word = damaged.size() - 9;  // even offset: words keep their place in the sum
  std::swap(damaged[word], damaged[word + 2]);
  std::swap(damaged[word + 1], damaged[word + 3]);
  ASSERT_NE(damaged, bytes);
  ASSERT_EQ(checksum, wire::ComputeChecksum(damaged.data(), damaged.size()));
  for (size_t at = 0; at < damaged.size(); at += size_t{1} << 20) {
    intact.Update(damaged.data() + at, std::min(size_t{1} << 20, damaged.size() - at));
  }
  EXPECT_THROW(intact.Require(HostText()), HostFailure);
}

}  // namespace
}  // namespace qv::hostcore
