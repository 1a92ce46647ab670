// What only the POSIX side of the file seam does: text conversion, errno numbers, permission bits,
// the roaming folder from the environment, and limits that only a POSIX process can set up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_text.h"
#include "tests/support/temp_folder.h"

namespace {

namespace plat = qv::plat;
namespace posix = qv::plat::posix;
namespace fs = std::filesystem;
using qv::testing::OleString;
using qv::testing::ReadBytes;
using qv::testing::TempFolder;
using qv::testing::WriteBytes;
using File = qv::UniqueResource<plat::FileHandleTraits>;

// Follows links, so a link answers with its target's mode. The mask drops the file type bits,
// which lets a folder's mode be compared with a plain 0755.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(0, ::stat(path.c_str(), &st));
  return st.st_mode & 07777;
}

// --- Text conversion --------------------------------------------------------------------------

TEST(PosixTextTest, Utf16ToUtf8) {
  const OLECHAR kUnpairedHigh[] = {OLESTR('a'), 0xD83D, OLESTR('b'), 0};
  const OLECHAR kUnpairedLow[] = {0xDE00, 0};
  const OLECHAR kHighAtEnd[] = {OLESTR('a'), 0xD83D, 0};
  // One conversion and what it must give; error is the function's return value, 0 for success.
  struct Case {
    const OLECHAR* text;
    bool mapBackslash;
    const char* utf8;  // null: fails
    uint32_t error;
  };
  const Case cases[] = {
      {OLESTR(""), false, "", 0},
      {OLESTR("plain"), false, "plain", 0},
      {OLESTR("a\\b/c"), true, "a/b/c", 0},
      {OLESTR("a\\b"), false, "a\\b", 0},
      {OLESTR("\u00e9\u20ac"), false, "\xC3\xA9\xE2\x82\xAC", 0},
      {OLESTR("\U0001F600"), false, "\xF0\x9F\x98\x80", 0},
      {OLESTR("\U0010FFFF"), false, "\xF4\x8F\xBF\xBF", 0},
      {kUnpairedHigh, false, nullptr, ERROR_NO_UNICODE_TRANSLATION},
      {kUnpairedLow, false, nullptr, ERROR_NO_UNICODE_TRANSLATION},
      {kHighAtEnd, false, nullptr, ERROR_NO_UNICODE_TRANSLATION},
      {nullptr, false, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8 != nullptr ? c.utf8 : "(fails)");
    char out[32];
    // The filler makes sure that an empty result was written by the function and was not there
    // before.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(c.error, posix::Utf16ToUtf8(c.text, out, sizeof out, c.mapBackslash));
    if (c.utf8 != nullptr) {
      EXPECT_STREQ(c.utf8, out);
    } else if (c.text != nullptr) {
      // A failure leaves an empty string, not the part converted so far: the 'a' before the lone
      // 0xD83D must be gone. For a null text only the error is checked.
      EXPECT_STREQ("", out);
    }
  }
}

TEST(PosixTextTest, Utf16ToUtf8NeverWritesPastTheCapacity) {
  // "\u00e9" takes two bytes: "x\u00e9" needs 3 plus the terminator.
  char out[8];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(0u, posix::Utf16ToUtf8(OLESTR("x\u00e9"), out, 4, false));
  EXPECT_STREQ("x\xC3\xA9", out);
  std::memset(out, '#', sizeof out);
  // One byte short: the text alone would fit into 3, but its terminator would not.
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, posix::Utf16ToUtf8(OLESTR("x\u00e9"), out, 3, false));
  EXPECT_EQ('\0', out[0]);
  // Bytes 1 and 2 lie within the capacity and may hold anything; from byte 3 on the filler must be
  // intact.
  for (size_t i = 3; i < sizeof out; ++i) EXPECT_EQ('#', out[i]);
  // Even an empty text needs one byte for its terminator, so a capacity of 0 is refused.
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, posix::Utf16ToUtf8(OLESTR(""), out, 0, false));
}

TEST(PosixTextTest, Utf8ToUtf16) {
  struct Case {
    const char* utf8;
    const OLECHAR* text;  // null: fails with ERROR_NO_UNICODE_TRANSLATION
  };
  // The refused forms would decode to something if taken loosely: C0 AF to the slash 0x2F, ED A0
  // 80 to the surrogate 0xD800 and F4 90 80 80 to 0x110000. Accepting the first would let a slash
  // into a path in a second spelling.
  const Case cases[] = {
      {"", OLESTR("")},
      {"/home/user", OLESTR("/home/user")},
      {"\xC3\xA9\xE2\x82\xAC", OLESTR("\u00e9\u20ac")},
      {"\xF0\x9F\x98\x80", OLESTR("\U0001F600")},
      {"\xC0\xAF", nullptr},              // overlong slash
      {"\xE0\x80\xAF", nullptr},          // overlong, three bytes
      {"\xED\xA0\x80", nullptr},          // an encoded surrogate
      {"\xF4\x90\x80\x80", nullptr},      // above U+10FFFF
      {"\xE2\x82", nullptr},              // cut at the end
      {"\x80", nullptr},                  // a lone continuation byte
      {"\xFF", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    OLECHAR out[16];
    // The capacity counts OLECHAR units, not bytes, and includes the terminator.
    const uint32_t error = posix::Utf8ToUtf16(c.utf8, out, 16);
    if (c.text != nullptr) {
      EXPECT_EQ(0u, error);
      EXPECT_EQ(0, OleStrCmp(c.text, out));
    } else {
      EXPECT_EQ(ERROR_NO_UNICODE_TRANSLATION, error);
    }
  }
  // This character takes two units and a terminator, so 2 is one short. The second unit must keep
  // its filler, which shows that no half of the pair was left behind.
  OLECHAR small[2] = {OLESTR('#'), OLESTR('#')};
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, posix::Utf8ToUtf16("\xF0\x9F\x98\x80", small, 2));
  EXPECT_EQ(0, small[0]);
  EXPECT_EQ(OLESTR('#'), small[1]);
}

// --- errno numbers ----------------------------------------------------------------------------

TEST(PosixErrorsTest, ErrnoBecomesTheWindowsNumberOfTheSameMeaning) {
  // The mapping is many to one: EACCES, EPERM, EROFS and EISDIR all become ERROR_ACCESS_DENIED, so
  // a number does not lead back to a single errno.
  const std::pair<int, uint32_t> cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},       {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_ACCESS_DENIED},        {EISDIR, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_FILE_EXISTS},         {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},           {EFBIG, ERROR_FILE_TOO_LARGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES}, {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EBUSY, ERROR_SHARING_VIOLATION},    {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
      {EBADF, ERROR_INVALID_HANDLE},       {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EINVAL, ERROR_INVALID_PARAMETER},   {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},    {EIO, posix::ERROR_IO_DEVICE},
      {EPROTO, posix::ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second, posix::WindowsErrorFromErrno(c.first));
  }
}

// --- Paths ------------------------------------------------------------------------------------

class PosixFilesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees the files of another.
  TempFolder folder_;
};

TEST_F(PosixFilesTest, PathsThatCannotBeConvertedAreRefused) {
  OleString unpaired = folder_.Ole() + OLESTR("/bad");
  // A high surrogate as the last unit has no partner and therefore no UTF-8 form.
  unpaired.push_back(static_cast<OLECHAR>(0xD800));
  OleString tooLong = folder_.Ole() + OLESTR("/");
  // 5000 characters in one name go beyond what Linux takes for a name (255 bytes) and for a whole
  // path (4096).
  tooLong.append(5000, OLESTR('n'));
  struct Case {
    const char* name;
    const OleString& path;
    uint32_t error;
  };
  const Case cases[] = {
      {"unpaired surrogate", unpaired, ERROR_NO_UNICODE_TRANSLATION},
      {"too long", tooLong, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each call, so that a number left by an earlier failure cannot pass for this
    // one's.
    plat::SetLastError(0);
    EXPECT_EQ(plat::kInvalidFile, plat::OpenForWriting(c.path.c_str()));
    EXPECT_EQ(c.error, plat::LastError());
    plat::SetLastError(0);
    EXPECT_FALSE(plat::CreateDirectory(c.path.c_str()));
    EXPECT_EQ(c.error, plat::LastError());
  }
  // A refusal must come before anything is created, even under a shortened or altered name.
  EXPECT_TRUE(fs::is_empty(folder_.Path()));
}

// A plain open of a pipe for reading waits until some writer opens it, so a regression here would
// show as a test that hangs, not as one that fails.
TEST_F(PosixFilesTest, ANamedPipeIsRefusedWithoutWaiting) {
  ASSERT_EQ(0, ::mkfifo(folder_.Path("pipe").c_str(), 0600));
  plat::SetLastError(0);
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForReading(folder_.Ole("pipe").c_str()));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, plat::LastError());
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForWriting(folder_.Ole("pipe").c_str()));
  // The copy has to give up on the source before it makes the target, which the next check
  // confirms.
  EXPECT_FALSE(plat::CopyFileNoOverwrite(folder_.Ole("pipe").c_str(),
                                         folder_.Ole("copy").c_str()));
  EXPECT_FALSE(fs::exists(folder_.Path("copy")));
  // From an opened folder it is told apart before anything opens it.
  const qv::UniqueResource<plat::FolderHandleTraits> folder(plat::OpenFolder(folder_.Ole().c_str()));
  EXPECT_EQ(plat::kAttributeDevice, plat::GetAttributesIn(folder.Get(), u"pipe", true));
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForReadingIn(folder.Get(), u"pipe", true));
  EXPECT_EQ(ERROR_NOT_SUPPORTED, plat::LastError());
}

// --- Permission bits --------------------------------------------------------------------------

TEST_F(PosixFilesTest, ReadOnlyTakesEveryWriteBitAndWritableGivesTheOwnersBack) {
  struct Case {
    mode_t initial;
    mode_t readOnly;
    mode_t writable;
  };
  // Read-only clears 0222 and writable adds only 0200: 0666 goes to 0444 and comes back as 0644,
  // since the write bits of group and others are not remembered. 0444 starts out read-only and
  // still gains the owner's bit.
  const Case cases[] = {
      {0754, 0554, 0754},
      {0666, 0444, 0644},
      {0640, 0440, 0640},
      {0444, 0444, 0644},
      {0700, 0500, 0700},
  };
  const fs::path path = folder_.Path("modes.txt");
  const OleString ole = folder_.Ole("modes.txt");
  WriteBytes(path, "m");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial);
    // Set with chmod because the mode of a newly created file depends on the process's umask.
    ASSERT_EQ(0, ::chmod(path.c_str(), c.initial));
    const uint32_t attributes = plat::GetAttributes(ole.c_str());
    // The attribute follows the owner's write bit alone, whatever group and others may do.
    EXPECT_EQ((c.initial & S_IWUSR) == 0, (attributes & plat::kAttributeReadOnly) != 0);
    ASSERT_TRUE(plat::SetAttributes(ole.c_str(), attributes | plat::kAttributeReadOnly));
    EXPECT_EQ(c.readOnly, ModeOf(path));
    // Attributes without the read-only flag are what asks for the owner's write bit back.
    ASSERT_TRUE(plat::SetAttributes(ole.c_str(), plat::kAttributeNormal));
    EXPECT_EQ(c.writable, ModeOf(path));
  }
}

// Windows' read-only bit on a folder does not keep anyone from changing what is in it, so the
// folder's write bits stay.
TEST_F(PosixFilesTest, AFoldersWriteBitsAreNotTaken) {
  fs::create_directory(folder_.Path("sub"));
  ASSERT_EQ(0, ::chmod(folder_.Path("sub").c_str(), 0755));
  // The call reports success although it leaves the mode as it was, so callers can pass a folder's
  // attributes through unchanged.
  EXPECT_TRUE(plat::SetAttributes(folder_.Ole("sub").c_str(),
                                  plat::kAttributeDirectory | plat::kAttributeReadOnly));
  EXPECT_EQ(0755u, ModeOf(folder_.Path("sub")));
}

TEST_F(PosixFilesTest, CopyKeepsThePermissionBitsAndTheModificationTime) {
  const fs::path source = folder_.Path("src.sh");
  WriteBytes(source, "#!/bin/sh\n");
  ASSERT_EQ(0, ::chmod(source.c_str(), 0750));
  // The first entry is the access time, the second the modification time. They differ, so a copy
  // that mixed them up would be caught.
  const struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, source.c_str(), times, 0));
  ASSERT_TRUE(plat::CopyFileNoOverwrite(folder_.Ole("src.sh").c_str(),
                                        folder_.Ole("dst.sh").c_str()));
  EXPECT_EQ(0750u, ModeOf(folder_.Path("dst.sh")));
  struct stat st;
  ASSERT_EQ(0, ::stat(folder_.Path("dst.sh").c_str(), &st));
  // Only the modification time is compared, in whole seconds.
  EXPECT_EQ(1234567890, st.st_mtim.tv_sec);
}

// A copy holds exactly the source's bytes, whether the kernel moves them within one file system
// or they go through the process from another one (a memory file system, where there is one):
// sizes around the kernel's and the blocks' steps, and a file that is no whole number of either.
TEST_F(PosixFilesTest, CopyHoldsTheSourcesBytesWithinAndAcrossFileSystems) {
  std::vector<fs::path> folders = {folder_.Path("sources")};
  fs::create_directories(folders[0]);
  struct stat here {}, shm {};
  // The second folder counts only if its device number differs from the source folder's, for
  // otherwise the copy would not cross file systems. Where it is missing or not writable, the test
  // runs with the first folder alone.
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
      ::stat(folders[0].c_str(), &here) == 0 && here.st_dev != shm.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    folders.push_back("/dev/shm");
  }
  const size_t sizes[] = {1, (1u << 20) - 1, (1u << 20) + 3, (64u << 20) + 5};
  for (const fs::path& from : folders) {
    for (size_t size : sizes) {
      SCOPED_TRACE(from.string() + ", " + std::to_string(size) + " bytes");
      std::string bytes(size, '\0');
      // i * 131 alone repeats every 256 bytes, so swapped or doubled blocks would go unnoticed.
      // The second term shifts the pattern every 4099 bytes: byte 4099 is 138, where the first
      // term alone gives 137.
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
      // The process number keeps runs apart that share /dev/shm at the same time.
      const fs::path source = from / ("qv-copy-source-" + std::to_string(::getpid()));
      WriteBytes(source, bytes);
      const fs::path target = folder_.Path("copy.bin");
      const bool copied = plat::CopyFileNoOverwrite(qv::testing::ToOle(source).c_str(),
                                                    folder_.Ole("copy.bin").c_str());
      // Removed before the assertion, which leaves the test on failure and would otherwise strand
      // up to 64 MiB in shared memory.
      fs::remove(source);
      ASSERT_TRUE(copied) << plat::LastError();
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents when they differ.
      EXPECT_TRUE(ReadBytes(target) == bytes);
      // The name must be free again, as the next size is copied to it and the copy refuses an
      // existing target.
      fs::remove(target);
    }
  }
}

// A writer holds its file exclusively: replacing it under the writer would lose its writes.
TEST_F(PosixFilesTest, ReplaceRefusesATargetBeingWritten) {
  File writer(plat::OpenForWriting(folder_.Ole("target.txt").c_str()));
  ASSERT_TRUE(writer);
  // Written while the handle stays open, so the refused replacement has real bytes to lose.
  ASSERT_TRUE(plat::Write(writer.Get(), "mine", 4, nullptr));
  WriteBytes(folder_.Path("src.tmp"), "theirs");
  plat::SetLastError(0);
  EXPECT_FALSE(plat::ReplaceFile(folder_.Ole("src.tmp").c_str(),
                                 folder_.Ole("target.txt").c_str()));
  EXPECT_EQ(ERROR_ACCESS_DENIED, plat::LastError());
  writer.Reset();
  // Both halves matter: the call must fail, and the name must still lead to the writer's bytes.
  EXPECT_EQ("mine", ReadBytes(folder_.Path("target.txt")));
}

// --- A write that cannot complete -------------------------------------------------------------

// The file-size limit stands in for a full disk: writes beyond it fail with EFBIG (SIGXFSZ is
// ignored meanwhile, so the process is not ended).
class ScopedFileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
  // process. Only the soft limit is lowered; with the hard one untouched, the destructor may raise
  // it again without privileges.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved_));
    EXPECT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &previous_));
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
  }
  // Undone in reverse order: the limit goes back up first, so no write can meet it with the
  // signal's old action in force.
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &previous_, nullptr);
  }

 private:
  // The settings found at construction, put back as they were. Both belong to the whole process,
  // so the limit also holds for other writes made while this object lives.
  struct rlimit saved_;
  struct sigaction previous_;
};

TEST_F(PosixFilesTest, AWriteBeyondTheFileSizeLimitFailsNeverShort) {
  File file(plat::OpenForWriting(folder_.Ole("big.bin").c_str()));
  ASSERT_TRUE(file);
  const std::string block(8192, 'z');
  // A value that no write of 8192 bytes could report, so the 0 expected below must have been
  // stored by the call.
  uint32_t done = 0xdeadbeef;
  bool written;
  uint32_t error;
  {
    // The limit lies in the middle of the block: the kernel can take the first 4096 bytes and
    // refuse the rest. Write must report that as a failure with 0 bytes done, not as a short
    // success.
    ScopedFileSizeLimit limit(4096);
    plat::SetLastError(0);
    written = plat::Write(file.Get(), block.data(), 8192, &done);
    // Fetched inside the scope, before later calls can change it; the expectations wait until the
    // limit is lifted, because test output sent to a file would be subject to it too.
    error = plat::LastError();
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(0u, done);
  EXPECT_EQ(ERROR_FILE_TOO_LARGE, error);
}

TEST_F(PosixFilesTest, ACopyThatCannotCompleteLeavesNoTarget) {
  WriteBytes(folder_.Path("src.bin"), std::string(3 * 1024 * 1024, 'q'));
  bool copied;
  uint32_t error;
  {
    // Lets a little over 1 MiB of the 3 MiB through, so the copy fails after it has begun and has
    // a partial target to remove.
    ScopedFileSizeLimit limit(1024 * 1024 + 5);
    plat::SetLastError(0);
    copied = plat::CopyFileNoOverwrite(folder_.Ole("src.bin").c_str(),
                                       folder_.Ole("dst.bin").c_str());
    error = plat::LastError();
  }
  EXPECT_FALSE(copied);
  EXPECT_EQ(ERROR_FILE_TOO_LARGE, error);
  EXPECT_FALSE(fs::exists(folder_.Path("dst.bin")));
}

// --- Links where they are not followed ------------------------------------------------------

// A folder "top" whose link "top/in" leads to a folder outside it, and a link "top/f.txt" to a
// file outside. With links followed only up to "top", nothing outside is read, changed, created
// or removed, whatever is asked.
class PosixLinksTest : public PosixFilesTest {
 protected:
  PosixLinksTest() {
    fs::create_directories(folder_.Path("top"));
    fs::create_directories(folder_.Path("outside"));
    WriteBytes(folder_.Path("outside/victim.txt"), "victim");
    // Replaces the whole mode with 0400, done after the write because the file then refuses its
    // owner's writes. ExpectOutsideUnchanged compares against this mode and this text.
    fs::permissions(folder_.Path("outside/victim.txt"), fs::perms::owner_read);
    fs::create_directory_symlink(folder_.Path("outside"), folder_.Path("top/in"));
    fs::create_symlink(folder_.Path("outside/victim.txt"), folder_.Path("top/f.txt"));
    WriteBytes(folder_.Path("top/src.tmp"), "new");
  }
  OleString At(const char* relative) const { return folder_.Ole(relative); }
  // The length of the path of "top" in OLECHAR units, without a separator after it. Passed as the
  // last argument, it marks the part of a path in which links are followed; beyond it they are
  // not.
  uint32_t Top() const { return static_cast<uint32_t>(folder_.Ole("top").size()); }
  // Checks the three ways a call could reach outside: changed bytes, a changed mode, or an entry
  // added or removed.
  void ExpectOutsideUnchanged() const {
    EXPECT_EQ("victim", ReadBytes(folder_.Path("outside/victim.txt")));
    EXPECT_EQ(0400u, ModeOf(folder_.Path("outside/victim.txt")));
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(folder_.Path("outside"))) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(1u, entries) << "nothing new outside";
  }
};

TEST_F(PosixLinksTest, ALinkOnTheWayIsRefusedEverywhere) {
  const uint32_t top = Top();
  const OleString victim = At("top/in/victim.txt");
  const OleString fresh = At("top/in/new.txt");
  const OleString link = At("top/f.txt");
  const OleString source = At("top/src.tmp");
  // File takes the handle over, so one that was wrongly opened is closed again before the next
  // call runs.
  auto opened = [](plat::FileHandle handle) { return File(handle).Get() != plat::kInvalidFile; };
  using Folder = qv::UniqueResource<plat::FolderHandleTraits>;
  const Folder topFolder(plat::OpenFolder(At("top").c_str()));
  ASSERT_NE(plat::kInvalidFolder, topFolder.Get());
  const plat::FolderHandle from = topFolder.Get();
  // The calls are stored here and run in the loop below; they capture by reference, so the strings
  // and the folder above must outlive the loop. Some name "top/in/src.tmp", which does not exist
  // outside: the link has to be reported before the missing file is noticed.
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"OpenForReading", [&] { return opened(plat::OpenForReading(victim.c_str(), top)); }},
      {"OpenForWriting", [&] { return opened(plat::OpenForWriting(victim.c_str(), top)); }},
      {"CreateNewForWriting",
       [&] { return opened(plat::CreateNewForWriting(fresh.c_str(), top)); }},
      {"GetAttributes",
       [&] { return plat::GetAttributes(victim.c_str(), top) != plat::kInvalidAttributes; }},
      {"SetAttributes", [&] { return plat::SetAttributes(victim.c_str(), 0, top); }},
      {"CopyFileNoOverwrite",
       [&] { return plat::CopyFileNoOverwrite(source.c_str(), fresh.c_str(), top); }},
      {"ReplaceFile",
       [&] { return plat::ReplaceFile(At("top/in/src.tmp").c_str(), victim.c_str(), top); }},
      {"RenameNoReplace",
       [&] { return plat::RenameNoReplace(At("top/in/src.tmp").c_str(), fresh.c_str(), top); }},
      {"DeleteFile", [&] { return plat::DeleteFile(victim.c_str(), top); }},
      {"CreateDirectory", [&] { return plat::CreateDirectory(At("top/in/sub").c_str(), top); }},
      {"the file itself, read", [&] { return opened(plat::OpenForReading(link.c_str(), top)); }},
      {"the file itself, written",
       [&] { return opened(plat::OpenForWriting(link.c_str(), top)); }},
      {"the file itself, made writable",
       [&] { return plat::SetAttributes(link.c_str(), plat::kAttributeNormal, top); }},
      {"OpenFolder",
       [&] { return Folder(plat::OpenFolder(At("top/in").c_str(), top)).Get() !=
                    plat::kInvalidFolder; }},
      {"OpenForReadingIn", [&] { return opened(plat::OpenForReadingIn(from, u"in/victim.txt",
                                                                      false)); }},
      {"GetAttributesIn",
       [&] { return plat::GetAttributesIn(from, u"in/victim.txt", false) !=
                    plat::kInvalidAttributes; }},
      {"the file itself, read from the opened folder",
       [&] { return opened(plat::OpenForReadingIn(from, u"f.txt", false)); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    plat::SetLastError(0);
    EXPECT_FALSE(call.second());
    EXPECT_EQ(plat::kErrorStoppedOnLink, plat::LastError());
    // Checked after each call, not once at the end, so that the trace names the call that did the
    // damage.
    ExpectOutsideUnchanged();
  }
  // Followed everywhere, the same link leads outside as the plain system calls do.
  EXPECT_NE(plat::kInvalidAttributes, plat::GetAttributes(At("top/in/victim.txt").c_str()));
  // The last argument true asks for links to be followed, unlike the same name in the table above.
  EXPECT_NE(plat::kInvalidAttributes, plat::GetAttributesIn(from, u"in/victim.txt", true));
  // Not followed, a link at the name itself answers as the link.
  EXPECT_EQ(plat::kAttributeReparsePoint, plat::GetAttributesIn(from, u"f.txt", false));
}

TEST_F(PosixLinksTest, ALinkAtTheTargetIsAName) {
  const uint32_t top = Top();
  // The link itself is described, not the file it leads to, so its target's read-only mode does
  // not show in the answer.
  EXPECT_EQ(plat::kAttributeReparsePoint, plat::GetAttributes(At("top/f.txt").c_str(), top));
  // A link occupies its name like a file does, so the name is not free.
  EXPECT_FALSE(plat::RenameNoReplace(At("top/src.tmp").c_str(), At("top/f.txt").c_str(), top));
  EXPECT_EQ(ERROR_FILE_EXISTS, plat::LastError());
  // The link is replaced, not written through: the name becomes a plain file with the new bytes
  // and the victim keeps its own.
  ASSERT_TRUE(plat::ReplaceFile(At("top/src.tmp").c_str(), At("top/f.txt").c_str(), top));
  EXPECT_FALSE(fs::is_symlink(folder_.Path("top/f.txt")));
  EXPECT_EQ("new", ReadBytes(folder_.Path("top/f.txt")));
  // A second link is needed because "top/f.txt" has just become an ordinary file.
  fs::create_symlink(folder_.Path("outside/victim.txt"), folder_.Path("top/g.txt"));
  EXPECT_TRUE(plat::DeleteFile(At("top/g.txt").c_str(), top));
  // symlink_status looks at the name itself, so a link left behind would be seen even if it led
  // nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.Path("top/g.txt"))));
  ExpectOutsideUnchanged();
}

// The walk cannot be steered elsewhere: a followed part cut inside a name, or a ".." after it.
TEST_F(PosixLinksTest, TheWalkStaysBelowTheFollowedPart) {
  const uint32_t top = Top();
  const OleString src = At("top/src.tmp");
  plat::SetLastError(0);
  // One unit less ends the followed part at "to", inside the name. It is refused as a bad
  // argument, although the whole path names an existing file.
  EXPECT_EQ(plat::kInvalidAttributes, plat::GetAttributes(src.c_str(), top - 1));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, plat::LastError());
  // The file exists and plain system calls would reach it, so the refusal comes from the ".."
  // itself and is told as a bad name, not as a missing file.
  const OleString up = At("top/../outside/victim.txt");
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForReading(up.c_str(), top));
  EXPECT_EQ(ERROR_INVALID_NAME, plat::LastError());
  // A single "." does not leave the folder and is accepted.
  const OleString dot = At("top/./src.tmp");
  EXPECT_EQ(plat::kAttributeNormal, plat::GetAttributes(dot.c_str(), top));
}

TEST_F(PosixLinksTest, RenameNoReplaceNamesOnlyAFreeName) {
  const uint32_t top = Top();
  WriteBytes(folder_.Path("top/taken.txt"), "taken");
  // After the refusal both files must be intact: the target keeps its bytes and the source keeps
  // its name.
  EXPECT_FALSE(plat::RenameNoReplace(At("top/src.tmp").c_str(), At("top/taken.txt").c_str(), top));
  EXPECT_EQ(ERROR_FILE_EXISTS, plat::LastError());
  EXPECT_EQ("taken", ReadBytes(folder_.Path("top/taken.txt")));
  EXPECT_EQ("new", ReadBytes(folder_.Path("top/src.tmp")));
  EXPECT_TRUE(plat::RenameNoReplace(At("top/src.tmp").c_str(), At("top/free.txt").c_str(), top));
  EXPECT_EQ("new", ReadBytes(folder_.Path("top/free.txt")));
  EXPECT_FALSE(fs::exists(folder_.Path("top/src.tmp")));
}

// A file with a second name outside: changing its state here gives it an inode of its own, so
// the other name keeps its bytes and its mode, and later writes here do not reach it.
TEST_F(PosixLinksTest, AHardLinkGetsItsOwnInodeBeforeItsModeChanges) {
  const uint32_t top = Top();
  fs::create_hard_link(folder_.Path("outside/victim.txt"), folder_.Path("top/h.txt"));
  ASSERT_TRUE(plat::SetAttributes(At("top/h.txt").c_str(), plat::kAttributeNormal, top));
  // A count of 1 shows that the two names have parted; before the call they shared one inode with
  // mode 0400.
  EXPECT_EQ(1u, fs::hard_link_count(folder_.Path("top/h.txt")));
  EXPECT_EQ("victim", ReadBytes(folder_.Path("top/h.txt")));
  EXPECT_NE(0u, ModeOf(folder_.Path("top/h.txt")) & S_IWUSR);
  ExpectOutsideUnchanged();
  // Followed everywhere, a mode change is made in place, as the plain system calls make it.
  fs::create_hard_link(folder_.Path("top/h.txt"), folder_.Path("top/h2.txt"));
  // Without the length argument the shared inode itself is changed, so the second name loses its
  // write bit as well.
  ASSERT_TRUE(plat::SetAttributes(At("top/h.txt").c_str(), plat::kAttributeReadOnly));
  EXPECT_EQ(0u, ModeOf(folder_.Path("top/h2.txt")) & S_IWUSR);
}

// --- The roaming data folder ------------------------------------------------------------------

class RoamingEnvironmentTest : public PosixFilesTest {
 protected:
  // Saved before the test body changes them, and TearDown restores them even after a failed
  // assertion; the environment belongs to the process and would leak into later tests.
  void SetUp() override {
    Save("XDG_DATA_HOME", &xdg_);
    Save("HOME", &home_);
  }
  void TearDown() override {
    Restore("XDG_DATA_HOME", xdg_);
    Restore("HOME", home_);
  }

  // A failure becomes a text that no expected path equals, so a plain comparison reports it.
  OleString Roaming() {
    OLECHAR folder[1024];
    if (!plat::GetRoamingDataFolder(folder, 1024)) return OLESTR("(failed)");
    return folder;
  }

 private:
  // present tells an unset variable from an empty one, which Restore must bring back differently.
  struct Saved {
    bool present = false;
    std::string value;
  };
  // The value is copied because a later setenv may invalidate the pointer that getenv gave.
  static void Save(const char* name, Saved* saved) {
    const char* value = std::getenv(name);
    saved->present = value != nullptr;
    if (value != nullptr) saved->value = value;
  }
  static void Restore(const char* name, const Saved& saved) {
    if (saved.present) ::setenv(name, saved.value.c_str(), 1);
    else ::unsetenv(name);
  }
  Saved xdg_;
  Saved home_;
};

TEST_F(RoamingEnvironmentTest, XdgDataHomeIsCreatedWithItsParents) {
  // None of the three levels exists yet, and the two slashes at the end must not appear in the
  // answer.
  const fs::path wanted = folder_.Path("a") / "b" / "data";
  ::setenv("XDG_DATA_HOME", (wanted.string() + "//").c_str(), 1);
  EXPECT_EQ(qv::testing::ToOle(wanted), Roaming());
  EXPECT_TRUE(fs::is_directory(wanted));
}

TEST_F(RoamingEnvironmentTest, WithoutAnAbsoluteXdgDataHomeTheHomeFolderIsUsed) {
  ::setenv("HOME", folder_.Path("home").c_str(), 1);
  // Unset, empty and relative values must all lead to the same folder below HOME. That folder does
  // not exist at first, so the first round creates it and the later ones find it in place.
  const char* xdgValues[] = {nullptr, "", "relative/data"};
  for (const char* xdg : xdgValues) {
    SCOPED_TRACE(xdg != nullptr ? xdg : "(unset)");
    if (xdg != nullptr) ::setenv("XDG_DATA_HOME", xdg, 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(folder_.Ole(fs::path("home") / ".local" / "share"), Roaming());
  }
  EXPECT_TRUE(fs::is_directory(folder_.Path("home") / ".local" / "share"));
  // A relative value that was used after all would have made this folder in the current directory.
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(RoamingEnvironmentTest, AFileInTheWayIsReported) {
  WriteBytes(folder_.Path("taken"), "not a folder");
  ::setenv("XDG_DATA_HOME", folder_.Path("taken").c_str(), 1);
  plat::SetLastError(0);
  OLECHAR folder[1024];
  EXPECT_FALSE(plat::GetRoamingDataFolder(folder, 1024));
  EXPECT_EQ(ERROR_DIRECTORY, plat::LastError());
  // The file in the way is reported and left alone, neither removed nor overwritten to make room
  // for a folder.
  EXPECT_EQ("not a folder", ReadBytes(folder_.Path("taken")));
}

}  // namespace
