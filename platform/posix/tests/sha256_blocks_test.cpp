// Our own SHA-256 against OpenSSL's, on every length around the block and padding boundaries and
// on large inputs fed in uneven pieces: both block functions, and the platform's Sha256 with
// whichever way it chose.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/content_hash.h"
#include "platform/posix/sha256_blocks.h"

namespace {

using qv::plat::posix::Sha256BlockFunction;
using qv::plat::posix::Sha256Hasher;

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  return bytes;
}

std::string Hex(const uint8_t digest[32]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

std::string OpenSsl(const uint8_t* data, size_t size) {
  uint8_t digest[32];
  unsigned int length = 0;
  EXPECT_EQ(1, EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr));
  return Hex(digest);
}

// Feeds the bytes in pieces of the given sizes, in turn.
std::string Ours(Sha256BlockFunction blocks, const std::vector<uint8_t>& bytes,
                 const std::vector<size_t>& pieces) {
  Sha256Hasher hasher(blocks);
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], bytes.size() - at);
    hasher.Update(bytes.data() + at, n);
    at += n;
  }
  uint8_t digest[32];
  hasher.Final(digest);
  return Hex(digest);
}

std::vector<std::pair<const char*, Sha256BlockFunction>> BlockFunctions() {
  std::vector<std::pair<const char*, Sha256BlockFunction>> functions = {
      {"portable", qv::plat::posix::PortableSha256Blocks}};
  if (qv::plat::posix::HasShaExtensions()) {
    functions.push_back({"SHA extensions", qv::plat::posix::ShaExtensionBlocks});
  }
  return functions;
}

TEST(Sha256Blocks, EveryLengthUpToFiveBlocksWholeAndInPieces) {
  const std::vector<uint8_t> noise = Noise(5 * 64 + 1, 7);
  for (const auto& [name, blocks] : BlockFunctions()) {
    for (size_t size = 0; size <= noise.size(); ++size) {
      const std::vector<uint8_t> bytes(noise.begin(), noise.begin() + size);
      const std::string expected = OpenSsl(bytes.data(), bytes.size());
      for (const std::vector<size_t>& pieces :
           {std::vector<size_t>{size + 1}, {1}, {63}, {64}, {65}, {7, 120, 1}}) {
        EXPECT_EQ(expected, Ours(blocks, bytes, pieces))
            << name << ", " << size << " bytes in pieces of " << pieces[0];
      }
    }
  }
}

TEST(Sha256Blocks, LargeInputsInUnevenPieces) {
  const std::vector<uint8_t> bytes = Noise((size_t{3} << 20) + 333, 99);
  const std::string expected = OpenSsl(bytes.data(), bytes.size());
  for (const auto& [name, blocks] : BlockFunctions()) {
    EXPECT_EQ(expected, Ours(blocks, bytes, {bytes.size()})) << name;
    EXPECT_EQ(expected, Ours(blocks, bytes, {1 << 20, 4093, 1, 65536 + 3})) << name;
  }
}

// The platform's hash each way it may compute (the way this machine chose first, then the
// others it can take), and the way it chose is the fastest one it has.
TEST(Sha256Blocks, ThePlatformHashGivesTheSameEveryWay) {
  using qv::plat::posix::Sha256Way;
  const Sha256Way chosen = qv::plat::posix::CurrentSha256Way();
  EXPECT_EQ(qv::plat::posix::HasShaExtensions(), chosen == Sha256Way::kExtensions);
  const std::vector<uint8_t> bytes = Noise((size_t{1} << 20) + 77, 3);
  const std::string expected = OpenSsl(bytes.data(), bytes.size());
  std::vector<Sha256Way> ways = {chosen, Sha256Way::kCrypto, Sha256Way::kPortable};
  if (qv::plat::posix::HasShaExtensions()) ways.push_back(Sha256Way::kExtensions);
  for (Sha256Way way : ways) {
    qv::plat::posix::ChooseSha256Way(way);
    qv::plat::Sha256 hash;
    ASSERT_TRUE(hash.Ok());
    ASSERT_TRUE(hash.Update(bytes.data(), 1000));
    ASSERT_TRUE(hash.Update(bytes.data() + 1000, bytes.size() - 1000));
    uint8_t digest[32];
    ASSERT_TRUE(hash.Final(digest));
    EXPECT_EQ(expected, Hex(digest)) << static_cast<int>(way);
    EXPECT_FALSE(hash.Update("x", 1));
  }
  qv::plat::posix::ChooseSha256Way(chosen);
}

}  // namespace
