// Writing a response's contents into a local file: what is written, what is never lost.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__linux__)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "tests/support/memory_sink.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/main/tests/checkout_tree.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

namespace fs = std::filesystem;
using qv::ComPtr;
using qv::IHostCommand;
using qv::testhost::HostMethod;
using qv::testhost::OleString;
using qv::testing::MemorySink;
using qv::testhost::TestHost;
using qv::testing::CheckoutTree;

// Packs three bytes into 24 bits and emits them as four 6-bit digits, with '=' for digits that
// have no input byte. For "a" (0x61) the group is 0x610000, the digits are 24 and 16, and the text
// is "YQ==". The casts to uint8_t keep a negative char from spreading its sign bits over the
// group.
std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// Widens one char to one unit, which is right only for ASCII such as base64 or hex digits.
OleString Wide(const std::string& ascii) { return OleString(ascii.begin(), ascii.end()); }

// A response: a header line, a carriage return and the base64 of `bytes`.
OleString ResponseWith(const std::string& bytes) {
  return OLESTR("GetFile Filename='f.bin'\r") + Wide(Base64(bytes));
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated. NULs and line
// breaks can occur among them, which makes the binary modes below necessary.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists.
std::string ReadBytes(const OleString& path) {
  std::ifstream in(CheckoutTree::ToPath(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates or truncates the file, but its folder must already exist.
void WriteBytes(const OleString& path, const std::string& bytes) {
  std::ofstream out(CheckoutTree::ToPath(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A path whose attributes cannot be read counts as not read-only, so a false result alone does not
// show that the file is there.
bool IsReadOnly(const OleString& path) {
  uint32_t attributes = qv::plat::GetAttributes(path.c_str());
  return attributes != qv::plat::kInvalidAttributes &&
         (attributes & qv::plat::kAttributeReadOnly) != 0;
}

// The assertion leaves only this helper, not the calling test. Passing false writes 0 and so
// clears the other attributes too.
void SetReadOnly(const OleString& path, bool readOnly) {
  ASSERT_TRUE(qv::plat::SetAttributes(path.c_str(), readOnly ? qv::plat::kAttributeReadOnly : 0));
}

// The names in a folder: a temporary file left behind shows here.
std::set<std::string> NamesIn(const OleString& folder) {
  // A missing folder gives an empty set, which differs from the {"f.bin"} that the tests expect.
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(CheckoutTree::ToPath(folder), error), end; !error && it != end;
       it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// What the component's codec makes of a base64 text.
std::string CodecDecodes(const OleString& text) {
  // Gives the tests their expected bytes for odd input: the file must hold what the codec yields,
  // whatever that is, so these tests do not fix the codec's own rules.
  qv::MessageBuffer buffer;
  buffer.Append(text.c_str(), static_cast<uint32_t>(text.size()));
  qv::StackObject<MemorySink> sink;
  buffer.DecodeToStream(&sink);
  return sink.bytes;
}

class WriteContentToFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null file name leaves a trailing separator on folder_, so the file name can be appended
    // as it is. Neither path exists on disk yet, and some tests rely on that.
    folder_ = tree_.PathOf(tree_.OwnWorkspace(), 7, nullptr);
    target_ = folder_ + OLESTR("f.bin");
  }
  void TearDown() override {
    // The helpers hold their command in a local ComPtr, so by now a reference still counted was
    // leaked by the code under test.
    EXPECT_EQ(0, host_.ReferencesOutstanding()) << host_.ReferenceReport();
  }

  // Runs WriteContentToFile on a fresh command that answers `response`.
  HRESULT Write(const OleString& path, const OleString& response) {
    host_.OnAnyCommand().Respond(response);
    return WriteWithCommand(path);
  }
  HRESULT WriteWithCommand(const OleString& path) {
    ComPtr<IHostCommand> spCall;
    EXPECT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));
    return qv::WriteContentToFile(path.c_str(), spCall.Get());
  }
  // An existing copy in the OID folder.
  void PlaceOldCopy(const std::string& bytes, bool readOnly) {
    fs::create_directories(CheckoutTree::ToPath(folder_));
    WriteBytes(target_, bytes);
    // Comes after the write, since a read-only file could refuse it. For the same reason a test
    // must clear the state before it places another copy.
    if (readOnly) SetReadOnly(target_, true);
  }

  // Declared before the host and therefore destroyed after it: the folders outlive the host
  // object.
  CheckoutTree tree_;
  TestHost host_;
  OleString folder_;
  OleString target_;
};

TEST_F(WriteContentToFileTest, CreatesTheFoldersAndWritesExactlyTheDecodedBytes) {
  // The sizes cover the three base64 endings: 1 and 100000 bytes leave one byte over (two '='), 2
  // and 1511 leave two (one '='), 3 and 1512 divide evenly (no padding). The first write has to
  // create the folders; later ones replace the previous file.
  const std::string kSizes[] = {"", "a", "ab", "abc", RandomBytes(1511, 1), RandomBytes(1512, 2),
                                RandomBytes(100000, 3)};
  for (const std::string& bytes : kSizes) {
    if (bytes.empty()) continue;  // no contents at all is the no-write case below
    EXPECT_EQ(S_OK, Write(target_, ResponseWith(bytes))) << bytes.size();
    EXPECT_EQ(bytes, ReadBytes(target_)) << bytes.size();
    EXPECT_FALSE(IsReadOnly(target_));
    EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_)) << "no temporary file left";
  }
  EXPECT_TRUE(tree_.NewEntriesOutsideTree().empty());
}

// The stored version's SHA-256 in the header line is checked against the bytes as they are
// written: bytes that match take the copy's place; bytes that do not (a damaged text, or a host
// that sent other contents) never do, and the old copy stays whole.
TEST_F(WriteContentToFileTest, BytesThatDoNotHaveTheStoredHashAreNotPutInPlace) {
  const std::string kNew = RandomBytes(70000, 9);
  const OleString kText = Wide(Base64(kNew));
  // The header carries the hash of the argument, but the contents are those of kNew in both cases.
  // Passing different bytes therefore makes a response whose contents do not match its hash.
  auto withHash = [&](const std::string& hashedBytes) {
    qv::plat::Sha256 hash;
    uint8_t digest[qv::plat::kSha256Bytes];
    EXPECT_TRUE(hash.Update(hashedBytes.data(), hashedBytes.size()) && hash.Final(digest));
    OLECHAR hex[qv::plat::kSha256HexChars + 1];
    qv::plat::FormatSha256Hex(digest, hex);
    return OLESTR("Checksum='1' IsLinked='0' SHA256='") + OleString(hex) +
           OLESTR("' Filename='f.bin'\r") + kText;
  };
  PlaceOldCopy("the old copy", false);
  std::string other = kNew;
  // One flipped bit in the middle keeps the length at 70000, so only the hash can reveal the
  // difference.
  other[other.size() / 2] ^= 1;
  EXPECT_EQ(qv::kContentsNotAsStored, Write(target_, withHash(other)));
  EXPECT_EQ("the old copy", ReadBytes(target_));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_)) << "no temporary file left";

  EXPECT_EQ(S_OK, Write(target_, withHash(kNew)));
  EXPECT_EQ(kNew, ReadBytes(target_));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_));
}

TEST_F(WriteContentToFileTest, ALongerOldCopyIsReplacedNotMixed) {
  // The old copy has 5000 bytes and the new one 3, so writing over it without truncation would
  // leave 4997 old bytes behind.
  PlaceOldCopy(std::string(5000, 'o'), false);
  EXPECT_EQ(S_OK, Write(target_, ResponseWith("new")));
  EXPECT_EQ("new", ReadBytes(target_));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_));
}

TEST_F(WriteContentToFileTest, ContentsRunToTheEndWithTheirOwnLineBreaks) {
  // Further carriage returns and line feeds belong to the contents and go to the codec.
  const OleString kContents[] = {OLESTR("QUJD\r\nREVG"), OLESTR("QU\rJD"), OLESTR("!!!!"),
                                 OLESTR("QUJDRA"), OLESTR("\u0141UJD")};
  for (const OleString& contents : kContents) {
    std::string what = qv::testhost::Readable(contents);
    EXPECT_EQ(S_OK, Write(target_, OLESTR("hdr\r") + contents)) << what;
    EXPECT_EQ(CodecDecodes(contents), ReadBytes(target_)) << what;
  }
}

TEST_F(WriteContentToFileTest, WithoutContentsNothingIsCreatedOrTouched) {
  // Both arrays hold base64 after the NUL, so a reader that went past it would find contents to
  // write. They are turned into strings with the explicit length 7, because a construction from a
  // plain pointer would stop at the NUL.
  const OLECHAR kNulFirst[] = {OLESTR('h'), 0, OLESTR('\r'), OLESTR('Q'), OLESTR('U'),
                               OLESTR('J'), OLESTR('D')};
  const OLECHAR kNulAfter[] = {OLESTR('h'), OLESTR('\r'), 0, OLESTR('Q'), OLESTR('U'),
                               OLESTR('J'), OLESTR('D')};
  const struct {
    const char* what;
    OleString response;
  } kCases[] = {
      {"empty", OLESTR("")},
      {"header line only", OLESTR("GetFile Filename='f.bin' Checksum='5'")},
      {"ends with the carriage return", OLESTR("GetFile Filename='f.bin'\r")},
      {"NUL before the carriage return", OleString(kNulFirst, 7)},
      {"NUL right after the carriage return", OleString(kNulAfter, 7)},
  };
  // OID 9 gets no old copy, so its folder can only appear if the code under test creates it too
  // early.
  const OleString elsewhere = tree_.PathOf(tree_.OwnWorkspace(), 9, OLESTR("x.bin"));
  for (const auto& c : kCases) {
    for (bool readOnly : {false, true}) {
      PlaceOldCopy("old contents", readOnly);
      EXPECT_EQ(S_OK, Write(target_, c.response)) << c.what;
      EXPECT_EQ("old contents", ReadBytes(target_)) << c.what;
      EXPECT_EQ(readOnly, IsReadOnly(target_)) << c.what;
      // Lets the next round's PlaceOldCopy write over the file.
      SetReadOnly(target_, false);
    }
    EXPECT_EQ(S_OK, Write(elsewhere, c.response)) << c.what;
    EXPECT_FALSE(fs::exists(CheckoutTree::ToPath(tree_.PathOf(tree_.OwnWorkspace(), 9, nullptr))))
        << c.what << ": no folder for a response without contents";
  }
}

// No old copy is placed here, so the missing folder shows that nothing was created.
TEST_F(WriteContentToFileTest, ANullResponseIsEmpty) {
  host_.OnAnyCommand().RespondNull();
  EXPECT_EQ(S_OK, WriteWithCommand(target_));
  EXPECT_FALSE(fs::exists(CheckoutTree::ToPath(folder_)));
}

TEST_F(WriteContentToFileTest, ReturnsTheResponsesSuccessCodeOnlyWhenNothingWasWritten) {
  // The test does not take this S_FALSE back before the second run. With a header line only, the
  // code is passed on to the caller; once contents have been written, the result is S_OK.
  host_.OnAnyCommand().Answer(HostMethod::GetResponseText, S_FALSE);
  host_.OnAnyCommand().Respond(OLESTR("hdr only"));
  EXPECT_EQ(S_FALSE, WriteWithCommand(target_));
  host_.OnAnyCommand().Respond(ResponseWith("xyz"));
  EXPECT_EQ(S_OK, WriteWithCommand(target_));
  EXPECT_EQ("xyz", ReadBytes(target_));
}

TEST_F(WriteContentToFileTest, AFailedResponseReadIsReturnedAndTouchesNothing) {
  PlaceOldCopy("old", false);
  // The response has valid contents, so only the failed read can be what keeps the old copy in
  // place.
  host_.OnAnyCommand().Respond(ResponseWith("new"));
  host_.OnAnyCommand().Answer(HostMethod::GetResponseText, E_ACCESSDENIED);
  EXPECT_EQ(E_ACCESSDENIED, WriteWithCommand(target_));
  EXPECT_EQ("old", ReadBytes(target_));
}

TEST_F(WriteContentToFileTest, RefusesMissingArgumentsWithoutTouchingTheCommand) {
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));
  // The other argument is valid in both calls, so each refusal is due to the one null pointer.
  EXPECT_EQ(E_INVALIDARG, qv::WriteContentToFile(nullptr, spCall.Get()));
  EXPECT_EQ(E_INVALIDARG, qv::WriteContentToFile(target_.c_str(), nullptr));
  EXPECT_EQ(1u, host_.Calls().size()) << "only the test's CreateCommand";
}

TEST_F(WriteContentToFileTest, AReadOnlyCopyTheCallerDidNotMakeWritableKeepsItsContents) {
  PlaceOldCopy("protected", true);
  // The writer does not clear the read-only state on its own; a caller that wants the copy
  // replaced has to do so first.
  EXPECT_EQ(E_FAIL, Write(target_, ResponseWith("replacement")));
  EXPECT_EQ("protected", ReadBytes(target_));
  EXPECT_TRUE(IsReadOnly(target_));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_));
  SetReadOnly(target_, false);
}

TEST_F(WriteContentToFileTest, ACopySomeoneHoldsOpenKeepsItsContents) {
  PlaceOldCopy("in use", false);
  // The open handle must last across the write, and the assertion makes sure it was really
  // obtained. It is released before the contents are read back, so that check does not depend on
  // how the file was opened.
  qv::UniqueResource<qv::plat::FileHandleTraits> reader(qv::plat::OpenForReading(target_.c_str()));
  ASSERT_TRUE(reader);
  EXPECT_EQ(E_FAIL, Write(target_, ResponseWith("replacement")));
  reader.Reset();
  EXPECT_EQ("in use", ReadBytes(target_));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_));
}

// folder_ ends in a separator, so the first parent_path only drops that and the second reaches the
// workspace folder. The OID folder itself is not made.
TEST_F(WriteContentToFileTest, AFolderThatCannotBeMadeFailsCleanly) {
  // A plain file where the OID folder should be.
  fs::create_directories(CheckoutTree::ToPath(folder_).parent_path().parent_path());
  OleString blocked = tree_.PathOf(tree_.OwnWorkspace(), 8, nullptr);
  // Turns .../8/ into .../8, a name under which a plain file can be written.
  blocked.pop_back();
  WriteBytes(blocked, "a file, not a folder");
  EXPECT_EQ(E_FAIL, Write(blocked + qv::plat::kPathSeparator + OLESTR("f.bin"), ResponseWith("x")));
  EXPECT_EQ("a file, not a folder", ReadBytes(blocked));
}

TEST_F(WriteContentToFileTest, ATargetThatIsAFolderIsNotReplaced) {
  // Makes a folder with the name of the target file, so f.bin in the final listing is that folder
  // and nothing else may stand beside it.
  fs::create_directories(CheckoutTree::ToPath(target_));
  EXPECT_EQ(E_FAIL, Write(target_, ResponseWith("x")));
  EXPECT_TRUE(fs::is_directory(CheckoutTree::ToPath(target_)));
  EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_));
}

#if !defined(_WIN32)
// Only the component's own allocations can be made to fail on this build.
TEST_F(WriteContentToFileTest, AFailedAllocationAnywhereLosesNothingAndLeavesNoTemporary) {
  const std::string kNew = RandomBytes(5000, 4);
  bool completed = false;
  // n is the number of allocations allowed before they begin to fail, so each round gets further
  // than the last. The loop stops at the first round that leaves the new bytes in place.
  for (long n = 0; n < 50 && !completed; ++n) {
    PlaceOldCopy("old", false);
    host_.OnAnyCommand().Respond(ResponseWith(kNew));
    ComPtr<IHostCommand> spCall;
    ASSERT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));
    // Armed only after the response is scripted and the command created, and disarmed before the
    // file is read, so that the test's own steps do not run out of memory.
    qv::testing::FailAllocationsAfter(n);
    HRESULT hr = qv::WriteContentToFile(target_.c_str(), spCall.Get());
    qv::testing::StopFailingAllocations();
    std::string now = ReadBytes(target_);
    if (FAILED(hr)) {
      EXPECT_EQ(E_OUTOFMEMORY, hr) << n;
      EXPECT_EQ("old", now) << n;
    } else {
      // Either the host could not hand out its response (nothing to write) or all was written.
      EXPECT_TRUE(now == "old" || now == kNew) << n;
      completed = now == kNew;
    }
    EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_)) << n;
  }
  // Without this the test could pass on failures alone, never having reached a complete write
  // within 50 rounds.
  EXPECT_TRUE(completed);
}
#endif

#if defined(__linux__)
// A write that fails half way (here at the file-size limit, as on a full disk) is reported, and
// the old copy stays as it was, byte for byte, with its read-only state.
TEST_F(WriteContentToFileTest, AFailingWriteIsReportedAndTheOldCopySurvives) {
  const std::string kOld = RandomBytes(3000, 5);
  const std::string kNew = RandomBytes(200000, 6);
  // The last round leaves the old copy read-only, which the part after the loop needs.
  for (bool readOnlyAfterwards : {false, true}) {
    PlaceOldCopy(kOld, false);
    host_.OnAnyCommand().Respond(ResponseWith(kNew));
    ComPtr<IHostCommand> spCall;
    ASSERT_EQ(S_OK, host_.HostWorkspace()->CreateCommand(spCall.Receive()));

    // The child's result comes back through a pipe because an exit status carries only 8 bits, too
    // few for an HRESULT.
    int channel[2];
    ASSERT_EQ(0, pipe(channel));
    // The write runs in a child because a lowered hard limit cannot normally be raised again, and
    // it would restrict the tests that follow.
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      close(channel[0]);
      // By default this signal ends the process at the limit; ignored, it lets the write return an
      // error that the code can report.
      signal(SIGXFSZ, SIG_IGN);
      // 65536 bytes lie between the old copy's 3000 and the new contents' 200000, so the write can
      // start but cannot finish.
      struct rlimit limit = {65536, 65536};
      setrlimit(RLIMIT_FSIZE, &limit);
      HRESULT hr = qv::WriteContentToFile(target_.c_str(), spCall.Get());
      ssize_t sent = write(channel[1], &hr, sizeof hr);
      // Skips destructors and exit handlers: the child's copy of the fixture would otherwise
      // delete the folders that the parent is about to check.
      _exit(sent == sizeof hr ? 0 : 2);
    }
    // With the parent's write end closed, a child that dies without sending makes the read below
    // return 0 instead of waiting forever.
    close(channel[1]);
    HRESULT hr = S_OK;
    ASSERT_EQ(static_cast<ssize_t>(sizeof hr), read(channel[0], &hr, sizeof hr));
    close(channel[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), hr);
    EXPECT_EQ(kOld, ReadBytes(target_)) << "the old copy, byte for byte";
    EXPECT_FALSE(IsReadOnly(target_));
    EXPECT_EQ(std::set<std::string>{"f.bin"}, NamesIn(folder_)) << "no temporary file left";
    if (readOnlyAfterwards) SetReadOnly(target_, true);
  }
  // A read-only copy stays read-only and whole, too: it is refused before anything is written.
  host_.OnAnyCommand().Respond(ResponseWith(kNew));
  EXPECT_EQ(E_FAIL, WriteWithCommand(target_));
  EXPECT_EQ(kOld, ReadBytes(target_));
  EXPECT_TRUE(IsReadOnly(target_));
  SetReadOnly(target_, false);
}
#endif

}  // namespace
