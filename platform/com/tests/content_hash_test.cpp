// SHA-256 from the platform's cryptography, against the published test vectors, and its
// hexadecimal form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/content_hash.h"

namespace {

using qv::plat::kSha256Bytes;
using qv::plat::kSha256HexChars;

// Feeds each piece to one Update call, so the same message cut in different ways must give the
// same digest. The checks are EXPECT because a function that returns a value cannot use ASSERT.
std::u16string HexOf(const std::vector<std::string>& pieces) {
  qv::plat::Sha256 hash;
  EXPECT_TRUE(hash.Ok());
  for (const std::string& piece : pieces) EXPECT_TRUE(hash.Update(piece.data(), piece.size()));
  uint8_t digest[kSha256Bytes];
  EXPECT_TRUE(hash.Final(digest));
  OLECHAR text[kSha256HexChars + 1];
  qv::plat::FormatSha256Hex(digest, text);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

TEST(ContentHash, PublishedVectorsWholeAndInPieces) {
  struct Case {
    std::vector<std::string> pieces;
    const char16_t* hex;
  };
  const std::string million(1000000, 'a');
  // An empty list hashes the empty message without a single Update. The "a", "", "bc" case must
  // match "abc", which shows that an empty Update changes nothing.
  const Case cases[] = {
      {{}, u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {{"abc"}, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"a", "", "bc"}, u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"},
       u"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {{million}, u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexOf(c.pieces), c.hex);
}

TEST(ContentHash, SwappedWordsThatKeepTheChecksumGiveAnotherHash) {
  // Both texts hold the same bytes in a different order, so a plain sum of bytes cannot tell them
  // apart.
  EXPECT_NE(HexOf({"alice,100\nbob,200\n"}), HexOf({"alice,200\nbob,100\n"}));
}

TEST(ContentHash, FinishedComputationRefusesMore) {
  qv::plat::Sha256 hash;
  uint8_t digest[kSha256Bytes];
  // Final succeeds with no Update before it, and it ends the computation: the object cannot be
  // used for a second message.
  ASSERT_TRUE(hash.Final(digest));
  EXPECT_FALSE(hash.Ok());
  EXPECT_FALSE(hash.Update("x", 1));
  EXPECT_FALSE(hash.Final(digest));
}

TEST(ContentHash, HexRoundTripAndRefusals) {
  uint8_t digest[kSha256Bytes];
  // Gives bytes 5, 42, 79 and so on, that is 05, 2a, 4f in hexadecimal, so the text has a leading
  // zero and letters as well as digits.
  for (size_t i = 0; i < kSha256Bytes; ++i) digest[i] = static_cast<uint8_t>(i * 37 + 5);
  OLECHAR text[kSha256HexChars + 1];
  qv::plat::FormatSha256Hex(digest, text);
  uint8_t back[kSha256Bytes] = {};
  ASSERT_TRUE(qv::plat::ParseSha256Hex(text, kSha256HexChars, back));
  EXPECT_EQ(std::vector<uint8_t>(back, back + kSha256Bytes),
            std::vector<uint8_t>(digest, digest + kSha256Bytes));

  // Parsing must accept capital letters too, although the formatter's own text is passed in
  // unchanged above.
  std::u16string upper(reinterpret_cast<const char16_t*>(text));
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  EXPECT_TRUE(qv::plat::ParseSha256Hex(reinterpret_cast<const OLECHAR*>(upper.c_str()),
                                       upper.size(), back));

  std::u16string bad = upper;
  // The letter g is the first one past the hexadecimal digits, so a range check that is off by one
  // would let it through.
  bad[7] = u'g';
  EXPECT_FALSE(qv::plat::ParseSha256Hex(reinterpret_cast<const OLECHAR*>(bad.c_str()),
                                        bad.size(), back));
  // One character short of a full digest, with valid digits only: the length alone must cause the
  // refusal.
  EXPECT_FALSE(qv::plat::ParseSha256Hex(reinterpret_cast<const OLECHAR*>(upper.c_str()),
                                        upper.size() - 1, back));
  EXPECT_FALSE(qv::plat::ParseSha256Hex(nullptr, kSha256HexChars, back));
}

}  // namespace
