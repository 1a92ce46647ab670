// The base64 codec: standard vectors, block and chunk boundaries, the decoding rules for text
// that is not plain base64, failing streams and failed allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "wire/base64_tables.h"
#include "wire/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/tests/stream_fakes.h"
#include "userservices/qvcfilesvcs/textbuffers/tests/text_test_support.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv::wire {
void PrintTo(GroupCodec codec, std::ostream* os) {
  *os << (codec == GroupCodec::kVector ? "vector codec" : "portable codec");
}
}  // namespace qv::wire

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::MessageBuffer;
using qv::testing::NewFake;
using qv::textbuffers_test::AliveCounter;
using qv::textbuffers_test::AllocationFailureScope;
using qv::textbuffers_test::Narrow;
using qv::textbuffers_test::OleString;
using qv::textbuffers_test::ReadStream;
using qv::textbuffers_test::WriteStream;
using qv::wire::GroupCodec;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kChunk = MessageBuffer::kChunkChars;
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";


Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

OleString Wide(const std::string& s) { return OleString(s.begin(), s.end()); }

// An ASCII text as Narrow shows a buffer's text.
std::string Shown(const std::string& ascii) { return Narrow(Wide(ascii)); }

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Standard base64, computed bit by bit.
std::string ReferenceEncode(const Bytes& bytes) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (uint8_t b : bytes) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 63];
    }
  }
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The value a character decodes to, written from the rules rather than from the table.
uint32_t ReferenceValue(uint32_t code) {
  if (code > 255) return 254;
  code &= 127;
  if (code == '=') return 255;
  for (uint32_t i = 0; i < 64; ++i) {
    if (static_cast<uint32_t>(kAlphabet[i]) == code) return i;
  }
  return 254;
}

// Groups of four from the start of each chunk; characters after the last whole group are left.
Bytes ReferenceDecode(const OleString& text) {
  Bytes out;
  for (size_t start = 0; start < text.size(); start += kChunk) {
    size_t end = std::min(text.size(), start + kChunk);
    for (size_t g = start; g + 4 <= end; g += 4) {
      uint32_t a = ReferenceValue(static_cast<uint16_t>(text[g]));
      uint32_t b = ReferenceValue(static_cast<uint16_t>(text[g + 1]));
      uint32_t c = ReferenceValue(static_cast<uint16_t>(text[g + 2]));
      uint32_t d = ReferenceValue(static_cast<uint16_t>(text[g + 3]));
      int count = 3;
      if (d == 255) { d = 0; --count; }
      if (c == 255) { c = 0; --count; }
      uint8_t bytes[3] = {static_cast<uint8_t>((a << 2) | ((b >> 4) & 3)),
                          static_cast<uint8_t>((b << 4) | ((c >> 2) & 15)),
                          static_cast<uint8_t>((c << 6) | (d & 63))};
      out.insert(out.end(), bytes, bytes + count);
    }
  }
  return out;
}

OleString TextOf(const MessageBuffer& buffer) {
  OleString text(buffer.Length() + 1, OLECHAR(0));
  buffer.CopyTo(&text[0]);
  text.pop_back();
  return text;
}

// The base64 text of the bytes, through a stream; the stream is released again.
OleString Encode(const Bytes& bytes) {
  AliveCounter counter;
  MessageBuffer b64Buffer;
  {
    auto spStream = NewFake<ReadStream>(&counter, bytes);
    EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
    EXPECT_EQ(1u, spStream->refs());
  }
  EXPECT_EQ(0, counter.alive);
  return TextOf(b64Buffer);
}

Bytes DecodeAttached(const OleString& text) {
  AliveCounter counter;
  Bytes bytes;
  {
    MessageBuffer b64Buffer;
    EXPECT_EQ(S_OK, b64Buffer.Attach(text.data(), static_cast<uint32_t>(text.size())));
    auto spStream = NewFake<WriteStream>(&counter);
    EXPECT_EQ(S_OK, b64Buffer.DecodeToStream(spStream.Get()));
    EXPECT_EQ(1u, spStream->refs());
    bytes = spStream->bytes;
  }
  EXPECT_EQ(0, counter.alive);
  return bytes;
}

// Every codec case runs over both group codecs: the portable one and, where the processor has it,
// the vector one.
class Base64Test : public ::testing::TestWithParam<GroupCodec> {
 protected:
  void SetUp() override {
    if (GetParam() == GroupCodec::kVector && !qv::wire::VectorCodecAvailable()) {
      GTEST_SKIP() << "this processor has no vector codec";
    }
    qv::wire::UseGroupCodec(GetParam());
  }
  // Back to the default: the vector codec where there is one.
  void TearDown() override { qv::wire::UseGroupCodec(GroupCodec::kVector); }
};

INSTANTIATE_TEST_SUITE_P(Codecs, Base64Test,
                         ::testing::Values(GroupCodec::kPortable, GroupCodec::kVector),
                         [](const ::testing::TestParamInfo<GroupCodec>& info) {
                           return info.param == GroupCodec::kVector ? "Vector" : "Portable";
                         });

TEST(Base64DecodeTableTest, MatchesTheRules) {
  for (uint32_t code = 0; code < 256; ++code) {
    EXPECT_EQ(ReferenceValue(code), qv::wire::kBase64DecodeTable[code]) << code;
  }
}

TEST_P(Base64Test, StandardVectors) {
  // The plain bytes as a list, so that a zero byte is one (a C string would end before it).
  const struct {
    Bytes plain;
    const char* encoded;
  } cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
      {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xff, 0xfe, 0xfd}, "//79"},
      {{0x00}, "AA=="},
      {{0xfb, 0xff}, "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, Narrow(Encode(c.plain))) << c.encoded;
    if (!c.plain.empty()) {
      EXPECT_EQ(c.plain, DecodeAttached(Wide(c.encoded))) << c.encoded;
    }
  }
}

TEST_P(Base64Test, EncodesLikeStandardBase64AtEverySize) {
  for (size_t n : {1u, 2u, 3u, 255u, 256u, 1511u, 1512u, 2015u, 2016u, 2017u, 4031u, 4032u,
                   4033u, 6048u, 6049u, 70000u}) {
    Bytes bytes = RandomBytes(n, static_cast<uint32_t>(n));
    EXPECT_EQ(ReferenceEncode(bytes), Narrow(Encode(bytes))) << n;
  }
}

// A request starts with its header line, so the base64 text need not start at a group boundary
// of the chunks: groups may lie across two chunks.
TEST_P(Base64Test, EncodesAfterATextOfAnyLength) {
  Bytes bytes = RandomBytes(5000, 7);
  std::string expected = ReferenceEncode(bytes);
  for (uint32_t prefix : {1u, 2u, 3u, 5u, 2013u, 2014u, 2015u, 2017u}) {
    AliveCounter counter;
    MessageBuffer b64Buffer;
    OleString header(prefix, OLESTR('h'));
    b64Buffer.Append(header.c_str());
    {
      auto spStream = NewFake<ReadStream>(&counter, bytes);
      EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
    }
    EXPECT_EQ(0, counter.alive);
    EXPECT_EQ(std::string(prefix, 'h') + expected, Narrow(TextOf(b64Buffer))) << prefix;
  }
}

TEST_P(Base64Test, FullBlockGivesWholeGroupsAndOneMoreRead) {
  AliveCounter counter;
  MessageBuffer b64Buffer;
  {
    auto spStream = NewFake<ReadStream>(&counter, RandomBytes(2016, 1));
    EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
    EXPECT_EQ(2, spStream->reads) << "the second read gives no bytes and ends the loop";
  }
  EXPECT_EQ(0, counter.alive);
  OleString text = TextOf(b64Buffer);
  EXPECT_EQ(2688u, text.size());
  EXPECT_EQ(OleString::npos, text.find(OLESTR('=')));
}

// A read that fills less than the block is the stream's last.
TEST_P(Base64Test, ShortReadEndsTheStream) {
  const struct {
    size_t size;
    int reads;
  } cases[] = {{1, 1}, {2015, 1}, {2017, 2}, {4031, 2}, {4032, 3}, {4033, 3}};
  for (const auto& c : cases) {
    AliveCounter counter;
    MessageBuffer b64Buffer;
    {
      auto spStream = NewFake<ReadStream>(&counter, RandomBytes(c.size, 2));
      EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
      EXPECT_EQ(c.reads, spStream->reads) << c.size;
    }
    EXPECT_EQ(0, counter.alive);
    EXPECT_EQ((c.size + 2) / 3 * 4, b64Buffer.Length()) << c.size;
  }
}

TEST_P(Base64Test, EmptyOrNullStreamAppendsNothing) {
  AliveCounter counter;
  MessageBuffer b64Buffer;
  b64Buffer.Append(OLESTR("X"));
  {
    auto spStream = NewFake<ReadStream>(&counter, Bytes());
    EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
    EXPECT_EQ(1, spStream->reads);
  }
  EXPECT_EQ(0, counter.alive);
  EXPECT_EQ(S_OK, b64Buffer.AppendBase64(nullptr));
  EXPECT_EQ("X", Narrow(TextOf(b64Buffer)));
}

// A stream that fails half-way: the text ends after the blocks read before, and the failure is
// reported so that a cut text is not sent as the whole contents.
TEST_P(Base64Test, FailingReadEndsTheTextAndIsReported) {
  const Bytes bytes = RandomBytes(10000, 3);
  const struct {
    int failAtRead;
    size_t bytesEncoded;
  } cases[] = {{1, 0}, {2, 2016}, {3, 4032}, {5, 8064}};
  for (const auto& c : cases) {
    AliveCounter counter;
    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("AddFile\r"));
    {
      auto spStream = NewFake<ReadStream>(&counter, bytes);
      spStream->failAtRead = c.failAtRead;
      spStream->failure = E_ACCESSDENIED;
      EXPECT_EQ(E_ACCESSDENIED, b64Buffer.AppendBase64(spStream.Get())) << c.failAtRead;
      EXPECT_EQ(c.failAtRead, spStream->reads);
    }
    EXPECT_EQ(0, counter.alive);
    Bytes read(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(c.bytesEncoded));
    EXPECT_EQ(Shown("AddFile\r" + ReferenceEncode(read)), Narrow(TextOf(b64Buffer)))
        << c.failAtRead;
  }
}

TEST_P(Base64Test, StreamClaimingMoreThanAskedIsRefused) {
  AliveCounter counter;
  MessageBuffer b64Buffer;
  const Bytes bytes = RandomBytes(5000, 4);
  {
    auto spStream = NewFake<ReadStream>(&counter, bytes);
    spStream->overclaimAtRead = 2;
    EXPECT_EQ(E_UNEXPECTED, b64Buffer.AppendBase64(spStream.Get()));
  }
  EXPECT_EQ(0, counter.alive);
  EXPECT_EQ(ReferenceEncode(Bytes(bytes.begin(), bytes.begin() + 2016)), Narrow(TextOf(b64Buffer)));
}

TEST_P(Base64Test, DecodingRulesForTextThatIsNotPlainBase64) {
  const struct {
    const char* name;
    OleString text;
    Bytes expected;
  } cases[] = {
      {"six characters decode their first four", OLESTR("Zm9vYm"), BytesOf("foo")},
      {"fewer than four decode to nothing", OLESTR("Zm9"), Bytes()},
      {"fill in the middle of a text", OLESTR("Zg==Zg=="), BytesOf("ff")},
      {"fill third only", OLESTR("AB=C"), Bytes{0x00, 0x10}},
      {"fill third and fourth", OLESTR("AB=="), Bytes{0x00}},
      {"fill second, third and fourth", OLESTR("A==="), Bytes{0x03}},
      {"fill first is used as 255", OLESTR("=AAA"), Bytes{0xFC, 0x00, 0x00}},
      // The break is not skipped: it fills a place of the group, and the groups from there on
      // are shifted (the last two characters are left over).
      {"line break shifts the groups", OLESTR("Zm9v\r\nYmFy"),
       Bytes{'f', 'o', 'o', 0xFB, 0xE6, 0x26}},
      // The upper half of the first 256 codes reads like the lower half: 0xDA is 'Z' + 128.
      {"codes 128 to 255", OleString{OLECHAR(0xDA), OLESTR('m'), OLECHAR(0xB9), OLESTR('v')},
       BytesOf("foo")},
      // Codes above 255 read as characters outside the alphabet, not as the code modulo 256.
      {"codes above 255", OleString{OLESTR('Z'), OLECHAR(0x016D), OLESTR('9'), OLESTR('v')},
       Bytes{0x67, 0xEF, 0x6F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, DecodeAttached(c.text)) << c.name;
    EXPECT_EQ(ReferenceDecode(c.text), c.expected) << "the reference disagrees: " << c.name;
  }
}

// Every code in every place of a group, codes above 255 included, against the rules.
TEST_P(Base64Test, EveryCharacterInEveryPlace) {
  OleString text;
  for (uint32_t code = 0; code <= 0xFFFF; ++code) {
    for (int place = 0; place < 4; ++place) {
      OleString group = OLESTR("QUJD");
      group[place] = static_cast<OLECHAR>(code);
      text += group;
    }
  }
  EXPECT_TRUE(ReferenceDecode(text) == DecodeAttached(text));
}

TEST_P(Base64Test, ActiveCodecIsTheOneChosen) {
  EXPECT_EQ(GetParam() == GroupCodec::kVector, qv::wire::UsingVectorCodec());
}

// Texts of mostly alphabet characters with others strewn in, so that runs of plain groups and
// groups that need the rules alternate.
TEST_P(Base64Test, DecodesNoisyTextsByTheRules) {
  const OLECHAR kNoise[] = {
      OLESTR('='),   OLESTR('\r'),  OLESTR('\n'),   OLESTR(' '),   OLESTR('-'),    OLESTR('_'),
      OLECHAR(0),    OLECHAR(0x7F), OLECHAR(0x80),   OLECHAR(0xBD), OLECHAR(0xC1), OLECHAR(0xFF),
      OLECHAR(0x100), OLECHAR(0x141), OLECHAR(0x8000), OLECHAR(0xFFFF)};
  std::mt19937 random(77);
  for (int round = 0; round < 40; ++round) {
    size_t length = 1 + random() % 9000;
    unsigned noisePercent = round % 4 == 0 ? 0 : 1 + random() % 20;
    OleString text(length, OLESTR('A'));
    for (OLECHAR& c : text) {
      c = random() % 100 < noisePercent ? kNoise[random() % (sizeof(kNoise) / sizeof(kNoise[0]))]
                                         : static_cast<OLECHAR>(kAlphabet[random() % 64]);
    }
    EXPECT_TRUE(ReferenceDecode(text) == DecodeAttached(text))
        << "length " << length << ", noise " << noisePercent << "%";
  }
}

TEST_P(Base64Test, ExactMultipleOfAChunkEndingInFillAddsNothing) {
  for (size_t n : {1511u, 3023u}) {
    Bytes bytes = RandomBytes(n, 9);
    OleString text = Wide(ReferenceEncode(bytes));
    ASSERT_EQ(0u, text.size() % kChunk);
    ASSERT_EQ(OLESTR('='), text.back());
    EXPECT_EQ(bytes, DecodeAttached(text)) << n;
  }
}

TEST_P(Base64Test, DecodesEachChunkFromItsStart) {
  // A header character in front shifts the text against the chunks: chunk 1 starts one
  // character earlier in the base64 text than a group does.
  OleString text = OLESTR("Q") + Wide(ReferenceEncode(RandomBytes(1600, 5)));
  AliveCounter counter;
  MessageBuffer b64Buffer;
  b64Buffer.Append(text.c_str());
  ASSERT_GT(text.size(), kChunk);
  {
    auto spStream = NewFake<WriteStream>(&counter);
    EXPECT_EQ(S_OK, b64Buffer.DecodeToStream(spStream.Get()));
    EXPECT_EQ(ReferenceDecode(text), spStream->bytes);
    // Both chunks' bytes, one after the other, in one write.
    EXPECT_EQ(1, spStream->writes);
  }
  EXPECT_EQ(0, counter.alive);
}

// The decoded bytes of consecutive chunks are gathered into writes of at most kDecodeWriteBytes;
// a chunk too short for a group adds no write.
TEST_P(Base64Test, WritesTheChunksInLargeBlocks) {
  constexpr uint32_t kChunksPerWrite = MessageBuffer::kDecodeWriteBytes / 1512;
  const struct {
    uint32_t length;
    int writes;
  } cases[] = {{4, 1},
               {2016, 1},
               {kChunksPerWrite * kChunk, 1},
               {kChunksPerWrite * kChunk + 3, 1},
               {kChunksPerWrite * kChunk + 4, 2},
               {2 * kChunksPerWrite * kChunk + 8, 3}};
  for (const auto& c : cases) {
    AliveCounter counter;
    OleString text(c.length, OLESTR('A'));
    MessageBuffer b64Buffer;
    ASSERT_EQ(S_OK, b64Buffer.Attach(text.data(), c.length));
    {
      auto spStream = NewFake<WriteStream>(&counter);
      EXPECT_EQ(S_OK, b64Buffer.DecodeToStream(spStream.Get()));
      EXPECT_EQ(c.writes, spStream->writes) << c.length;
      EXPECT_LE(spStream->largestWrite, MessageBuffer::kDecodeWriteBytes);
      EXPECT_EQ(ReferenceDecode(text).size(), spStream->bytes.size()) << c.length;
    }
    EXPECT_EQ(0, counter.alive);
  }
}

TEST_P(Base64Test, FailingWriteStopsAndIsReported) {
  const OleString text =
      Wide(ReferenceEncode(RandomBytes(MessageBuffer::kDecodeWriteBytes + 6000, 6)));
  MessageBuffer b64Buffer;
  ASSERT_EQ(S_OK, b64Buffer.Attach(text.data(), static_cast<uint32_t>(text.size())));
  AliveCounter counter;
  {
    auto spStream = NewFake<WriteStream>(&counter);
    spStream->failAtWrite = 2;
    spStream->failure = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, b64Buffer.DecodeToStream(spStream.Get()));
    EXPECT_EQ(2, spStream->writes);
    EXPECT_EQ(MessageBuffer::kDecodeWriteBytes, spStream->bytes.size());

    auto spShort = NewFake<WriteStream>(&counter);
    spShort->shortAtWrite = 1;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), b64Buffer.DecodeToStream(spShort.Get()));
    EXPECT_EQ(1, spShort->writes);
  }
  EXPECT_EQ(0, counter.alive);
  EXPECT_EQ(E_INVALIDARG, b64Buffer.DecodeToStream(nullptr));
}

TEST_P(Base64Test, EmptyTextWritesNothing) {
  AliveCounter counter;
  MessageBuffer b64Buffer;
  {
    auto spStream = NewFake<WriteStream>(&counter);
    EXPECT_EQ(S_OK, b64Buffer.DecodeToStream(spStream.Get()));
    EXPECT_EQ(0, spStream->writes);
  }
  EXPECT_EQ(0, counter.alive);
}

// Bytes to text to automation string and back, at random sizes around the block and chunk sizes.
TEST_P(Base64Test, RoundTripsThroughAnAutomationString) {
  std::mt19937 random(2024);
  std::vector<size_t> sizes = {0, 1, 2, 3, 1512, 2016, 3023, 3024, 3025, 4032, 8065};
  for (int i = 0; i < 20; ++i) sizes.push_back(random() % 40000);
  for (size_t n : sizes) {
    Bytes bytes = RandomBytes(n, static_cast<uint32_t>(n) + 11);
    AliveCounter counter;
    MessageBuffer b64Buffer;
    {
      auto spIn = NewFake<ReadStream>(&counter, bytes);
      ASSERT_EQ(S_OK, b64Buffer.AppendBase64(spIn.Get()));
    }
    BSTR bstrRaw = nullptr;
    ASSERT_EQ(S_OK, b64Buffer.ToAutomationString(&bstrRaw));
    Bstr bstrText(bstrRaw);

    // Decoded from the owned buffer and from a buffer attached to the automation string.
    MessageBuffer response;
    if (n != 0) {
      ASSERT_EQ(S_OK, response.Attach(bstrText.Get(), bstrText.Length()));
    }
    for (const MessageBuffer* source : {&b64Buffer, &response}) {
      auto spOut = NewFake<WriteStream>(&counter);
      EXPECT_EQ(S_OK, source->DecodeToStream(spOut.Get()));
      EXPECT_TRUE(bytes == spOut->bytes) << "size " << n;
    }
    EXPECT_EQ(0, counter.alive);
  }
}

// Every allocation of an encoding may fail: the text is as it was before the call.
TEST_P(Base64Test, FailedAllocationWhileEncodingKeepsTheText) {
  const Bytes bytes = RandomBytes(9000, 8);
  bool failedOnce = false;
  for (long succeeding = 0;; ++succeeding) {
    AliveCounter counter;
    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("AddFile\r"));
    bool threw = false;
    {
      auto spStream = NewFake<ReadStream>(&counter, bytes);
      AllocationFailureScope fail(succeeding);
      try {
        EXPECT_EQ(S_OK, b64Buffer.AppendBase64(spStream.Get()));
      } catch (const std::bad_alloc&) {
        threw = true;
      }
    }
    EXPECT_EQ(0, counter.alive);
    if (!threw) {
      EXPECT_EQ(Shown("AddFile\r" + ReferenceEncode(bytes)), Narrow(TextOf(b64Buffer)));
      break;
    }
    failedOnce = true;
    EXPECT_EQ(Shown("AddFile\r"), Narrow(TextOf(b64Buffer))) << succeeding;
  }
  EXPECT_TRUE(failedOnce);
}

TEST_P(Base64Test, FailedBlockWhileDecodingWritesNothing) {
  const OleString text = OLESTR("Zm9vYmFy");
  MessageBuffer b64Buffer;
  ASSERT_EQ(S_OK, b64Buffer.Attach(text.data(), 8));
  AliveCounter counter;
  {
    auto spStream = NewFake<WriteStream>(&counter);
    AllocationFailureScope failAll(0);
    EXPECT_THROW(b64Buffer.DecodeToStream(spStream.Get()), std::bad_alloc);
    EXPECT_EQ(0, spStream->writes);
  }
  EXPECT_EQ(0, counter.alive);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// EncodeStreamBase64: contents of a measured size encoded in place.

// The text fills exactly its place: junk before and after it stays, the place is overwritten.
// The stream is read in blocks of kContentsBlockBytes, and once more to see that it has ended.
TEST_P(Base64Test, EncodesAMeasuredStreamInPlace) {
  constexpr uint32_t kBlock = qv::kContentsBlockBytes;
  const struct {
    size_t size;
    int reads;
  } cases[] = {{0, 1},          {1, 2},          {2, 2},         {3, 2},
               {2016, 2},       {kBlock - 1, 2}, {kBlock, 2},    {kBlock + 1, 3},
               {2 * kBlock + 2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes bytes = RandomBytes(c.size, static_cast<uint32_t>(c.size));
    const OleString expected = Wide(ReferenceEncode(bytes));
    ASSERT_EQ(qv::Base64Chars(c.size), expected.size());
    OleString place(expected.size() + 2, OLESTR('#'));
    AliveCounter counter;
    {
      auto spStream = NewFake<ReadStream>(&counter, bytes);
      EXPECT_EQ(S_OK, qv::EncodeStreamBase64(spStream.Get(), c.size, &place[1]));
      EXPECT_EQ(c.reads, spStream->reads);
    }
    EXPECT_EQ(OLESTR('#') + expected + OLESTR('#'), place);
    EXPECT_EQ(0, counter.alive);
  }
}

// A stream that gives fewer or more bytes than were measured, fails, or claims too much is never
// taken for the contents.
TEST_P(Base64Test, MeasuredStreamThatDoesNotMatchFails) {
  constexpr uint64_t kMeasured = qv::kContentsBlockBytes + 10;
  const Bytes bytes = RandomBytes(kMeasured, 3);
  const struct {
    const char* name;
    size_t given;  // bytes the stream holds
    int failAtRead;
    int overclaimAtRead;
    HRESULT hr;
  } cases[] = {
      {"shorter in the first block", 100, 0, 0, qv::kChangedWhileRead},
      {"shorter in the last block", kMeasured - 1, 0, 0, qv::kChangedWhileRead},
      {"empty", 0, 0, 0, qv::kChangedWhileRead},
      {"longer by one byte", kMeasured + 1, 0, 0, qv::kChangedWhileRead},
      {"a failing read", kMeasured, 2, 0, E_ACCESSDENIED},
      {"a failing read at the end", kMeasured, 3, 0, E_ACCESSDENIED},
      {"a read claiming too much", kMeasured, 0, 1, E_UNEXPECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes given = RandomBytes(c.given, 3);
    std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(c.given, kMeasured), given.begin());
    OleString place(qv::Base64Chars(kMeasured), OLESTR('#'));
    AliveCounter counter;
    {
      auto spStream = NewFake<ReadStream>(&counter, given);
      spStream->failAtRead = c.failAtRead;
      spStream->failure = E_ACCESSDENIED;
      spStream->overclaimAtRead = c.overclaimAtRead;
      EXPECT_EQ(c.hr, qv::EncodeStreamBase64(spStream.Get(), kMeasured, place.data()));
    }
    EXPECT_EQ(0, counter.alive);
  }
  OLECHAR one[4];
  EXPECT_EQ(E_INVALIDARG, qv::EncodeStreamBase64(nullptr, 1, one));
  AliveCounter counter;
  {
    auto spStream = NewFake<ReadStream>(&counter, BytesOf("a"));
    EXPECT_EQ(E_INVALIDARG, qv::EncodeStreamBase64(spStream.Get(), 1, nullptr));
  }
}

TEST(UnsignedDecimal64Test, WritesEveryDigit) {
  const struct {
    uint64_t value;
    const OLECHAR* text;
  } cases[] = {{0, OLESTR("0")},
               {7, OLESTR("7")},
               {1610612655, OLESTR("1610612655")},
               {UINT64_MAX, OLESTR("18446744073709551615")}};
  for (const auto& c : cases) {
    OLECHAR strDecimal[21];
    std::fill(std::begin(strDecimal), std::end(strDecimal), OLESTR('#'));
    qv::FormatUnsignedDecimal64(c.value, strDecimal);
    EXPECT_EQ(OleString(c.text), OleString(strDecimal));
  }
}

// Every place of the first NUL against every bound around it, across the eight-character steps:
// the answer is the NUL's place when it lies within the bound, else the bound.
TEST(CharsBeforeNulTest, StopsAtTheFirstNulWithinTheBound) {
  for (uint32_t length = 0; length <= 40; ++length) {
    for (uint32_t nul = 0; nul <= length; ++nul) {
      std::vector<OLECHAR> text(length + 1, OLESTR('A'));
      text[nul] = 0;
      if (nul + 3 < length) text[nul + 3] = 0;  // A later NUL changes nothing.
      for (uint32_t bound = 0; bound <= length + 1 && bound <= text.size(); ++bound) {
        EXPECT_EQ(std::min(nul, bound), qv::CharsBeforeNul(text.data(), bound))
            << "length " << length << ", NUL at " << nul << ", bound " << bound;
      }
    }
  }
  EXPECT_EQ(0u, qv::CharsBeforeNul(nullptr, 5));
}
