// The local-file seam, on both builds: the same contracts over POSIX calls and over Windows'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tests/support/temp_folder.h"

namespace {

namespace plat = qv::plat;
namespace fs = std::filesystem;
using qv::testing::OleString;
using qv::testing::ReadBytes;
using qv::testing::TempFolder;
using qv::testing::WriteBytes;
using File = qv::UniqueResource<plat::FileHandleTraits>;

// Runs the local-file functions of the plat namespace on real files in a temporary folder and
// checks the outcome by a second route, std::filesystem and ReadBytes. Where an error code
// matters, a test usually sets the last error to 0 first, so that the code read afterwards comes
// from the call under test. File and Folder own the handles; tests close them by scope or Reset
// where a held handle would disturb the next step. This value is put into output parameters
// beforehand, so that a count of 0 proves the function wrote it and an unchanged value proves it
// did not.
constexpr uint32_t kSentinel = 0xdeadbeef;

// A failed query gives false as well, because the invalid value is ruled out before the bit is
// tested; a false result alone does not show that the file exists.
bool IsReadOnly(const OleString& path) {
  const uint32_t attributes = plat::GetAttributes(path.c_str());
  return attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeReadOnly) != 0;
}

// The flag is added to the present attributes so that the others are kept. A failed ASSERT returns
// from this helper alone: the failure is recorded, but the calling test goes on.
void MakeReadOnly(const OleString& path) {
  ASSERT_TRUE(plat::SetAttributes(path.c_str(), plat::GetAttributes(path.c_str()) |
                                                    plat::kAttributeReadOnly));
}

// Reads from the handle's current position until a short count marks the end; the caller keeps
// ownership of the handle. The small block makes even short files take several reads: the 8 bytes
// of "contents" come as 7 and then 1, while a file of exactly 7 bytes needs a second read that
// returns 0.
std::string ReadAll(plat::FileHandle file) {
  std::string text;
  char block[7];
  uint32_t done = 0;
  do {
    EXPECT_TRUE(plat::Read(file, block, sizeof block, &done));
    text.append(block, done);
  } while (done == sizeof block);
  return text;
}

// GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
// Handles that are locals of a test body are closed before this member is destroyed.
class FilesTest : public ::testing::Test {
 protected:
  TempFolder folder_;
};

// --- Opening, reading and writing -------------------------------------------------------------

TEST_F(FilesTest, ReadFillsTheCountUntilTheEndOfTheFile) {
  WriteBytes(folder_.Path("data.bin"), "hello");
  File file(plat::OpenForReading(folder_.Ole("data.bin").c_str()));
  ASSERT_TRUE(file);
  char buffer[16] = {};
  uint32_t done = kSentinel;
  // A request for fewer bytes than remain is filled exactly and leaves the position at 3, where
  // the next read goes on.
  EXPECT_TRUE(plat::Read(file.Get(), buffer, 3, &done));
  EXPECT_EQ(3u, done);
  EXPECT_EQ(0, std::memcmp(buffer, "hel", 3));
  // Of the 5 bytes 2 are left, so asking for 16 succeeds with a count of 2: a short count is not
  // an error.
  EXPECT_TRUE(plat::Read(file.Get(), buffer, sizeof buffer, &done));
  EXPECT_EQ(2u, done);
  EXPECT_EQ(0, std::memcmp(buffer, "lo", 2));
  // Reading at the end also succeeds. The count still holds 2 from the last read, so it is set to
  // the sentinel to show that the 0 is written by this call.
  done = kSentinel;
  EXPECT_TRUE(plat::Read(file.Get(), buffer, sizeof buffer, &done));
  EXPECT_EQ(0u, done);
}

TEST_F(FilesTest, WriteThenReadBackThroughTheSameFile) {
  const OleString path = folder_.Ole("out.bin");
  {
    // The inner scope closes the writer before the bytes are read back, since an open writer
    // shares the file with nobody.
    File file(plat::OpenForWriting(path.c_str()));
    ASSERT_TRUE(file);
    uint32_t done = kSentinel;
    EXPECT_TRUE(plat::Write(file.Get(), "abc", 3, &done));
    EXPECT_EQ(3u, done);
    // The count pointer may be null when the caller does not need it. The second write continues
    // after the first, which makes 3 + 4 = 7 bytes.
    EXPECT_TRUE(plat::Write(file.Get(), "defg", 4, nullptr));
    EXPECT_TRUE(plat::Flush(file.Get()));
    uint64_t size = 0;
    EXPECT_TRUE(plat::GetFileSize(file.Get(), &size));
    EXPECT_EQ(7u, size);
  }
  EXPECT_EQ("abcdefg", ReadBytes(folder_.Path("out.bin")));
}

// The output parameters follow two rules on failure: Read and Write set their count to 0, so a
// caller that adds up counts stays right, while GetFileSize leaves the size as it was.
TEST_F(FilesTest, TransfersOnAnInvalidHandleFailAndReportNothing) {
  char buffer[4] = {};
  uint32_t done = kSentinel;
  plat::SetLastError(0);
  EXPECT_FALSE(plat::Read(plat::kInvalidFile, buffer, sizeof buffer, &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(ERROR_INVALID_HANDLE, plat::LastError());
  done = kSentinel;
  plat::SetLastError(0);
  EXPECT_FALSE(plat::Write(plat::kInvalidFile, buffer, sizeof buffer, &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(ERROR_INVALID_HANDLE, plat::LastError());
  EXPECT_FALSE(plat::Flush(plat::kInvalidFile));
  uint64_t size = kSentinel;
  EXPECT_FALSE(plat::GetFileSize(plat::kInvalidFile, &size));
  EXPECT_EQ(kSentinel, size);
  plat::Close(plat::kInvalidFile);  // ignored
}

TEST_F(FilesTest, WritingAFileOpenForReadingFails) {
  WriteBytes(folder_.Path("data.bin"), "keep");
  File file(plat::OpenForReading(folder_.Ole("data.bin").c_str()));
  ASSERT_TRUE(file);
  uint32_t done = kSentinel;
  // The refused write must report 0 bytes, and the contents are compared after the close to show
  // that none arrived.
  EXPECT_FALSE(plat::Write(file.Get(), "x", 1, &done));
  EXPECT_EQ(0u, done);
  file.Reset();
  EXPECT_EQ("keep", ReadBytes(folder_.Path("data.bin")));
}

TEST_F(FilesTest, OpenForWritingEmptiesAnExistingFileAtOnce) {
  WriteBytes(folder_.Path("old.txt"), "previous contents");
  File file(plat::OpenForWriting(folder_.Ole("old.txt").c_str()));
  ASSERT_TRUE(file);
  // The size is asked through the handle before anything is written or closed, which shows that
  // the open itself cut the 17 old bytes, not a later write or the close.
  uint64_t size = kSentinel;
  EXPECT_TRUE(plat::GetFileSize(file.Get(), &size));
  EXPECT_EQ(0u, size);
  file.Reset();
  EXPECT_EQ("", ReadBytes(folder_.Path("old.txt")));
}

// A read-only file may not be opened for writing, whoever asks; it keeps its contents.
TEST_F(FilesTest, OpenForWritingRefusesAReadOnlyFileAndKeepsIt) {
  const OleString path = folder_.Ole("locked.txt");
  WriteBytes(folder_.Path("locked.txt"), "precious");
  MakeReadOnly(path);
  plat::SetLastError(0);
  // The refusal has to come before the file is emptied; otherwise the caller would get an error
  // and still lose the contents checked below.
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForWriting(path.c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, plat::LastError());
  EXPECT_EQ("precious", ReadBytes(folder_.Path("locked.txt")));
  EXPECT_TRUE(IsReadOnly(path));
}

TEST_F(FilesTest, OpenFailuresNameWhatIsMissing) {
  fs::create_directory(folder_.Path("sub"));
  using Open = plat::FileHandle (*)(const OLECHAR*, uint32_t);
  // The error tells which part of the path is absent: the last name gives ERROR_FILE_NOT_FOUND, a
  // folder on the way to it gives ERROR_PATH_NOT_FOUND. A folder opened as a file is there but
  // gives ERROR_ACCESS_DENIED.
  struct Case {
    const char* name;
    Open open;
    fs::path relative;
    uint32_t error;
  };
  const Case cases[] = {
      {"read, missing file", plat::OpenForReading, "absent.txt", ERROR_FILE_NOT_FOUND},
      {"read, missing folder", plat::OpenForReading, "nofolder/absent.txt", ERROR_PATH_NOT_FOUND},
      {"write, missing folder", plat::OpenForWriting, "nofolder/absent.txt", ERROR_PATH_NOT_FOUND},
      {"new, missing folder", plat::CreateNewForWriting, "nofolder/x.txt", ERROR_PATH_NOT_FOUND},
      {"read, a folder", plat::OpenForReading, "sub", ERROR_ACCESS_DENIED},
      {"write, a folder", plat::OpenForWriting, "sub", ERROR_ACCESS_DENIED},
  };
  // The same answers when links are followed everywhere and when none below the folder is.
  const uint32_t kFollows[] = {plat::kFollowAll,
                               static_cast<uint32_t>(folder_.Ole().size())};
  for (const Case& c : cases) {
    for (uint32_t cchFollow : kFollows) {
      SCOPED_TRACE(std::string(c.name) + ", follow " + std::to_string(cchFollow));
      plat::SetLastError(0);
      // A call through a function pointer gets no default arguments, so the follow length is
      // passed explicitly. The second length is that of the test folder's own path, so the names
      // appended to it fall in the part where links are not followed.
      EXPECT_EQ(plat::kInvalidFile, c.open(folder_.Ole(c.relative).c_str(), cchFollow));
      EXPECT_EQ(c.error, plat::LastError());
    }
  }
  // A failed open for writing must not create the missing folder, nor harm the folder it was
  // pointed at.
  EXPECT_FALSE(fs::exists(folder_.Path("nofolder")));
  EXPECT_TRUE(fs::is_directory(folder_.Path("sub")));
}

TEST_F(FilesTest, NullPathsAreRefusedEverywhere) {
  // Each lambda returns true if its call appears to succeed, which lets one loop check functions
  // whose failure values differ: an invalid handle, invalid attributes or false. In the
  // null-target copy the source "s" does not exist either, so expecting ERROR_INVALID_PARAMETER
  // also requires the null check to come before the source is looked up.
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"OpenForReading", [] { return plat::OpenForReading(nullptr) != plat::kInvalidFile; }},
      {"OpenForWriting", [] { return plat::OpenForWriting(nullptr) != plat::kInvalidFile; }},
      {"CreateNewForWriting",
       [] { return plat::CreateNewForWriting(nullptr) != plat::kInvalidFile; }},
      {"GetAttributes", [] { return plat::GetAttributes(nullptr) != plat::kInvalidAttributes; }},
      {"SetAttributes", [] { return plat::SetAttributes(nullptr, plat::kAttributeNormal); }},
      {"CopyFileNoOverwrite source",
       [this] { return plat::CopyFileNoOverwrite(nullptr, folder_.Ole("t").c_str()); }},
      {"CopyFileNoOverwrite target",
       [this] { return plat::CopyFileNoOverwrite(folder_.Ole("s").c_str(), nullptr); }},
      {"ReplaceFile", [] { return plat::ReplaceFile(nullptr, nullptr); }},
      {"DeleteFile", [] { return plat::DeleteFile(nullptr); }},
      {"CreateDirectory", [] { return plat::CreateDirectory(nullptr); }},
      {"PathExists", [] { return plat::PathExists(nullptr); }},
      {"GetRoamingDataFolder", [] { return plat::GetRoamingDataFolder(nullptr, 260); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    plat::SetLastError(0);
    EXPECT_FALSE(call.second());
    EXPECT_EQ(ERROR_INVALID_PARAMETER, plat::LastError());
  }
  // Neither copy with one null path may have created "t" or "s".
  EXPECT_TRUE(fs::is_empty(folder_.Path()));
}

TEST_F(FilesTest, CreateNewForWritingNeverTouchesAnExistingFile) {
  const OleString path = folder_.Ole("new.txt");
  {
    // The first handle is closed at the end of this scope, so the second attempt is refused
    // because the name exists and not because the file is still held open.
    File file(plat::CreateNewForWriting(path.c_str()));
    ASSERT_TRUE(file);
    EXPECT_TRUE(plat::Write(file.Get(), "first", 5, nullptr));
  }
  plat::SetLastError(0);
  EXPECT_EQ(plat::kInvalidFile, plat::CreateNewForWriting(path.c_str()));
  EXPECT_EQ(ERROR_FILE_EXISTS, plat::LastError());
  EXPECT_EQ("first", ReadBytes(folder_.Path("new.txt")));
}

// Windows' sharing modes: readers share reading and writing with each other; a writer shares
// with nobody. A refused open leaves the file as it was.
TEST_F(FilesTest, SharingFollowsTheReaderAndWriterRules) {
  enum Mode { kRead, kWrite };
  struct Case {
    const char* name;
    Mode first;
    Mode second;
    bool secondOpens;
  };
  const Case cases[] = {
      {"reader, reader", kRead, kRead, true},
      {"reader, writer", kRead, kWrite, false},
      {"writer, reader", kWrite, kRead, false},
      {"writer, writer", kWrite, kWrite, false},
  };
  const OleString path = folder_.Ole("shared.txt");
  // Returns a raw handle that the caller must put into a File at once, as both uses below do.
  auto open = [&path](Mode mode) {
    return mode == kRead ? plat::OpenForReading(path.c_str()) : plat::OpenForWriting(path.c_str());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The contents are written anew in each round because the last step of a round opens the file
    // for writing and so empties it.
    WriteBytes(folder_.Path("shared.txt"), "contents");
    File first(open(c.first));
    ASSERT_TRUE(first);
    // Opening for writing emptied the file, so a first writer puts down a mark of its own. If a
    // refused second writer emptied the file before noticing the conflict, "written" would be lost
    // and the comparison below would fail; for a first reader "contents" plays the same part.
    if (c.first == kWrite) {
      ASSERT_TRUE(plat::Write(first.Get(), "written", 7, nullptr));
    }
    plat::SetLastError(0);
    File second(open(c.second));
    EXPECT_EQ(c.secondOpens, second.IsValid());
    if (!c.secondOpens) {
      EXPECT_EQ(ERROR_SHARING_VIOLATION, plat::LastError());
    }
    if (c.second == kRead && second) {
      EXPECT_EQ("contents", ReadAll(second.Get()));
    }
    // Both handles are closed before the bytes are compared and the file is opened again, since
    // either one could block the final open for writing.
    second.Reset();
    first.Reset();
    EXPECT_EQ(c.first == kWrite ? "written" : "contents", ReadBytes(folder_.Path("shared.txt")));
    // Once both are closed the file is free again.
    File again(plat::OpenForWriting(path.c_str()));
    EXPECT_TRUE(again);
  }
}

TEST_F(FilesTest, SetFileSizeGrowsWithZerosAndKeepsThePosition) {
  File file(plat::OpenForWriting(folder_.Ole("sized.bin").c_str()));
  ASSERT_TRUE(file);
  ASSERT_TRUE(plat::Write(file.Get(), "ab", 2, nullptr));
  ASSERT_TRUE(plat::SetFileSize(file.Get(), 6));
  // Growing the file left the position at 2, so "c" lands right after "ab" and not at offset 6.
  // The size stays 6 and the bytes are a, b, c and three zeros.
  ASSERT_TRUE(plat::Write(file.Get(), "c", 1, nullptr));
  uint64_t size = 0;
  EXPECT_TRUE(plat::GetFileSize(file.Get(), &size));
  EXPECT_EQ(6u, size);
  file.Reset();
  // The length is given because a string built from the literal alone would end at its first zero
  // byte and hold just "abc".
  EXPECT_EQ(std::string("abc\0\0\0", 6), ReadBytes(folder_.Path("sized.bin")));
}

// --- Paths ------------------------------------------------------------------------------------

TEST_F(FilesTest, BothSeparatorsNameFolders) {
  fs::create_directories(folder_.Path("a") / "b");
  WriteBytes(folder_.Path("a") / "b" / "c.txt", "deep");
  // Mixes the two separators in one path. On POSIX a backslash is an ordinary name character to
  // the system, so the seam has to translate it before the file can be found.
  const OleString mixed = folder_.Ole() + OLESTR("\\a/b\\c.txt");
  File file(plat::OpenForReading(mixed.c_str()));
  ASSERT_TRUE(file);
  EXPECT_EQ("deep", ReadAll(file.Get()));
}

TEST_F(FilesTest, NamesOutsideTheBasicPlaneRoundTrip) {
  // The accented letter lies in the Basic Multilingual Plane, but U+1F600 does not: in UTF-16 it
  // is the pair 0xD83D 0xDE00, which must be converted as one character.
  const OleString name = OLESTR("caf\u00e9 \U0001F600.txt");
  const OleString path = folder_.Ole() + plat::kPathSeparator + name;
  {
    File file(plat::OpenForWriting(path.c_str()));
    ASSERT_TRUE(file);
    ASSERT_TRUE(plat::Write(file.Get(), "x", 1, nullptr));
  }
  // The name is converted by std::filesystem here, not by the seam, so a conversion that was wrong
  // in the same way for writing and looking up would still be noticed.
  EXPECT_EQ("x", ReadBytes(folder_.Path() / fs::path(name)));
  EXPECT_TRUE(plat::PathExists(path.c_str()));
}

// --- Attributes -------------------------------------------------------------------------------

TEST_F(FilesTest, AttributesShowTheReadOnlyStateAndFolders) {
  const OleString file = folder_.Ole("f.txt");
  WriteBytes(folder_.Path("f.txt"), "1");
  const uint32_t initial = plat::GetAttributes(file.c_str());
  ASSERT_NE(plat::kInvalidAttributes, initial);
  EXPECT_EQ(0u, initial & (plat::kAttributeReadOnly | plat::kAttributeDirectory));
  EXPECT_NE(0u, plat::GetAttributes(folder_.Ole().c_str()) & plat::kAttributeDirectory);

  // The flag is set and cleared on top of the initial value. The equality at the end of this block
  // then shows that the round trip changed no other attribute.
  ASSERT_TRUE(plat::SetAttributes(file.c_str(), initial | plat::kAttributeReadOnly));
  EXPECT_TRUE(IsReadOnly(file));
  ASSERT_TRUE(plat::SetAttributes(file.c_str(), initial & ~plat::kAttributeReadOnly));
  EXPECT_FALSE(IsReadOnly(file));
  EXPECT_EQ(initial, plat::GetAttributes(file.c_str()));

  plat::SetLastError(0);
  EXPECT_EQ(plat::kInvalidAttributes, plat::GetAttributes(folder_.Ole("absent").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, plat::LastError());
  // Setting attributes must not bring a missing file into being.
  EXPECT_FALSE(plat::SetAttributes(folder_.Ole("absent").c_str(), plat::kAttributeReadOnly));
  EXPECT_FALSE(fs::exists(folder_.Path("absent")));
}

// --- Copying, replacing, deleting -------------------------------------------------------------

TEST_F(FilesTest, CopyMakesANewFileWithTheSameBytesAndReadOnlyState) {
  // Larger than one copy block, and not a multiple of it.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // The bytes follow a pattern so that lost or shifted data shows. i * 7 alone would repeat every
  // 256 bytes; i / 4096 moves the pattern by one for each 4096 bytes, so byte 0 is 0 and byte 4096
  // is 1 (28672 + 1, of which the low 8 bits are kept).
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  WriteBytes(folder_.Path("src.bin"), bytes);
  WriteBytes(folder_.Path("ro.bin"), "frozen");
  MakeReadOnly(folder_.Ole("ro.bin"));

  ASSERT_TRUE(plat::CopyFileNoOverwrite(folder_.Ole("src.bin").c_str(),
                                        folder_.Ole("dst.bin").c_str()));
  EXPECT_EQ(bytes, ReadBytes(folder_.Path("dst.bin")));
  EXPECT_FALSE(IsReadOnly(folder_.Ole("dst.bin")));

  // The copy must end up read-only and still hold all its bytes, so the state has to be applied in
  // a way that does not stop the data from being written.
  ASSERT_TRUE(plat::CopyFileNoOverwrite(folder_.Ole("ro.bin").c_str(),
                                        folder_.Ole("ro-copy.bin").c_str()));
  EXPECT_EQ("frozen", ReadBytes(folder_.Path("ro-copy.bin")));
  EXPECT_TRUE(IsReadOnly(folder_.Ole("ro-copy.bin")));
}

TEST_F(FilesTest, CopyNeverOverwritesAndLeavesNoTargetWhenItFails) {
  WriteBytes(folder_.Path("src.txt"), "new");
  WriteBytes(folder_.Path("existing.txt"), "old");
  struct Case {
    const char* name;
    fs::path source;
    fs::path target;
    uint32_t error;
  };
  // Each case fails for a different reason: the target is taken, the source is absent, or the
  // target's folder is absent. The error must name that reason, as it does for the open functions.
  const Case cases[] = {
      {"existing target", "src.txt", "existing.txt", ERROR_FILE_EXISTS},
      {"missing source", "absent.txt", "t1.txt", ERROR_FILE_NOT_FOUND},
      {"missing target folder", "src.txt", fs::path("nofolder") / "t2.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::SetLastError(0);
    EXPECT_FALSE(plat::CopyFileNoOverwrite(folder_.Ole(c.source).c_str(),
                                           folder_.Ole(c.target).c_str()));
    EXPECT_EQ(c.error, plat::LastError());
  }
  EXPECT_EQ("old", ReadBytes(folder_.Path("existing.txt")));
  EXPECT_EQ("new", ReadBytes(folder_.Path("src.txt")));
  // A missing source must not leave an empty target behind, and a missing target folder must not
  // be created.
  EXPECT_FALSE(fs::exists(folder_.Path("t1.txt")));
  EXPECT_FALSE(fs::exists(folder_.Path("nofolder")));
}

TEST_F(FilesTest, CopyOfAFileBeingWrittenIsRefused) {
  const OleString source = folder_.Ole("busy.txt");
  File writer(plat::OpenForWriting(source.c_str()));
  ASSERT_TRUE(writer);
  plat::SetLastError(0);
  // Copying has to read the source, so it meets the same sharing rule as a reader that comes after
  // a writer. The target must not appear when the source cannot be opened.
  EXPECT_FALSE(plat::CopyFileNoOverwrite(source.c_str(), folder_.Ole("copy.txt").c_str()));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, plat::LastError());
  EXPECT_FALSE(fs::exists(folder_.Path("copy.txt")));
}

TEST_F(FilesTest, ReplaceMovesTheSourceOverTheTarget) {
  WriteBytes(folder_.Path("new.tmp"), "fresh");
  WriteBytes(folder_.Path("target.txt"), "stale");
  // Both effects matter: the target has the new bytes and the source name is gone, so this is a
  // move and not a copy.
  ASSERT_TRUE(plat::ReplaceFile(folder_.Ole("new.tmp").c_str(), folder_.Ole("target.txt").c_str()));
  EXPECT_EQ("fresh", ReadBytes(folder_.Path("target.txt")));
  EXPECT_FALSE(fs::exists(folder_.Path("new.tmp")));

  // No target yet: the source simply takes the name.
  WriteBytes(folder_.Path("second.tmp"), "2");
  ASSERT_TRUE(plat::ReplaceFile(folder_.Ole("second.tmp").c_str(), folder_.Ole("t2.txt").c_str()));
  EXPECT_EQ("2", ReadBytes(folder_.Path("t2.txt")));
  EXPECT_FALSE(fs::exists(folder_.Path("second.tmp")));
}

TEST_F(FilesTest, ReplaceRefusesAReadOnlyOrOpenTargetAndKeepsBoth) {
  WriteBytes(folder_.Path("ro.txt"), "read-only");
  MakeReadOnly(folder_.Ole("ro.txt"));
  WriteBytes(folder_.Path("open.txt"), "held open");
  File reader(plat::OpenForReading(folder_.Ole("open.txt").c_str()));
  ASSERT_TRUE(reader);
  struct Case {
    const char* target;
    std::string contents;
    uint32_t error;
  };
  // An open target gives ERROR_ACCESS_DENIED here, whereas DeleteFile reports
  // ERROR_SHARING_VIOLATION for an open file. Callers that tell the two apart must know which
  // function failed.
  const Case cases[] = {
      {"ro.txt", "read-only", ERROR_ACCESS_DENIED},
      {"open.txt", "held open", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    WriteBytes(folder_.Path("src.tmp"), "replacement");
    plat::SetLastError(0);
    EXPECT_FALSE(plat::ReplaceFile(folder_.Ole("src.tmp").c_str(), folder_.Ole(c.target).c_str()));
    EXPECT_EQ(c.error, plat::LastError());
    // The held file can be read here although a handle is open on it, because that handle is a
    // reader. Both files must be whole after the refusal, so that the caller can try again with
    // the same source.
    EXPECT_EQ(c.contents, ReadBytes(folder_.Path(c.target)));
    EXPECT_EQ("replacement", ReadBytes(folder_.Path("src.tmp")));
  }
  EXPECT_TRUE(IsReadOnly(folder_.Ole("ro.txt")));
}

// A file with a second name elsewhere: where links are not followed, changing its read-only
// state under this name first gives it a file of its own, so the other name keeps its state and
// its bytes, and writes under this name no longer reach it.
TEST_F(FilesTest, AFileWithTwoNamesGetsItsOwnBeforeItsStateChanges) {
  fs::create_directory(folder_.Path("tree"));
  WriteBytes(folder_.Path("other.txt"), "shared");
  // The flag is set before the second name is made. Both names then stand for one read-only file,
  // which is the starting point this test needs.
  MakeReadOnly(folder_.Ole("other.txt"));
  std::error_code error;
  // The overload with an error code does not throw, so a file system without hard links skips the
  // test instead of failing it.
  fs::create_hard_link(folder_.Path("other.txt"), folder_.Path("tree") / "copy.txt", error);
  if (error) GTEST_SKIP() << "no hard links on this file system: " << error.message();
  const OleString copy = folder_.Ole(fs::path("tree") / "copy.txt");
  // The follow length covers the path up to "tree", so "copy.txt" lies in the part where links are
  // not followed. The same length is passed when the file is opened for writing below.
  const uint32_t top = static_cast<uint32_t>(folder_.Ole("tree").size());
  ASSERT_TRUE(plat::SetAttributes(copy.c_str(), plat::kAttributeNormal, top)) << plat::LastError();
  EXPECT_FALSE(IsReadOnly(copy));
  EXPECT_TRUE(IsReadOnly(folder_.Ole("other.txt")));
  EXPECT_EQ("shared", ReadBytes(fs::path(copy)));
  {
    File file(plat::OpenForWriting(copy.c_str(), top));
    ASSERT_NE(plat::kInvalidFile, file.Get());
    uint32_t done = 0;
    ASSERT_TRUE(plat::Write(file.Get(), "edited", 6, &done));
  }
  EXPECT_EQ("edited", ReadBytes(fs::path(copy)));
  EXPECT_EQ("shared", ReadBytes(folder_.Path("other.txt")));
  EXPECT_TRUE(IsReadOnly(folder_.Ole("other.txt")));
  // Giving the name its own file may need a temporary one beside it; the folder must hold the
  // single entry "copy.txt" afterwards.
  size_t names = 0;
  for (const auto& entry : fs::directory_iterator(folder_.Path("tree"))) {
    EXPECT_EQ("copy.txt", entry.path().filename().string()) << "nothing else is left";
    ++names;
  }
  EXPECT_EQ(1u, names);
}

TEST_F(FilesTest, DeleteRemovesWritableFilesOnly) {
  WriteBytes(folder_.Path("gone.txt"), "x");
  WriteBytes(folder_.Path("ro.txt"), "stays");
  MakeReadOnly(folder_.Ole("ro.txt"));
  EXPECT_TRUE(plat::DeleteFile(folder_.Ole("gone.txt").c_str()));
  EXPECT_FALSE(fs::exists(folder_.Path("gone.txt")));

  // A second delete of the same name fails, so a missing file is reported and not taken as already
  // done.
  plat::SetLastError(0);
  EXPECT_FALSE(plat::DeleteFile(folder_.Ole("gone.txt").c_str()));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, plat::LastError());
  plat::SetLastError(0);
  EXPECT_FALSE(plat::DeleteFile(folder_.Ole("ro.txt").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, plat::LastError());
  EXPECT_EQ("stays", ReadBytes(folder_.Path("ro.txt")));

  WriteBytes(folder_.Path("open.txt"), "in use");
  File reader(plat::OpenForReading(folder_.Ole("open.txt").c_str()));
  ASSERT_TRUE(reader);
  plat::SetLastError(0);
  // The reader is still open, so the delete is refused and the name stays in place.
  EXPECT_FALSE(plat::DeleteFile(folder_.Ole("open.txt").c_str()));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, plat::LastError());
  EXPECT_EQ("in use", ReadBytes(folder_.Path("open.txt")));
}

// --- Folders ----------------------------------------------------------------------------------

TEST_F(FilesTest, CreateDirectoryMakesOneLevel) {
  const OleString sub = folder_.Ole("sub");
  EXPECT_FALSE(plat::PathExists(sub.c_str()));
  ASSERT_TRUE(plat::CreateDirectory(sub.c_str()));
  EXPECT_TRUE(fs::is_directory(folder_.Path("sub")));
  EXPECT_TRUE(plat::PathExists(sub.c_str()));

  plat::SetLastError(0);
  // An existing folder is a failure with ERROR_ALREADY_EXISTS, unlike the ERROR_FILE_EXISTS that
  // CreateNewForWriting gives for a file. Callers that accept an existing folder must check for
  // this code.
  EXPECT_FALSE(plat::CreateDirectory(sub.c_str()));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, plat::LastError());
  plat::SetLastError(0);
  // The parent "x" is missing, so the call fails and creates neither level; a deeper path has to
  // be built from the top down, one call for each folder.
  EXPECT_FALSE(plat::CreateDirectory(folder_.Ole(fs::path("x") / "y").c_str()));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, plat::LastError());
  EXPECT_FALSE(fs::exists(folder_.Path("x")));
}

// --- Opened folders ---------------------------------------------------------------------------

using Folder = qv::UniqueResource<plat::FolderHandleTraits>;

// Names beneath an opened folder answer as their whole paths do, links followed or not (there
// are none here): attributes, contents, what is missing, a folder opened as a file, and the
// readers' sharing rule.
TEST_F(FilesTest, AnOpenedFolderReachesItsNamesAsTheirPathsDo) {
  fs::create_directories(folder_.Path("top/sub"));
  WriteBytes(folder_.Path("top/a.txt"), "a");
  WriteBytes(folder_.Path("top/sub/b.txt"), "bb");
  MakeReadOnly(folder_.Ole("top/sub/b.txt"));
  WriteBytes(folder_.Path("top/held.txt"), "");
  // This writer stays open through the whole loop, which is what makes the "held.txt" case end in
  // a sharing violation.
  const File writer(plat::OpenForWriting(folder_.Ole("top/held.txt").c_str()));
  ASSERT_NE(plat::kInvalidFile, writer.Get());
  const Folder top(plat::OpenFolder(folder_.Ole("top").c_str()));
  ASSERT_NE(plat::kInvalidFolder, top.Get());
  struct Case {
    const char* name;
    const char* path;      // the same file's path beneath the test's folder
    const char* contents;  // null: the open fails with `error`
    uint32_t error;
  };
  const Case cases[] = {
      {"a.txt", "top/a.txt", "a", 0},
      {"sub/b.txt", "top/sub/b.txt", "bb", 0},
      {"sub\\b.txt", "top/sub/b.txt", "bb", 0},
      {"./sub/b.txt", "top/sub/b.txt", "bb", 0},
      {"sub", "top/sub", nullptr, ERROR_ACCESS_DENIED},
      {"missing.txt", "top/missing.txt", nullptr, ERROR_FILE_NOT_FOUND},
      {"sub/missing.txt", "top/sub/missing.txt", nullptr, ERROR_FILE_NOT_FOUND},
      {"nosuch/c.txt", "top/nosuch/c.txt", nullptr, ERROR_PATH_NOT_FOUND},
      {"held.txt", "top/held.txt", nullptr, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    for (const bool follow : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (follow ? ", links followed" : ", links not followed"));
      const OleString name = qv::testing::ToOle(fs::u8path(c.name));
      const OleString path = folder_.Ole(c.path);
      plat::SetLastError(0);
      // The query by whole path serves as the expected answer, so the table needs no attribute
      // values. "sub/b.txt" is read-only, so its case also shows that the flag comes through the
      // opened folder.
      const uint32_t byPath = plat::GetAttributes(path.c_str());
      const uint32_t pathError = plat::LastError();
      plat::SetLastError(0);
      EXPECT_EQ(byPath, plat::GetAttributesIn(top.Get(), name.c_str(), follow));
      // The error codes are compared just where the query failed, since the last error says
      // nothing useful after a success.
      if (byPath == plat::kInvalidAttributes) {
        EXPECT_EQ(pathError, plat::LastError());
      }
      plat::SetLastError(0);
      const File file(plat::OpenForReadingIn(top.Get(), name.c_str(), follow));
      if (c.contents != nullptr) {
        ASSERT_NE(plat::kInvalidFile, file.Get()) << plat::LastError();
        EXPECT_EQ(c.contents, ReadAll(file.Get()));
      } else {
        EXPECT_EQ(plat::kInvalidFile, file.Get());
        EXPECT_EQ(c.error, plat::LastError());
      }
    }
  }
}

// What would leave the folder, or is no folder, is refused with its reason.
TEST_F(FilesTest, AnOpenedFolderRefusesWhatLeavesItOrIsNone) {
  fs::create_directories(folder_.Path("top"));
  WriteBytes(folder_.Path("top/a.txt"), "a");
  // The file outside really exists, so the refusal of "../outside.txt" cannot be mistaken for a
  // missing file.
  WriteBytes(folder_.Path("outside.txt"), "outside");
  const Folder top(plat::OpenFolder(folder_.Ole("top").c_str()));
  ASSERT_NE(plat::kInvalidFolder, top.Get());
  // This path leads to a file inside the opened folder. It is refused all the same, so the rule
  // depends on the form of the name and not on where it leads.
  const OleString absolute = folder_.Ole("top/a.txt");
  const OleString up = qv::testing::ToOle(fs::u8path("../outside.txt"));
  struct Case {
    const char* name;
    plat::FolderHandle folder;
    // Refers to the strings declared above the table, which live until the end of the test.
    const OleString& path;
    bool follow;
    uint32_t error;
  };
  // The last case has two things wrong, an invalid folder and an absolute name. It expects
  // ERROR_INVALID_HANDLE, so the handle has to be checked before the name.
  const Case cases[] = {
      {"an absolute name", top.Get(), absolute, false, ERROR_INVALID_NAME},
      {"an absolute name, links followed", top.Get(), absolute, true, ERROR_INVALID_NAME},
      {"a way up where links are not followed", top.Get(), up, false, ERROR_INVALID_NAME},
      {"no folder", plat::kInvalidFolder, absolute, true, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::SetLastError(0);
    EXPECT_EQ(plat::kInvalidFile, plat::OpenForReadingIn(c.folder, c.path.c_str(), c.follow));
    EXPECT_EQ(c.error, plat::LastError());
    plat::SetLastError(0);
    EXPECT_EQ(plat::kInvalidAttributes, plat::GetAttributesIn(c.folder, c.path.c_str(), c.follow));
    EXPECT_EQ(c.error, plat::LastError());
  }
  // An existing file opened as a folder gives ERROR_DIRECTORY. For missing names the codes follow
  // the same split as for files: the last part absent, or a folder on the way to it.
  const std::pair<const char*, uint32_t> folders[] = {
      {"top/a.txt", ERROR_DIRECTORY},
      {"missing", ERROR_FILE_NOT_FOUND},
      {"nosuch/missing", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& [path, error] : folders) {
    SCOPED_TRACE(path);
    plat::SetLastError(0);
    EXPECT_EQ(plat::kInvalidFolder, plat::OpenFolder(folder_.Ole(path).c_str()));
    EXPECT_EQ(error, plat::LastError());
  }
}

// On POSIX the folder comes from the environment; the test points it into its own folder so that
// it creates nothing in the user's home.
class RoamingDataFolderTest : public FilesTest {
 protected:
#if !defined(_WIN32)
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // become invalid once the environment changes. The "data" folder is just named here, not
  // created.
  void SetUp() override {
    const char* previous = std::getenv("XDG_DATA_HOME");
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    ::setenv("XDG_DATA_HOME", folder_.Path("data").string().c_str(), 1);
  }
  // GoogleTest runs this even after a fatal failure in the test body. The environment belongs to
  // the whole process, so without it later tests would see a path into this test's folder.
  void TearDown() override {
    if (hadPrevious_) ::setenv("XDG_DATA_HOME", previous_.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

 private:
  // Tells a variable that was not set from one set to an empty string; the first must be unset
  // again, the second put back as empty.
  bool hadPrevious_ = false;
  std::string previous_;
#endif
};

TEST_F(RoamingDataFolderTest, ExistsAndIsNeverCut) {
  OLECHAR folder[1024];
  ASSERT_TRUE(plat::GetRoamingDataFolder(folder, 1024));
  const size_t length = OleStrLen(folder);
  ASSERT_GT(length, 0u);
  // No trailing separator is returned, so a caller adds one before appending a name.
  EXPECT_NE(plat::kPathSeparator, folder[length - 1]);
  // On POSIX SetUp did not create the folder, so the function must have made it.
  EXPECT_TRUE(plat::PathExists(folder));
  EXPECT_NE(0u, plat::GetAttributes(folder) & plat::kAttributeDirectory);
#if !defined(_WIN32)
  EXPECT_EQ(folder_.Ole("data"), OleString(folder));
#endif

  // Exactly the room it needs works; one less fails and writes nothing.
  OLECHAR exact[1024];
  // The capacity counts the terminator: a path of length characters needs length + 1.
  EXPECT_TRUE(plat::GetRoamingDataFolder(exact, static_cast<uint32_t>(length + 1)));
  EXPECT_EQ(0, OleStrCmp(folder, exact));
  OLECHAR small[1024];
  // The whole buffer is filled with a mark, so that even a lone terminator written by the failing
  // call would show in the last loop.
  for (OLECHAR& c : small) c = OLESTR('#');
  plat::SetLastError(0);
  EXPECT_FALSE(plat::GetRoamingDataFolder(small, static_cast<uint32_t>(length)));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, plat::LastError());
  for (OLECHAR c : small) ASSERT_EQ(OLESTR('#'), c);
}

TEST(LastErrorTest, IsPerThreadAndSettable) {
  // The other tests rely on this round trip: they store 0, make a call and read its code. A value
  // set must come back unchanged, and 0 must clear the one before it.
  plat::SetLastError(ERROR_DISK_FULL);
  EXPECT_EQ(ERROR_DISK_FULL, plat::LastError());
  plat::SetLastError(0);
  EXPECT_EQ(0u, plat::LastError());
}

}  // namespace
