// The file checksum and the read-only state of local copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/local_files.h"

namespace {

namespace fs = std::filesystem;
namespace plat = qv::plat;
using qv::ComputeFileChecksum;
using qv::kChecksumBlockBytes;
using qv::SetFileWritable;
using qv::testing::OleString;
using qv::testing::ReadBytes;
using qv::testing::TempFolder;
using qv::testing::WriteBytes;

// Outputs are loaded with this before a call, so that a call which writes on failure, or succeeds
// without writing, shows up in the comparison.
constexpr DWORD kSentinel = 0xdeadbeef;

// --- The checksum as written down, one word at a time -----------------------------------------

uint32_t Byte(const std::string& bytes, uint64_t i) { return static_cast<uint8_t>(bytes[i]); }

// The caller must know that i + 3 is inside the string, as nothing is checked here. Byte hands
// back an unsigned 32-bit value, so a top byte of 0x80 or more shifts by 24 without overflowing a
// signed int. The bytes 78 56 34 12 give 0x12345678.
uint32_t Little32(const std::string& bytes, uint64_t i) {
  return Byte(bytes, i) | Byte(bytes, i + 1) << 8 | Byte(bytes, i + 2) << 16 |
         Byte(bytes, i + 3) << 24;
}

// Decides whether the bytes count as a program image and, if so, gives the checksum stored in its
// headers. On false, *stored is left unwritten, so a caller may read it only after true.
bool StoredImageChecksum(const std::string& bytes, uint32_t* stored) {
  const uint64_t length = bytes.size();
  // The length test comes first: it covers the two letters read here and the offset field at 60 to
  // 63 read next.
  if (length < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  // Held in 64 bits so that adding 92 cannot wrap. An offset of 0xFFFFFFF0 plus 92 would be 76 in
  // 32 bits and pass the range test below.
  const uint64_t pe = Little32(bytes, 60);
  // 92 is the end of the stored field: it starts 88 bytes after the signature and takes 4. A
  // header that ends exactly at the end of the file is accepted.
  if (pe + 92 > length) return false;
  // The literal holds zero bytes, so its length is given; built without it, the string would stop
  // after "PE".
  if (bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return false;
  const uint32_t magic = Byte(bytes, pe + 24) | Byte(bytes, pe + 25) << 8;
  if (magic != 0x10B && magic != 0x20B) return false;
  *stored = Little32(bytes, pe + 88);
  return true;
}

// The slow, plain form that the real function is measured against: add the 16-bit little-endian
// words with the carry folded back in, take out an image's stored checksum, then add the length.
// For "abc" that is 0x6261 + 0x63 = 25284, plus 3, which makes 25287.
uint32_t ReferenceChecksum(const std::string& bytes) {
  uint32_t sum = 0;
  for (uint64_t i = 0; i < bytes.size(); i += 2) {
    // In a file of odd length the last byte has no partner and counts as the low half of a word
    // whose high half is zero.
    const uint32_t word = Byte(bytes, i) | (i + 1 < bytes.size() ? Byte(bytes, i + 1) << 8 : 0);
    sum += word;
    // Folding at once keeps the sum within 16 bits, so it cannot overflow however long the file
    // is. The worst case is 0xFFFF + 0xFFFF = 0x1FFFE, which folds to 0xFFFF.
    sum = (sum & 65535) + (sum >> 16);
  }
  uint32_t partial = (sum + (sum >> 16)) & 65535;
  uint32_t stored;
  if (StoredImageChecksum(bytes, &stored)) {
    // The two halves are taken out one after the other, since the sum added them as two separate
    // words.
    for (uint32_t value : {stored & 65535, stored >> 16}) {
      // This is subtraction modulo 65535, the reverse of adding with the carry folded in, so a
      // borrow costs one more. Taking 7 from 5 gives 5 - 7 - 1, which masks to 65533, and 65533 +
      // 7 folds back to 5.
      partial = (partial < value ? partial - value - 1 : partial - value) & 65535;
    }
  }
  // The length is added after the folding and is not folded itself, so the result can exceed 16
  // bits. The cast keeps the length modulo 2^32.
  return partial + static_cast<uint32_t>(bytes.size());
}

// Takes one draw per byte, so the same generator state and length give the same bytes, and each
// call moves the generator on for the next.
std::string RandomBytes(std::mt19937* random, size_t length) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>((*random)() & 0xFF);
  return bytes;
}

// The inverse of Little32, low byte first. It overwrites in place, so the string must already
// reach at + 4.
void PutLittle32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
}

// A program image's headers over random bytes: "MZ", the header offset at 60, "PE\0\0" there,
// the optional-header magic 24 bytes on and the stored CheckSum 88 bytes on.
std::string MakeImage(std::mt19937* random, size_t length, uint32_t peOffset, uint32_t magic,
                      uint32_t stored) {
  // The random bytes are drawn first and the header fields laid over them. Two images made from
  // the same seed and length therefore differ only in the fields passed in. The caller must choose
  // peOffset past the offset field at 60 to 63 and leave 92 bytes from there to the end.
  std::string bytes = RandomBytes(random, length);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  PutLittle32(&bytes, 60, peOffset);
  bytes.replace(peOffset, 4, std::string("PE\0\0", 4));
  bytes[peOffset + 24] = static_cast<char>(magic & 0xFF);
  bytes[peOffset + 25] = static_cast<char>(magic >> 8);
  PutLittle32(&bytes, peOffset + 88, stored);
  return bytes;
}

// Googletest builds a new fixture for each test, so every test starts with its own folder and with
// the generator at its seed, whatever ran before it.
class ChecksumTest : public ::testing::Test {
 protected:
  // The checksum of a file with these bytes; kSentinel when it fails.
  DWORD ChecksumOf(const std::string& bytes) {
    WriteBytes(folder_.Path("f.bin"), bytes);
    DWORD dwCheckSum = kSentinel;
    // An EXPECT, not an ASSERT: a fatal assertion returns from its function without a value, which
    // a function returning DWORD does not allow.
    EXPECT_EQ(S_OK, ComputeFileChecksum(folder_.Ole("f.bin").c_str(), &dwCheckSum));
    return dwCheckSum;
  }

  TempFolder folder_;
  // The fixed seed makes a failure on random bytes repeat on the next run.
  std::mt19937 random_{20240611};
};

// These values can be worked out by hand and are checked against the reference too. The later
// tests compare with the reference alone, so this one ties it to known numbers.
TEST_F(ChecksumTest, KnownValues) {
  struct Case {
    std::string bytes;
    DWORD checksum;
  };
  // Four 0xFF bytes are two words of 0xFFFF; their sum 0x1FFFE folds to 65535, and the length
  // makes 65539. The bytes 00 01 form the word 0x0100, so 256 + 2 = 258. Strings with zero bytes
  // carry an explicit length, or they would be cut short.
  const Case cases[] = {
      {"abc", 25287},  // 0x6261 + 0x63 + 3
      {std::string("\xFF\xFF\xFF\xFF", 4), 65539},
      {std::string("\x01", 1), 2},
      {std::string("\x00\x01", 2), 258},
      {std::string("\x00", 1), 1},
      {std::string(8, '\0'), 8},
      {std::string("\xFF\xFF\x01\x00", 4), 5},  // 0xFFFF + 1 folds to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checksum);
    EXPECT_EQ(c.checksum, ChecksumOf(c.bytes));
    EXPECT_EQ(c.checksum, ReferenceChecksum(c.bytes));
  }
}

// Folding once at the end must give what folding after every word gives.
TEST_F(ChecksumTest, MatchesTheWordByWordSumOnRandomFiles) {
  // The lengths lie at and around 8, 32 and the block size, where a sum taken in wider steps or by
  // blocks changes over to its remainder. Odd lengths leave a lone last byte.
  const size_t lengths[] = {1,
                            2,
                            7,
                            8,
                            9,
                            31,
                            32,
                            33,
                            4095,
                            kChecksumBlockBytes - 1,
                            kChecksumBlockBytes,
                            kChecksumBlockBytes + 1,
                            2 * kChecksumBlockBytes + 13,
                            3 * kChecksumBlockBytes - 3};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string bytes = RandomBytes(&random_, length);
    EXPECT_EQ(ReferenceChecksum(bytes), ChecksumOf(bytes));
  }
}

TEST_F(ChecksumTest, MatchesTheWordByWordSumOnEdgeValues) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wrapsToZero;  // words summing to a multiple of 65535: folds to 0xFFFF, not 0
  // Each group of four bytes is the words 0x0001 and 0xFFFE, which add up to 65535. The folded sum
  // stays 65535 and the length is 4000, so the checksum is 69535; a plain remainder by 65535 would
  // give 0 and then 4000.
  for (int i = 0; i < 1000; ++i) wrapsToZero += std::string("\x01\x00\xFE\xFF", 4);
  std::string highBytesOnly(100001, '\0');
  // Odd positions are the high bytes of little-endian words, so this makes 50000 words of 0xFF00.
  // The length is odd, and the lone last byte stays zero.
  for (size_t i = 1; i < highBytesOnly.size(); i += 2) highBytesOnly[i] = '\xFF';
  std::string eightThousands;
  // Two words of 0x8000 add up to 0x10000, which leaves nothing in the low 16 bits and one carry.
  // Losing carries would be plain to see here.
  for (uint32_t i = 0; i < kChecksumBlockBytes; ++i) eightThousands += std::string("\x00\x80", 2);
  // The one nonzero byte sits at index 3 * kChecksumBlockBytes, just past three whole blocks. A
  // sum that dropped the tail would come out as the bare length.
  std::string oneLateByte(3 * kChecksumBlockBytes + 1, '\0');
  oneLateByte.back() = '\x80';
  const Case cases[] = {
      {"all ones, every 64-bit lane carries", std::string(3 * kChecksumBlockBytes + 5, '\xFF')},
      {"all zeros", std::string(kChecksumBlockBytes + 3, '\0')},
      {"sum a multiple of 65535", wrapsToZero},
      {"0xFFFF then 0x0001", std::string("\xFF\xFF\x01\x00", 4)},
      {"high bytes only", highBytesOnly},
      {"zeros, then one lone last byte", oneLateByte},
      {"0x8000 words", eightThousands},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReferenceChecksum(c.bytes), ChecksumOf(c.bytes));
  }
}

TEST_F(ChecksumTest, AProgramImageHasItsStoredChecksumTakenOut) {
  struct Case {
    const char* name;
    size_t length;
    uint32_t peOffset;
    uint32_t magic;
  };
  // With the header at kChecksumBlockBytes - 40, the signature and magic lie in the first block
  // and the stored field, 88 bytes on, in the second. With 1000 - 92, the stored field is the last
  // four bytes of the file. The stored value can cancel out fully only where its field starts on
  // an even byte, because its halves are then the very words that were summed.
  const Case cases[] = {
      {"32-bit image", 4096, 0x80, 0x10B},
      {"64-bit image", 4097, 0xF0, 0x20B},
      {"headers straddle two blocks", kChecksumBlockBytes + 500, kChecksumBlockBytes - 40, 0x10B},
      {"headers in a later block", 3 * kChecksumBlockBytes, 2 * kChecksumBlockBytes + 8, 0x20B},
      {"headers end at the end of the file", 1000, 1000 - 92, 0x10B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero leaves nothing to take out, 0xFFFFFFFF has the largest value in both halves, and the
    // other two have unequal halves, so that mixing up or skipping one of them shows.
    const uint32_t storedValues[] = {0, 0xFFFFFFFF, 0x0001FFFF, 0x12345678};
    DWORD first = 0;
    for (uint32_t stored : storedValues) {
      SCOPED_TRACE(stored);
      random_.seed(7);  // the same bytes each time; only the stored checksum differs
      const std::string image = MakeImage(&random_, c.length, c.peOffset, c.magic, stored);
      const DWORD checksum = ChecksumOf(image);
      EXPECT_EQ(ReferenceChecksum(image), checksum);
      // Taking the stored value out makes the checksum independent of it.
      if (stored == storedValues[0]) first = checksum;
      EXPECT_EQ(first, checksum);
    }
    // An image that stores its own checksum still gives that same checksum: how images are
    // verified.
    random_.seed(7);
    const std::string sealed = MakeImage(&random_, c.length, c.peOffset, c.magic, first);
    EXPECT_EQ(first, ChecksumOf(sealed));
  }
}

TEST_F(ChecksumTest, MalformedImageHeadersAreSummedAsPlainBytes) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::string good = MakeImage(&random_, 2048, 0x100, 0x10B, 0x12345678);
  // Replaces as many bytes as it is given, so the length stays 2048 and the other header fields
  // keep their places.
  auto changed = [&good](size_t at, const std::string& with) {
    std::string bytes = good;
    bytes.replace(at, with.size(), with);
    return bytes;
  };
  auto withOffset = [&good](uint32_t offset) {
    std::string bytes = good;
    PutLittle32(&bytes, 60, offset);
    return bytes;
  };
  // Each case breaks one condition of StoredImageChecksum. An offset of 2048 - 91 fails by a
  // single byte: 1957 + 92 = 2049. The cut image was complete at 2048 bytes, and dropping its last
  // byte leaves the stored field one byte short.
  const Case cases[] = {
      {"no MZ", changed(0, "MY")},
      {"no PE signature", changed(0x100, "PX")},
      {"signature without its zero bytes", changed(0x102, "\x01")},
      {"other magic", changed(0x100 + 24, "\x0C\x01")},
      {"offset outside the file", withOffset(4096)},
      {"headers past the end", withOffset(2048 - 91)},
      {"checksum field cut by the end",
       MakeImage(&random_, 2048, 2048 - 92, 0x10B, 0x12345678).substr(0, 2047)},
      {"offset near 2^32", withOffset(0xFFFFFFF0)},
      {"MZ file shorter than a DOS header", std::string("MZ\x90\x00", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t stored;
    // Makes sure that the reference takes the plain path as well. Otherwise both sides could
    // subtract a stored value and still agree.
    ASSERT_FALSE(StoredImageChecksum(c.bytes, &stored));
    EXPECT_EQ(ReferenceChecksum(c.bytes), ChecksumOf(c.bytes));
  }
}

// The length counts modulo 2^32, and the sum goes on past 4 GiB: "abc", a hole of zeros (a
// sparse file) and "abc" again at offset 2^32 give twice the sum of "abc" (0x62C4) plus
// (2^32 + 3) modulo 2^32.
TEST_F(ChecksumTest, FilesBeyondFourGigabytes) {
#if !defined(NDEBUG)
  // Unoptimised and instrumented, summing 4 GiB takes half a minute; the optimised builds run it.
  GTEST_SKIP() << "runs in the optimised builds only";
#endif
  {
    // The stream lives in a block of its own, so it is flushed and closed before the size is read
    // and the checksum opens the file.
    std::ofstream out(folder_.Path("huge.bin"), std::ios::binary);
    out.write("abc", 3);
    // The shift is done in streamoff because 1 << 32 does not fit an int.
    out.seekp(std::streamoff{1} << 32);
    out.write("abc", 3);
    ASSERT_TRUE(out.good());
  }
  ASSERT_EQ((uint64_t{1} << 32) + 3, fs::file_size(folder_.Path("huge.bin")));
  DWORD dwCheckSum = kSentinel;
  ASSERT_EQ(S_OK, ComputeFileChecksum(folder_.Ole("huge.bin").c_str(), &dwCheckSum));
  // The second "abc" starts at an even offset, so its bytes pair into the same words as the first.
  // The sum 0xC588 is still below 65536 and needs no fold; with the length's remainder 3 the
  // result is 50571.
  EXPECT_EQ(DWORD{2 * 0x62C4 + 3}, dwCheckSum);
}

TEST_F(ChecksumTest, FailuresLeaveTheChecksumAlone) {
  WriteBytes(folder_.Path("empty.bin"), "");
  WriteBytes(folder_.Path("data.bin"), "abc");
  fs::create_directory(folder_.Path("sub"));
  // This handle stays open to the end of the test, which is what makes the "busy.bin" case fail.
  qv::UniqueResource<plat::FileHandleTraits> writer(
      plat::OpenForWriting(folder_.Ole("busy.bin").c_str()));
  ASSERT_TRUE(writer);
  struct Case {
    const char* name;
    OleString path;
    HRESULT hr;
  };
  const Case cases[] = {
      {"empty file", folder_.Ole("empty.bin"), E_FAIL},
      {"missing file", folder_.Ole("absent.bin"), E_FAIL},
      {"missing folder", folder_.Ole(fs::path("nofolder") / "x.bin"), E_FAIL},
      {"a folder", folder_.Ole("sub"), E_FAIL},
      {"a file being written", folder_.Ole("busy.bin"), E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD dwCheckSum = kSentinel;
    EXPECT_EQ(c.hr, ComputeFileChecksum(c.path.c_str(), &dwCheckSum));
    EXPECT_EQ(kSentinel, dwCheckSum);
  }
  DWORD dwCheckSum = kSentinel;
  EXPECT_EQ(E_INVALIDARG, ComputeFileChecksum(nullptr, &dwCheckSum));
  EXPECT_EQ(kSentinel, dwCheckSum);
  EXPECT_EQ(E_INVALIDARG, ComputeFileChecksum(folder_.Ole("data.bin").c_str(), nullptr));

  qv::testing::FailAllocationsAfter(0);
  const HRESULT hr = ComputeFileChecksum(folder_.Ole("data.bin").c_str(), &dwCheckSum);
  // Allocation is restored before the assertions, since reporting a result can need memory too.
  // The HRESULT is kept in a variable for that reason.
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  EXPECT_EQ(kSentinel, dwCheckSum);
}

// --- The identity of a local copy: checksum and hash in one read ------------------------------

// The hash of a file over several blocks, and of one whose last block is short, is the hash of
// its bytes; the checksum beside it is ComputeFileChecksum's.
TEST(ComputeFileIdentityTest, HashesTheBytesInTheSameReadAsTheChecksum) {
  TempFolder folder;
  std::mt19937 random(7);
  // The last length leaves three bytes after two whole blocks. The braces give the three values
  // one type, which the list in a range-based for needs.
  for (size_t length : {size_t{1}, size_t{kChecksumBlockBytes}, size_t{2 * kChecksumBlockBytes + 3}}) {
    SCOPED_TRACE(length);
    std::string bytes(length, 0);
    for (char& b : bytes) b = static_cast<char>(random());
    WriteBytes(folder.Path("f.bin"), bytes);
    const OleString path = folder.Ole("f.bin");
    qv::LocalIdentity identity;
    ASSERT_EQ(S_OK, qv::ComputeFileIdentity(path.c_str(), true, &identity));
    DWORD dwCheckSum = 0;
    ASSERT_EQ(S_OK, ComputeFileChecksum(path.c_str(), &dwCheckSum));
    EXPECT_EQ(dwCheckSum, identity.dwCheckSum);
    // The expected digest comes from one Update over the whole string, independent of how the file
    // is read in pieces.
    plat::Sha256 hash;
    uint8_t digest[plat::kSha256Bytes];
    ASSERT_TRUE(hash.Update(bytes.data(), bytes.size()) && hash.Final(digest));
    EXPECT_TRUE(identity.fHashed);
    EXPECT_EQ(0, std::memcmp(digest, identity.sha256, sizeof digest));
  }
  qv::LocalIdentity checksumOnly;
  // Set beforehand so that the check below proves the call clears the flag when no hash is asked
  // for. "f.bin" still holds the bytes of the loop's last round.
  checksumOnly.fHashed = true;
  ASSERT_EQ(S_OK, qv::ComputeFileIdentity(folder.Ole("f.bin").c_str(), false, &checksumOnly));
  EXPECT_FALSE(checksumOnly.fHashed);
  qv::LocalIdentity untouched;
  untouched.dwCheckSum = kSentinel;
  EXPECT_EQ(E_FAIL, qv::ComputeFileIdentity(folder.Ole("absent.bin").c_str(), true, &untouched));
  EXPECT_EQ(kSentinel, untouched.dwCheckSum);
  EXPECT_EQ(E_INVALIDARG, qv::ComputeFileIdentity(folder.Ole("f.bin").c_str(), true, nullptr));
}

// Bytes handed over in pieces of any size, words and image headers split across them, give the
// identity of the whole: the reference checksum and the SHA-256 of the bytes.
TEST_F(ChecksumTest, IdentityBuilderGivesTheWholesIdentityWhateverThePieces) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The header at 0x7D puts the stored field at 213 to 216. In pieces of 8 it is split between the
  // piece 208 to 215 and the next one, and in pieces of 7 the offset field at 60 to 63 is split
  // after 62. The field also starts on an odd byte, so its halves are not words of the sum; the
  // result must still equal the reference, which subtracts them all the same.
  const Case cases[] = {
      {"odd length", RandomBytes(&random_, 100003)},
      {"image whose headers straddle pieces", MakeImage(&random_, 5000, 0x7D, 0x10B, 0x12345678)},
      {"one byte", std::string(1, '\xff')},
  };
  // Odd sizes break 16-bit words across calls: a first piece of 3 ends after the low byte of the
  // second word.
  const uint32_t kPieces[] = {1, 3, 7, 8, 9, 4096 + 5};
  for (const Case& c : cases) {
    for (uint32_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      qv::IdentityBuilder builder(true);
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        // The last piece is whatever remains, so no read goes past the end of the string.
        const size_t n = std::min<size_t>(piece, c.bytes.size() - at);
        builder.Add(reinterpret_cast<const uint8_t*>(c.bytes.data()) + at,
                    static_cast<uint32_t>(n));
      }
      EXPECT_EQ(c.bytes.size(), builder.Length());
      qv::LocalIdentity identity;
      ASSERT_EQ(S_OK, builder.Finish(&identity));
      EXPECT_EQ(ReferenceChecksum(c.bytes), identity.dwCheckSum);
      plat::Sha256 hash;
      uint8_t digest[plat::kSha256Bytes];
      ASSERT_TRUE(hash.Update(c.bytes.data(), c.bytes.size()) && hash.Final(digest));
      EXPECT_TRUE(identity.fHashed);
      EXPECT_EQ(0, std::memcmp(digest, identity.sha256, sizeof digest));
    }
  }
  // Finish without any Add must fail and leave the caller's checksum as it was, just as an empty
  // file does in ComputeFileChecksum.
  qv::IdentityBuilder empty(false);
  qv::LocalIdentity untouched;
  untouched.dwCheckSum = kSentinel;
  EXPECT_EQ(E_FAIL, empty.Finish(&untouched)) << "an empty file has no checksum";
  EXPECT_EQ(kSentinel, untouched.dwCheckSum);
}

TEST(MatchesStoredVersionTest, HashAndChecksumMustBothMatchWhereAHashIsRecorded) {
  qv::LocalIdentity local;
  local.dwCheckSum = 77;
  local.fHashed = true;
  // The cast keeps the low byte once i * 9 passes 255, for example 29 * 9 = 261 becomes 5.
  for (size_t i = 0; i < plat::kSha256Bytes; ++i) local.sha256[i] = static_cast<uint8_t>(i * 9);
  OLECHAR same[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(local.sha256, same);
  OleString other(same);
  // One changed digit leaves a well-formed hash of the same length, so the mismatch comes from
  // comparing and not from a failure to read it.
  other[0] = other[0] == OLESTR('0') ? OLESTR('1') : OLESTR('0');
  qv::LocalIdentity unhashed = local;
  // The digest bytes are still the matching ones; the cleared flag alone must prevent the match.
  unhashed.fHashed = false;
  const struct {
    const char* name;
    const qv::LocalIdentity* local;
    DWORD stored;
    const OLECHAR* sha256;
    bool matches;
  } kCases[] = {
      {"hash and checksum", &local, 77, same, true},
      {"hash, other checksum", &local, 78, same, false},
      {"checksum, other hash", &local, 77, other.c_str(), false},
      {"no hash recorded: checksum", &local, 77, OLESTR(""), true},
      {"no hash recorded: other checksum", &local, 78, OLESTR(""), false},
      {"null hash: checksum", &local, 77, nullptr, true},
      {"local hash failed", &unhashed, 77, same, false},
      {"recorded hash unreadable", &local, 77, OLESTR("xyz"), false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.matches, qv::MatchesStoredVersion(*c.local, c.stored, c.sha256)) << c.name;
  }
}

// --- The read-only state ----------------------------------------------------------------------

bool IsReadOnly(const OleString& path) {
  return (plat::GetAttributes(path.c_str()) & plat::kAttributeReadOnly) != 0;
}

class WritableTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

TEST_F(WritableTest, ChangesOnlyTheReadOnlyState) {
  struct Case {
    bool readOnlyBefore;
    bool writable;
  };
  // Both starting states are paired with both requests, so the two cases that ask for the state
  // already there are covered as well.
  const Case cases[] = {{false, false}, {false, true}, {true, true}, {true, false}};
  const OleString path = folder_.Ole("copy.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readOnlyBefore) + " -> writable " + std::to_string(c.writable));
    WriteBytes(folder_.Path("copy.txt"), "contents");
    // "Normal" is the name of no attribute at all; it stands alone or not at all.
    const uint32_t kStateBits = plat::kAttributeReadOnly | plat::kAttributeNormal;
    // The remaining bits are recorded before the change and compared after it. Normal is masked
    // out because it can come or go when the read-only bit changes.
    const uint32_t others = plat::GetAttributes(path.c_str()) & ~kStateBits;
    ASSERT_TRUE(plat::SetAttributes(
        path.c_str(), c.readOnlyBefore ? others | plat::kAttributeReadOnly : others));
    SetFileWritable(path.c_str(), c.writable);
    EXPECT_EQ(!c.writable, IsReadOnly(path));
    EXPECT_EQ(others, plat::GetAttributes(path.c_str()) & ~kStateBits);
    // The contents are read before the file is opened for writing below, so this check sees the
    // effect of SetFileWritable alone.
    EXPECT_EQ("contents", ReadBytes(folder_.Path("copy.txt")));
    // The state is what keeps writers out.
    qv::UniqueResource<plat::FileHandleTraits> writer(plat::OpenForWriting(path.c_str()));
    EXPECT_EQ(c.writable, writer.IsValid());
    // The handle is closed before the state changes again. The file is then made writable so that
    // the next round can write to the same name.
    writer.Reset();
    SetFileWritable(path.c_str(), true);
  }
}

#if defined(_WIN32)
TEST_F(WritableTest, KeepsHiddenSystemAndArchiveAttributes) {
  constexpr uint32_t kHidden = 0x2, kSystem = 0x4, kArchive = 0x20;
  const OleString path = folder_.Ole("flags.txt");
  WriteBytes(folder_.Path("flags.txt"), "x");
  ASSERT_TRUE(plat::SetAttributes(path.c_str(), kHidden | kSystem | kArchive));
  SetFileWritable(path.c_str(), false);
  // The whole value is compared here, with nothing masked, so an attribute that was lost or added
  // would fail the test.
  EXPECT_EQ(kHidden | kSystem | kArchive | plat::kAttributeReadOnly,
            plat::GetAttributes(path.c_str()));
  SetFileWritable(path.c_str(), true);
  EXPECT_EQ(kHidden | kSystem | kArchive, plat::GetAttributes(path.c_str()));
  ASSERT_TRUE(plat::SetAttributes(path.c_str(), plat::kAttributeNormal));
}
#else
TEST_F(WritableTest, KeepsTheOtherPermissionBits) {
  const fs::path file = folder_.Path("modes.txt");
  WriteBytes(file, "x");
  using fs::perms;
  fs::permissions(file, perms::owner_all | perms::group_read | perms::group_exec |
                            perms::others_read);
  SetFileWritable(folder_.Ole("modes.txt").c_str(), false);
  // Starting from 0754, read-only gives 0554: the owner's write bit goes and the read and execute
  // bits stay.
  EXPECT_EQ(perms::owner_read | perms::owner_exec | perms::group_read | perms::group_exec |
                perms::others_read,
            fs::status(file).permissions());
  SetFileWritable(folder_.Ole("modes.txt").c_str(), true);
  // Back at 0754. Making the file writable returns the owner's write bit and gives none to the
  // group or to others.
  EXPECT_EQ(perms::owner_all | perms::group_read | perms::group_exec | perms::others_read,
            fs::status(file).permissions());
}
#endif

TEST_F(WritableTest, AMissingFileIsLeftAlone) {
  const OleString missing = folder_.Ole("absent.txt");
  const OleString inMissingFolder = folder_.Ole(fs::path("nofolder") / "absent.txt");
  for (bool writable : {true, false}) {
    SetFileWritable(missing.c_str(), writable);
    SetFileWritable(inMissingFolder.c_str(), writable);
    SetFileWritable(nullptr, writable);
  }
  // SetFileWritable's result is not looked at here, so the empty folder is the evidence that
  // neither file nor folder was created. The null path has to be tolerated for the loop to get
  // this far.
  EXPECT_TRUE(fs::is_empty(folder_.Path()));
}

}  // namespace
