// How the client judges a local copy against the stored version and its own record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/state_files.h"
#include "wire/checksum.h"

namespace qv::cli {
namespace {

const std::string kStored(64, 'a');
const std::string kOlder(64, 'b');
const std::string kEdited(64, 'c');

LocalFile Copy(const std::string& sha, uint32_t checksum, bool writable) {
  LocalFile local;
  local.exists = true;
  local.writable = writable;
  local.size = 1;
  local.sha256 = sha;
  local.checksum = checksum;
  return local;
}

struct StateCase {
  const char* name;
  LocalFile local;
  StoredVersion stored;
  std::optional<std::string> placed;
  bool mine;
  CopyState state;
  bool holdsStored;
  CopyEdits edits;  // what a broken checkout's old holder is told the copy holds
};

const StateCase kStates[] = {
    {"NoFile", LocalFile{}, {kStored, 1}, kStored, false, CopyState::kMissing, false,
     CopyEdits::kNoCopy},
    {"StoredVersion", Copy(kStored, 1, false), {kStored, 1}, kStored, false, CopyState::kCurrent,
     true, CopyEdits::kUnchanged},
    {"StoredVersionNeverRecorded", Copy(kStored, 1, false), {kStored, 1}, std::nullopt, false,
     CopyState::kCurrent, true, CopyEdits::kUnchanged},
    {"OlderVersionAsPlaced", Copy(kOlder, 2, false), {kStored, 1}, kOlder, false,
     CopyState::kStale, false, CopyEdits::kUnchanged},
    {"EditedReadOnly", Copy(kEdited, 3, false), {kStored, 1}, kOlder, false,
     CopyState::kModified, false, CopyEdits::kEdited},
    {"EditedInACheckout", Copy(kEdited, 3, true), {kStored, 1}, kStored, true,
     CopyState::kModified, false, CopyEdits::kEdited},
    {"CurrentInACheckout", Copy(kStored, 1, true), {kStored, 1}, kStored, true,
     CopyState::kCurrent, true, CopyEdits::kUnchanged},
    {"WritableWithoutCheckout", Copy(kStored, 1, true), {kStored, 1}, kStored, false,
     CopyState::kWritableWithoutCheckout, true, CopyEdits::kUnchanged},
    {"EditedWithoutCheckout", Copy(kEdited, 3, true), {kStored, 1}, kStored, false,
     CopyState::kWritableWithoutCheckout, false, CopyEdits::kEdited},
    // Without the workspace's hash: the checksum and the record decide.
    {"ChecksumAndRecordAgree", Copy(kStored, 1, false), {std::nullopt, 1}, kStored, false,
     CopyState::kCurrent, true, CopyEdits::kUnchanged},
    {"ChecksumCollisionWithAnEdit", Copy(kEdited, 1, false), {std::nullopt, 1}, kStored, false,
     CopyState::kModified, false, CopyEdits::kEdited},
    {"OtherChecksumAsPlaced", Copy(kOlder, 2, false), {std::nullopt, 1}, kOlder, false,
     CopyState::kStale, false, CopyEdits::kUnchanged},
    {"SameChecksumNoRecord", Copy(kStored, 1, false), {std::nullopt, 1}, std::nullopt, false,
     CopyState::kCurrent, true, CopyEdits::kUnchanged},
    {"OtherChecksumNoRecord", Copy(kOlder, 2, false), {std::nullopt, 1}, std::nullopt, false,
     CopyState::kModified, false, CopyEdits::kEdited},
};

class ClassifyCopyTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ClassifyCopyTest, TellsTheStateAndWhetherReplacingLosesAnything) {
  const StateCase& c = GetParam();
  EXPECT_EQ(CopyStateName(c.state), std::string(CopyStateName(
                                        ClassifyCopy(c.local, c.stored, c.placed, c.mine))));
  EXPECT_EQ(c.holdsStored, HoldsStoredVersion(c.local, c.stored, c.placed));
  EXPECT_EQ(static_cast<int>(c.edits), static_cast<int>(EditsOf(c.local, c.stored, c.placed)));
  // The same with the record read only when it is asked for.
  const RecordOnDemand onDemand([&]() -> std::optional<PlacedRecord> {
    if (!c.placed) return std::nullopt;
    return PlacedRecord{*c.placed, std::string()};
  });
  EXPECT_EQ(CopyStateName(c.state),
            std::string(CopyStateName(ClassifyCopy(c.local, c.stored, onDemand, c.mine))));
}

INSTANTIATE_TEST_SUITE_P(Table, ClassifyCopyTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// A program image of `size` bytes whose headers start at `ntOffset`, with a stored CheckSum.
std::vector<uint8_t> ProgramImage(size_t size, uint32_t ntOffset) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(ntOffset);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  bytes[0] = 'M';
  bytes[1] = 'Z';
  std::memcpy(bytes.data() + 60, &ntOffset, 4);
  std::memcpy(bytes.data() + ntOffset, "PE\0\0", 4);
  bytes[ntOffset + 24] = 0x0B;
  bytes[ntOffset + 25] = 0x01;
  const uint32_t stored = 0xBEEF1234;
  std::memcpy(bytes.data() + ntOffset + 88, &stored, 4);
  return bytes;
}

std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Fed in pieces, the checksum is the one the workspace computes over the whole contents, however
// the pieces cut the words and the image's headers.
TEST(StreamedChecksumTest, EqualsTheWholeContentsChecksumForAnyPieces) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool image;  // the stored CheckSum is taken out of the sum
  };
  auto cut = [](std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  auto unsigned_ = [](std::vector<uint8_t> bytes, uint32_t ntOffset) {
    bytes[ntOffset] = 'X';
    return bytes;
  };
  const Case cases[] = {
      {"abc", {'a', 'b', 'c'}, false},
      {"AllOnes", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"AllZero", std::vector<uint8_t>(1000, 0), false},
      {"OddNoise", Noise(4097, 1), false},
      {"EvenNoise", Noise(70000, 2), false},
      {"ImageHeadersEarly", ProgramImage(600, 40), true},
      {"ImageHeadersLate", ProgramImage(5000, 3000), true},
      {"ImageHeadersAtTheEnd", ProgramImage(3092, 3000), true},
      {"ImageHeadersPastTheEnd", cut(ProgramImage(3092, 3000), 3091), false},
      {"MZWithoutSignature", unsigned_(ProgramImage(600, 200), 200), false},
  };
  const size_t pieces[] = {2, 6, 64, 66, 1000, 1u << 20};
  for (const Case& c : cases) {
    const uint32_t whole = wire::ComputeChecksum(c.bytes.data(), c.bytes.size());
    if (c.image) {
      // Taking the stored CheckSum out sums the image as though that field held zeros.
      std::vector<uint8_t> zeroed = c.bytes;
      const uint32_t ntOffset = zeroed[60] | zeroed[61] << 8;
      std::memset(zeroed.data() + ntOffset + 88, 0, 4);
      ASSERT_EQ(whole, wire::ComputeChecksum(zeroed.data(), zeroed.size())) << c.name;
    }
    for (size_t piece : pieces) {
      wire::FileChecksum streamed;
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        streamed.Update(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
      }
      EXPECT_EQ(whole, streamed.Value()) << c.name << " in pieces of " << piece;
    }
  }
}

std::string Le64(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// The piece digest as defined: the SHA-256 of the length and of every piece's SHA-256 in order.
std::string DefinedPieceDigest(const std::string& bytes) {
  std::string message = Le64(bytes.size());
  const size_t piece = PieceDigest::kPieceBytes;
  for (size_t at = 0; at == 0 || at < bytes.size(); at += piece) {
    const std::string hex = Sha256Hex(bytes.data() + at, std::min(piece, bytes.size() - at));
    for (size_t i = 0; i < hex.size(); i += 2) {
      message.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
  }
  return Sha256Hex(message.data(), message.size());
}

std::string NoiseText(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = Noise(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

// Read from a file, the SHA-256, the checksum and the piece digest are those of its bytes,
// however many pieces the threads hash and in whatever order they finish.
TEST(ReadLocalFileTest, GivesTheHashesOfTheBytes) {
  const qv::testing::TempFolder folder;
  const size_t piece = PieceDigest::kPieceBytes;
  const size_t sizes[] = {0, 1, 3, piece - 1, piece, piece + 1, 5 * piece + 7};
  for (size_t size : sizes) {
    const std::string bytes = NoiseText(size, static_cast<uint32_t>(size));
    qv::testing::WriteBytes(folder.Path("f.bin"), bytes);
    const LocalFile local = ReadLocalFile(folder.Path("f.bin"));
    EXPECT_EQ(size, local.size);
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), local.sha256) << size;
    EXPECT_EQ(DefinedPieceDigest(bytes), local.pieces) << size;
    EXPECT_EQ(wire::ComputeChecksum(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             bytes.size()),
              local.checksum)
        << size;
  }
}

// A record lets the copy's SHA-256 be learnt from its piece digest, but only when every byte
// still matches: an edit of one byte anywhere, with the size and the time stamp kept, or a record
// without a piece digest, makes the copy be hashed as a whole.
TEST(ReadLocalFileTest, TakesTheRecordsHashOnlyForTheBytesThatWerePlaced) {
  const qv::testing::TempFolder folder;
  const std::filesystem::path copy = folder.Path("copy.bin");
  const size_t piece = PieceDigest::kPieceBytes;
  const std::string placed = NoiseText(3 * piece + 5, 7);
  qv::testing::WriteBytes(copy, placed);
  const std::filesystem::file_time_type stamp = std::filesystem::last_write_time(copy);
  const LocalFile read = ReadLocalFile(copy, LocalContents::kSha256);
  // A stand-in hash in the record shows which way the answer came.
  const PlacedRecord record{std::string(64, 'e'), read.pieces};
  EXPECT_EQ(record.sha256, ReadLocalFile(copy, LocalContents::kSha256, record).sha256);

  struct Edit {
    const char* name;
    size_t at;  // the byte changed; npos: none
    bool withPieces;
  };
  const Edit edits[] = {
      {"FirstByte", 0, true},
      {"InTheMiddlePiece", piece + 17, true},
      {"LastByte", placed.size() - 1, true},
      {"RecordWithoutPieces", std::string::npos, false},
  };
  for (const Edit& edit : edits) {
    std::string bytes = placed;
    if (edit.at != std::string::npos) bytes[edit.at] = static_cast<char>(bytes[edit.at] ^ 1);
    qv::testing::WriteBytes(copy, bytes);
    std::filesystem::last_write_time(copy, stamp);
    const PlacedRecord used{record.sha256, edit.withPieces ? record.pieces : std::string()};
    const LocalFile local = ReadLocalFile(copy, LocalContents::kSha256, used);
    EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), local.sha256) << edit.name;
    EXPECT_EQ(DefinedPieceDigest(bytes), local.pieces) << edit.name;
  }
}

// The decision the client takes from one read of a copy and its record, on real files of more
// than one piece: an edit that keeps the size and the time stamp still counts as an edit.
TEST(ReadLocalFileTest, OneReadTellsTheCopysState) {
  const qv::testing::TempFolder folder;
  const std::string placed = NoiseText(2 * PieceDigest::kPieceBytes + 3, 11);
  std::string edited = placed;
  edited[PieceDigest::kPieceBytes + 1] ^= 0x40;
  const std::string placedSha = Sha256Hex(placed.data(), placed.size());
  const std::string newerSha(64, 'd');
  struct Case {
    const char* name;
    const std::string* bytes;  // null: no file
    std::string stored;
    CopyState state;
  };
  const Case cases[] = {
      {"Missing", nullptr, placedSha, CopyState::kMissing},
      {"Current", &placed, placedSha, CopyState::kCurrent},
      {"Stale", &placed, newerSha, CopyState::kStale},
      {"ModifiedCurrent", &edited, placedSha, CopyState::kModified},
      {"ModifiedStale", &edited, newerSha, CopyState::kModified},
  };
  for (const Case& c : cases) {
    // A file of its own for each case: a read-only file cannot be removed everywhere.
    const std::filesystem::path copy = folder.Path(std::string(c.name) + ".bin");
    qv::testing::WriteBytes(copy, placed);
    const std::filesystem::file_time_type stamp = std::filesystem::last_write_time(copy);
    const LocalFile first = ReadLocalFile(copy, LocalContents::kSha256);
    const PlacedRecord record{first.sha256, first.pieces};
    if (c.bytes == nullptr) {
      std::filesystem::remove(copy);
    } else {
      qv::testing::WriteBytes(copy, *c.bytes);
      std::filesystem::last_write_time(copy, stamp);
    }
    std::error_code ignored;  // no file to protect in the first case
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove, ignored);
    const LocalFile local = ReadLocalFile(copy, LocalContents::kSha256, record);
    EXPECT_STREQ(CopyStateName(c.state),
                 CopyStateName(ClassifyCopy(local, StoredVersion{c.stored, 0}, record.sha256,
                                            false)))
        << c.name;
  }
}

// Read from an opened folder, a copy answers as it does by its whole path: its attributes, its
// hashes, what is missing, a folder; a folder that is not there holds only missing copies. A
// record is taken as it is by path.
TEST(CopiesFolderTest, ReadsEachCopyAsItsPathDoes) {
  const qv::testing::TempFolder folder;
  const std::filesystem::path tree = folder.Path("tree");
  std::filesystem::create_directories(tree / "1");
  std::filesystem::create_directories(tree / "2" / "sub");
  const std::string small = NoiseText(1000, 3);
  const std::string large = NoiseText(PieceDigest::kPieceBytes + 9, 4);
  qv::testing::WriteBytes(tree / "1" / "small.bin", small);
  qv::testing::WriteBytes(tree / "2" / "large.bin", large);
  std::filesystem::permissions(tree / "2" / "large.bin", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  const LocalFile placedLarge = ReadLocalFile(tree / "2" / "large.bin", LocalContents::kSha256);
  struct Case {
    const char* relative;
    LocalContents contents;
    std::optional<PlacedRecord> record;
  };
  const Case cases[] = {
      {"1/small.bin", LocalContents::kSha256AndChecksum, std::nullopt},
      {"1/small.bin", LocalContents::kSha256, PlacedRecord{std::string(64, 'e'), std::string()}},
      {"2/large.bin", LocalContents::kSha256, std::nullopt},
      // A stand-in hash in the record shows that the record's answer is taken as by path.
      {"2/large.bin", LocalContents::kSha256, PlacedRecord{std::string(64, 'e'), placedLarge.pieces}},
      {"2/large.bin", LocalContents::kNone, std::nullopt},
      {"2/sub", LocalContents::kSha256, std::nullopt},
      {"3/missing.bin", LocalContents::kSha256, std::nullopt},
  };
  const CopiesFolder copies(tree);
  const CopiesFolder none(folder.Path("no-tree"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const RecordOnDemand record([&] { return c.record; });
    const LocalFile byPath = ReadLocalFile(tree / c.relative, c.contents, c.record);
    const LocalFile opened = copies.Read(std::filesystem::u8path(c.relative), c.contents, record);
    EXPECT_EQ(byPath.exists, opened.exists);
    EXPECT_EQ(byPath.isFolder, opened.isFolder);
    EXPECT_EQ(byPath.writable, opened.writable);
    EXPECT_EQ(byPath.size, opened.size);
    EXPECT_EQ(byPath.sha256, opened.sha256);
    EXPECT_EQ(byPath.pieces, opened.pieces);
    EXPECT_EQ(byPath.checksum, opened.checksum);
    EXPECT_FALSE(none.Read(std::filesystem::u8path(c.relative), c.contents, record).exists);
  }
}

TEST(WorkspaceFolderNameTest, EscapesAsTheCheckoutTreeDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/a/ws.qvws", "~47~home~47~a~47~ws.qvws"},
      {"\\\\srv\\share\\w", "srv~_~share~_~w"},
      {"C:\\w?*|<>\"", "C~58~~_~w~63~~42~~124~~60~~62~~34~"},
      {"a~b", "a~~b"},
      {std::string("a\0b", 3), "a~0~b"},
      {"..", "~46~~46~"},
      {". .", "~46~ ~46~"},
      {"a.b", "a.b"},
  };
  for (const auto& [identifier, folder] : cases) {
    EXPECT_EQ(folder, WorkspaceFolderName(identifier)) << identifier;
  }
}

// A name that fits is kept; a longer one keeps its start and short extension around a hash of
// the whole name, and is never cut inside a character.
TEST(ShortenedStateNameTest, CutsLongNamesKeepingTheirStartTheirExtensionAndAHash) {
  const std::string longAscii = std::string(246, 'r') + ".txt";
  std::string longTwoByte;
  while (longTwoByte.size() < 246) longTwoByte += "\xc3\xa9";
  longTwoByte += ".txt";
  struct Row {
    std::string name;
    std::string start;      // what the shortened name begins with
    std::string extension;  // what it ends with
  };
  const Row rows[] = {
      {"1-20270104T110313Z-1-report.txt", "1-20270104T110313Z-1-report.txt", ".txt"},
      {std::string(kMaxStateNameBytes, 'a'), std::string(kMaxStateNameBytes, 'a'), "a"},
      {longAscii, std::string(179, 'r') + "~", ".txt"},
      {longTwoByte, "\xc3\xa9", ".txt"},
      {std::string(300, 'x') + ".a-very-long-extension", std::string(183, 'x') + "~", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string shortened = ShortenedStateName(row.name);
    EXPECT_LE(shortened.size(), kMaxStateNameBytes);
    EXPECT_EQ(0u, shortened.find(row.start)) << shortened;
    EXPECT_EQ(shortened.size() - row.extension.size(), shortened.rfind(row.extension)) << shortened;
    OleText utf16;
    EXPECT_TRUE(FromUtf8(shortened, &utf16)) << shortened;
    if (row.name.size() <= kMaxStateNameBytes) {
      EXPECT_EQ(row.name, shortened);
    } else {
      const std::string hash = Sha256Hex(row.name.data(), row.name.size()).substr(0, 16);
      EXPECT_NE(std::string::npos, shortened.find("~" + hash)) << shortened;
    }
  }
  // Two long names that differ only past the cut stay apart.
  EXPECT_NE(ShortenedStateName(longAscii + "1"), ShortenedStateName(longAscii + "2"));
}

}  // namespace
}  // namespace qv::cli
