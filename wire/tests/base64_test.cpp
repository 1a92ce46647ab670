// The wire's base64: RFC 4648's test vectors (section 10) and rows worked out by hand, both ways
// over both group codecs; the carry encoder over pieces of any size.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "wire/base64.h"
#include "wire/base64_groups.h"
#include "wire/base64_vector.h"

namespace qv::wire {
void PrintTo(GroupCodec codec, std::ostream* os) {
  *os << (codec == GroupCodec::kVector ? "vector codec" : "portable codec");
}

namespace {

using Text = std::basic_string<OLECHAR>;
using Bytes = std::vector<uint8_t>;

Text Wide(const std::string& ascii) { return Text(ascii.begin(), ascii.end()); }

Text Encoded(const Bytes& bytes, const Text& prefill = Text()) {
  Text text = prefill;
  const size_t start = text.size();
  text.resize(start + Base64Chars(bytes.size()));
  EncodeBase64(bytes.data(), bytes.size(), text.data() + start);
  return text;
}

// The rows: the vectors of RFC 4648, section 10, then bytes whose text was worked out bit by
// bit (0xFB 0xFF is 111110 111111 111100: "+/8="; three zero bytes are four "A").
struct Row {
  Bytes plain;
  const char* encoded;
};
const Row kRows[] = {
    {{}, ""},
    {{'f'}, "Zg=="},
    {{'f', 'o'}, "Zm8="},
    {{'f', 'o', 'o'}, "Zm9v"},
    {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
    {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
    {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
    {{0x00}, "AA=="},
    {{0x00, 0x00, 0x00}, "AAAA"},
    {{0xFB, 0xFF}, "+/8="},
    {{0xFF, 0xFE, 0xFD}, "//79"},
    {{0xFB, 0xEF, 0xBE}, "++++"},
};

class WireBase64Test : public ::testing::TestWithParam<GroupCodec> {
 protected:
  void SetUp() override {
    if (GetParam() == GroupCodec::kVector && !VectorCodecAvailable()) {
      GTEST_SKIP() << "this processor has no vector codec";
    }
    UseGroupCodec(GetParam());
  }
  void TearDown() override { UseGroupCodec(GroupCodec::kVector); }
};

TEST_P(WireBase64Test, EncodesTheRowsAfterAnyText) {
  for (const Row& row : kRows) {
    EXPECT_EQ(Wide(row.encoded), Encoded(row.plain)) << row.encoded;
    EXPECT_EQ(Wide(std::string("head\r") + row.encoded), Encoded(row.plain, Wide("head\r")))
        << row.encoded;
    EXPECT_EQ(Base64Chars(row.plain.size()), std::string(row.encoded).size()) << row.encoded;
  }
}

TEST_P(WireBase64Test, DecodesTheRowsGroupByGroup) {
  for (const Row& row : kRows) {
    const Text text = Wide(row.encoded);
    // Junk in the output shows that every counted byte was written.
    Bytes out(text.size() / 4 * 3 + 3, 0xA5);
    const uint32_t n = DecodeGroups(text.data(), static_cast<uint32_t>(text.size() / 4), out.data());
    ASSERT_EQ(row.plain.size(), n) << row.encoded;
    EXPECT_EQ(row.plain, Bytes(out.begin(), out.begin() + n)) << row.encoded;
  }
}

// Twenty groups of every byte value, so a vector step sees each position of every value.
TEST_P(WireBase64Test, DecodesWhatItEncodesForEveryByteValue) {
  Bytes bytes(3 * 256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 97 + i / 256);
  const Text text = Encoded(bytes);
  Bytes out(bytes.size() + 3, 0xA5);
  ASSERT_EQ(bytes.size(), DecodeGroups(text.data(), static_cast<uint32_t>(text.size() / 4), out.data()));
  out.resize(bytes.size());
  EXPECT_EQ(bytes, out);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WireBase64Test,
                         ::testing::Values(GroupCodec::kPortable, GroupCodec::kVector),
                         [](const ::testing::TestParamInfo<GroupCodec>& info) {
                           return info.param == GroupCodec::kVector ? "Vector" : "Portable";
                         });

TEST(Base64CarryTest, ThePiecesGiveTheTextOfTheWhole) {
  // Pieces of 1 MiB are what the team store reads.
  constexpr size_t kMiB = size_t{1} << 20;
  const std::vector<std::vector<size_t>> splits = {
      {},        {0},       {1},       {2},          {3},          {1, 1, 1, 1},
      {2, 2, 2}, {1, 2},    {2, 1, 1}, {0, 3, 0, 1}, {4, 0, 0, 5}, {kMiB, kMiB, 5},
      {kMiB - 1, 1, kMiB + 1},
  };
  for (const std::vector<size_t>& split : splits) {
    const size_t total = std::accumulate(split.begin(), split.end(), size_t{0});
    Bytes bytes(total);
    for (size_t i = 0; i < total; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    const Text expected = Encoded(bytes, Wide("head\r"));

    // Appended onto a growing text, as much room each time as the carry asks for.
    Text text = Wide("head\r");
    Base64Carry carry;
    size_t offset = 0;
    for (size_t piece : split) {
      const size_t start = text.size();
      text.resize(start + carry.CharsFor(piece));
      EXPECT_EQ(text.data() + text.size(), carry.Append(bytes.data() + offset, piece, text.data() + start));
      offset += piece;
    }
    const size_t start = text.size();
    text.resize(start + carry.FinishChars());
    EXPECT_EQ(text.data() + text.size(), carry.Finish(text.data() + start));
    EXPECT_EQ(0u, carry.FinishChars());
    EXPECT_EQ(expected, text) << "pieces: " << split.size() << ", bytes: " << total;

    // Into one text of the whole size, which nothing is written beyond.
    Text fixed(expected.size() + 1, OLESTR('#'));
    Base64Stream stream(fixed.data() + 5);
    offset = 0;
    for (size_t piece : split) {
      stream.Append(bytes.data() + offset, piece);
      offset += piece;
    }
    EXPECT_EQ(fixed.data() + expected.size(), stream.Finish());
    EXPECT_EQ(expected.substr(5) + OLESTR("#"), fixed.substr(5)) << total;
  }
}

}  // namespace
}  // namespace qv::wire
