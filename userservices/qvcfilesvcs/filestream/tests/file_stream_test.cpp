// The local file stream: its two views and one count, opening, and the results of Read and Write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/module_lock.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

namespace fs = std::filesystem;
namespace plat = qv::plat;
using qv::ComPtr;
using qv::iqvFileStream;
using qv::testing::OleString;
using qv::testing::ReadBytes;
using qv::testing::TempFolder;
using qv::testing::WriteBytes;

// Put into a count or size before a call, so that a 0 found afterwards was written by the call and
// not left over.
constexpr ULONG kSentinel = 0xdeadbeef;
// The same for returned pointers. It is compared and overwritten, not dereferenced.
void* const kSentinelPointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeef));

// Open takes 0 as reading and any other value as writing.
constexpr BYTE kRead = 0;
constexpr BYTE kWrite = 1;

// Every test ends with as many module locks as it began with: each stream it made is gone.
class FileStreamTest : public ::testing::Test {
 protected:
  // The count is compared with its value at the start, not with 0, so locks held elsewhere in the
  // process do not matter. TearDown runs after the test body's locals are destroyed, so a stream
  // still counted there has a reference nobody released.
  void SetUp() override { locksAtStart_ = qv::ModuleLockCount(); }
  void TearDown() override { EXPECT_EQ(locksAtStart_, qv::ModuleLockCount()); }

  // The check is an EXPECT because the fatal ASSERT macros return without a value and do not
  // compile in a function that returns one.
  ComPtr<iqvFileStream> NewStream() {
    ComPtr<iqvFileStream> spFileStream;
    EXPECT_EQ(S_OK, qv::CreateFileStream(spFileStream.Receive()));
    return spFileStream;
  }

  // A stream opened on a file of the test folder, and its sequential view.
  ComPtr<ISequentialStream> OpenSequential(const char* name, BYTE bWrite,
                                           HRESULT expected = S_OK) {
    // This reference ends with the function, so the returned view is the sole owner of the stream:
    // resetting it closes the file. The view is handed out even when Open fails as expected, which
    // lets a test try transfers on a stream without a file.
    ComPtr<iqvFileStream> spFileStream = NewStream();
    EXPECT_EQ(expected, spFileStream->Open(folder_.Ole(name).c_str(), bWrite));
    ComPtr<ISequentialStream> spStream;
    EXPECT_EQ(S_OK, spFileStream.As(IID_ISequentialStream, &spStream));
    return spStream;
  }

  TempFolder folder_;
  long locksAtStart_ = 0;
};

// --- Creation, views and the reference count ---------------------------------------------------

TEST_F(FileStreamTest, CreationHoldsOneReferenceAndOneModuleLock) {
  // A raw pointer, because the test counts the references down to 0 by hand. An AddRef that
  // answers 2 shows that creation left exactly one.
  iqvFileStream* pFileStream = static_cast<iqvFileStream*>(kSentinelPointer);
  ASSERT_EQ(S_OK, qv::CreateFileStream(&pFileStream));
  ASSERT_NE(nullptr, pFileStream);
  EXPECT_EQ(locksAtStart_ + 1, qv::ModuleLockCount());
  EXPECT_EQ(2u, pFileStream->AddRef());
  EXPECT_EQ(1u, pFileStream->Release());
  EXPECT_EQ(0u, pFileStream->Release());
  EXPECT_EQ(locksAtStart_, qv::ModuleLockCount());
}

TEST_F(FileStreamTest, CreationWithoutAPlaceOrMemoryFails) {
  EXPECT_EQ(E_POINTER, qv::CreateFileStream(nullptr));

  iqvFileStream* pFileStream = static_cast<iqvFileStream*>(kSentinelPointer);
  // Makes the very next allocation fail. The result is kept in hr and allocation restored before
  // the first EXPECT, since the test framework may itself allocate when it reports.
  qv::testing::FailAllocationsAfter(0);
  const HRESULT hr = qv::CreateFileStream(&pFileStream);
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  // The filler must have been replaced: a caller that ignores the result finds null, not a stale
  // pointer.
  EXPECT_EQ(nullptr, pFileStream);
  EXPECT_EQ(locksAtStart_, qv::ModuleLockCount());
}

// COM identity: asking any view of one object for IUnknown must give the same pointer, since
// callers compare those pointers to tell whether two views are one object.
TEST_F(FileStreamTest, IUnknownIsTheFirstViewAndBothViewsShareOneCount) {
  ComPtr<iqvFileStream> spFileStream = NewStream();
  ComPtr<IUnknown> spUnknown;
  ASSERT_EQ(S_OK, spFileStream.As(IID_IUnknown, &spUnknown));
  EXPECT_EQ(static_cast<IUnknown*>(spFileStream.Get()), spUnknown.Get());

  ComPtr<ISequentialStream> spStream;
  ASSERT_EQ(S_OK, spFileStream.As(IID_ISequentialStream, &spStream));
  // The stream class derives from two interfaces, each with its own IUnknown base, so the two
  // views lie at different addresses within one object.
  EXPECT_NE(static_cast<void*>(spFileStream.Get()), static_cast<void*>(spStream.Get()));
  ComPtr<iqvFileStream> spBack;
  ASSERT_EQ(S_OK, spStream.As(qv::IID_iqvFileStream, &spBack));
  EXPECT_EQ(spFileStream.Get(), spBack.Get());
  ComPtr<IUnknown> spUnknownFromSecond;
  ASSERT_EQ(S_OK, spStream.As(IID_IUnknown, &spUnknownFromSecond));
  EXPECT_EQ(spUnknown.Get(), spUnknownFromSecond.Get());

  // Five references now: the creator's, spUnknown, spStream, spBack and spUnknownFromSecond.
  EXPECT_EQ(6u, spStream->AddRef());
  // The reference added through the second view is given back through the first, and the count
  // goes from 6 to 5. With a count per view the numbers would not meet. The five left belong to
  // the ComPtrs.
  EXPECT_EQ(5u, spFileStream->Release());
}

TEST_F(FileStreamTest, OtherInterfacesAreRefused) {
  ComPtr<iqvFileStream> spFileStream = NewStream();
  const IID* refused[] = {&IID_IDispatch, &IID_IErrorInfo, &IID_IClassFactory,
                          &qv::IID_IHostWorkspace};
  for (const IID* iid : refused) {
    // A refused QueryInterface must also set the place to null, which the filler makes visible.
    void* pv = kSentinelPointer;
    EXPECT_EQ(E_NOINTERFACE, spFileStream->QueryInterface(*iid, &pv));
    EXPECT_EQ(nullptr, pv);
  }
  EXPECT_EQ(E_POINTER, spFileStream->QueryInterface(IID_IUnknown, nullptr));
  // Two is the ComPtr's reference plus this one; a reference leaked by a refusal would make it 3
  // or more.
  EXPECT_EQ(2u, spFileStream->AddRef());  // the refusals took no reference
  // Gives back the reference added by hand. Without it the stream would outlive the test and
  // TearDown would find its module lock.
  spFileStream->Release();
}

// --- Opening ----------------------------------------------------------------------------------

TEST_F(FileStreamTest, OpenFailsWhereThePlatformRefuses) {
  WriteBytes(folder_.Path("ro.txt"), "read-only");
  // The contents are written first, because the attribute would refuse that write too. Or-ing it
  // in keeps the attributes the file already has.
  ASSERT_TRUE(plat::SetAttributes(folder_.Ole("ro.txt").c_str(),
                                  plat::GetAttributes(folder_.Ole("ro.txt").c_str()) |
                                      plat::kAttributeReadOnly));
  WriteBytes(folder_.Path("busy.txt"), "in use");
  // Must stay alive through the loop: this open reader is what makes the last case, writing
  // busy.txt, fail.
  ComPtr<ISequentialStream> spReader = OpenSequential("busy.txt", kRead);
  struct Case {
    const char* name;
    fs::path relative;
    BYTE bWrite;
  };
  const Case cases[] = {
      {"reading a missing file", "absent.txt", kRead},
      {"writing where the folder is missing", fs::path("nofolder") / "x.txt", kWrite},
      {"writing a read-only file", "ro.txt", kWrite},
      {"writing a file being read", "busy.txt", kWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<iqvFileStream> spFileStream = NewStream();
    EXPECT_EQ(E_FAIL, spFileStream->Open(folder_.Ole(c.relative).c_str(), c.bWrite));
  }
  // A refusal must come before any change: opening for writing cuts a file to length 0, so intact
  // contents show that it did not get that far. Nor may a failed open create the file or the
  // folder.
  EXPECT_EQ("read-only", ReadBytes(folder_.Path("ro.txt")));
  EXPECT_EQ("in use", ReadBytes(folder_.Path("busy.txt")));
  EXPECT_FALSE(fs::exists(folder_.Path("nofolder")));
  EXPECT_FALSE(fs::exists(folder_.Path("absent.txt")));
}

// Writing goes to the file named, never through a link at that name; reading may follow one.
TEST_F(FileStreamTest, WritingRefusesALinkAtTheNameAndReadingFollowsIt) {
  WriteBytes(folder_.Path("target.txt"), "kept");
  std::error_code error;
  fs::create_symlink(folder_.Path("target.txt"), folder_.Path("link.txt"), error);
  // Creating a symbolic link can need a privilege or a file system that supports it, so the
  // error_code overload is used and a failure skips the test.
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  ComPtr<iqvFileStream> spWriter = NewStream();
  // For writing, Open also passes the length of the folder part, separator included: 5 for
  // C:\t\link.txt, which leaves link.txt as the name that may not be a link. The target still
  // holding its text shows that it was not emptied through the link.
  EXPECT_EQ(E_FAIL, spWriter->Open(folder_.Ole("link.txt").c_str(), kWrite));
  EXPECT_EQ("kept", ReadBytes(folder_.Path("target.txt")));
  ComPtr<iqvFileStream> spReader = NewStream();
  EXPECT_EQ(S_OK, spReader->Open(folder_.Ole("link.txt").c_str(), kRead));
}

TEST_F(FileStreamTest, ANullPathChangesNothing) {
  WriteBytes(folder_.Path("data.txt"), "abc");
  ComPtr<iqvFileStream> spFileStream = NewStream();
  ASSERT_EQ(S_OK, spFileStream->Open(folder_.Ole("data.txt").c_str(), kRead));
  // The null check comes before the held file is replaced, so the file opened above stays open at
  // its start and the read below still gets all 3 bytes.
  EXPECT_EQ(E_INVALIDARG, spFileStream->Open(nullptr, kRead));
  EXPECT_EQ(E_INVALIDARG, spFileStream->Open(nullptr, kWrite));
  ComPtr<ISequentialStream> spStream;
  ASSERT_EQ(S_OK, spFileStream.As(IID_ISequentialStream, &spStream));
  char buffer[3];
  ULONG cbRead = kSentinel;
  EXPECT_EQ(S_OK, spStream->Read(buffer, 3, &cbRead));
  EXPECT_EQ(3u, cbRead);
}

TEST_F(FileStreamTest, AnyNonZeroFlagMeansWritingAndEmptiesTheFile) {
  // Values with low, high and all bits set: a test for 1 alone, or for one particular bit, would
  // take some of them for reading. The stream is released at the end of each round, which frees
  // the file for the next WriteBytes.
  for (BYTE bWrite : {BYTE{1}, BYTE{2}, BYTE{0x80}, BYTE{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(bWrite));
    WriteBytes(folder_.Path("out.txt"), "previous contents");
    ComPtr<iqvFileStream> spFileStream = NewStream();
    ASSERT_EQ(S_OK, spFileStream->Open(folder_.Ole("out.txt").c_str(), bWrite));
    // Emptied at once, before anything is written; and held exclusively.
    EXPECT_EQ("", ReadBytes(folder_.Path("out.txt")));
    // The writer shares the file with nobody, so even a reader is turned away while it is open.
    EXPECT_EQ(plat::kInvalidFile, plat::OpenForReading(folder_.Ole("out.txt").c_str()));
  }
}

TEST_F(FileStreamTest, ReadingIsSharedWithOtherReaders) {
  WriteBytes(folder_.Path("shared.txt"), "xyz");
  ComPtr<ISequentialStream> spFirst = OpenSequential("shared.txt", kRead);
  ComPtr<ISequentialStream> spSecond = OpenSequential("shared.txt", kRead);
  char buffer[3];
  // Each stream has its own file position: both get a whole block of 3 from the start, where a
  // shared position would leave the second with S_FALSE and nothing.
  EXPECT_EQ(S_OK, spFirst->Read(buffer, 3, nullptr));
  EXPECT_EQ(S_OK, spSecond->Read(buffer, 3, nullptr));
  EXPECT_EQ(0, std::memcmp(buffer, "xyz", 3));
}

// The file stays open until the last view goes, and is closed then.
TEST_F(FileStreamTest, TheLastReleaseClosesTheFile) {
  ComPtr<ISequentialStream> spStream = OpenSequential("out.txt", kWrite);
  ASSERT_EQ(S_OK, spStream->Write("kept", 4, nullptr));
  EXPECT_EQ(plat::kInvalidFile, plat::OpenForReading(folder_.Ole("out.txt").c_str()));
  // Drops the last reference: the object is destroyed and its file member closes the handle, with
  // no call to Close.
  spStream.Reset();
  qv::UniqueResource<plat::FileHandleTraits> file(
      plat::OpenForReading(folder_.Ole("out.txt").c_str()));
  EXPECT_TRUE(file);
  EXPECT_EQ("kept", ReadBytes(folder_.Path("out.txt")));
}

TEST_F(FileStreamTest, CloseTwiceIsFineAndEndsTransfers) {
  WriteBytes(folder_.Path("data.txt"), "abc");
  ComPtr<iqvFileStream> spFileStream = NewStream();
  ASSERT_EQ(S_OK, spFileStream->Open(folder_.Ole("data.txt").c_str(), kRead));
  EXPECT_EQ(S_OK, spFileStream->Close());
  EXPECT_EQ(S_OK, spFileStream->Close());
  ComPtr<ISequentialStream> spStream;
  ASSERT_EQ(S_OK, spFileStream.As(IID_ISequentialStream, &spStream));
  char buffer[3];
  ULONG cbRead = kSentinel;
  // After Close the stream holds no file, so the platform refuses the transfer. Read sets the
  // count to 0 before it tries, hence the 0 below.
  EXPECT_TRUE(FAILED(spStream->Read(buffer, 3, &cbRead)));
  EXPECT_EQ(0u, cbRead);
  // Closed means closed: a writer may have the file now.
  qv::UniqueResource<plat::FileHandleTraits> writer(
      plat::OpenForWriting(folder_.Ole("data.txt").c_str()));
  EXPECT_TRUE(writer);
}

// --- Read and Write ---------------------------------------------------------------------------

TEST_F(FileStreamTest, ReadTellsAWholeBlockFromTheEnd) {
  // Ten bytes read in fours give 4, 4, then 2 with S_FALSE, then 0 with S_FALSE as often as asked.
  // The end of the file is not an error, and S_FALSE can still come with bytes.
  WriteBytes(folder_.Path("data.txt"), "0123456789");
  ComPtr<ISequentialStream> spStream = OpenSequential("data.txt", kRead);
  struct Step {
    ULONG cb;
    HRESULT hr;
    std::string bytes;
  };
  const Step steps[] = {
      {4, S_OK, "0123"},
      {4, S_OK, "4567"},
      {4, S_FALSE, "89"},  // more than is left: what is left
      {4, S_FALSE, ""},    // at the end
      {4, S_FALSE, ""},
  };
  for (const Step& step : steps) {
    char buffer[8];
    // The buffer is larger than any step's count, so buffer[cbRead] is a valid index even after a
    // full block of 4, and the '#' there shows that nothing was written past the reported count.
    std::memset(buffer, '#', sizeof buffer);
    ULONG cbRead = kSentinel;
    EXPECT_EQ(step.hr, spStream->Read(buffer, step.cb, &cbRead));
    EXPECT_EQ(step.bytes.size(), cbRead);
    EXPECT_EQ(step.bytes, std::string(buffer, cbRead));
    EXPECT_EQ('#', buffer[cbRead]);
  }
}

TEST_F(FileStreamTest, TheCountPlaceIsOptional) {
  WriteBytes(folder_.Path("data.txt"), "ab");
  ComPtr<ISequentialStream> spReader = OpenSequential("data.txt", kRead);
  char buffer[4];
  // Only 2 of the 4 bytes exist. With no count place the result alone tells the caller that the
  // block was short.
  EXPECT_EQ(S_FALSE, spReader->Read(buffer, 4, nullptr));
  EXPECT_EQ(0, std::memcmp(buffer, "ab", 2));
  spReader.Reset();
  ComPtr<ISequentialStream> spWriter = OpenSequential("out.txt", kWrite);
  EXPECT_EQ(S_OK, spWriter->Write("cd", 2, nullptr));
  // The writer holds the file exclusively and must be gone before the contents are read back.
  spWriter.Reset();
  EXPECT_EQ("cd", ReadBytes(folder_.Path("out.txt")));
}

// Count 0 and a missing buffer are answered before the file is looked at, even on a stream that
// was never opened.
TEST_F(FileStreamTest, ArgumentsAreCheckedBeforeTheFile) {
  // Without a file, a transfer that reached the platform would fail with E_HANDLE, so any other
  // result here was decided from the arguments alone.
  ComPtr<iqvFileStream> spNeverOpened = NewStream();
  ComPtr<ISequentialStream> spStream;
  ASSERT_EQ(S_OK, spNeverOpened.As(IID_ISequentialStream, &spStream));
  char buffer[4];
  struct Case {
    const char* name;
    void* pv;
    ULONG cb;
    HRESULT hr;
  };
  // The last case fixes the order of the two checks: the null buffer is tested before the count,
  // so it is an error even when nothing is to be moved.
  const Case cases[] = {
      {"count 0", buffer, 0, S_OK},
      {"no buffer", nullptr, 4, STG_E_INVALIDPOINTER},
      {"no buffer, count 0", nullptr, 0, STG_E_INVALIDPOINTER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ULONG cb = kSentinel;
    EXPECT_EQ(c.hr, spStream->Read(c.pv, c.cb, &cb));
    EXPECT_EQ(0u, cb);
    cb = kSentinel;
    EXPECT_EQ(c.hr, spStream->Write(c.pv, c.cb, &cb));
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(c.hr, spStream->Read(c.pv, c.cb, nullptr));
    EXPECT_EQ(c.hr, spStream->Write(c.pv, c.cb, nullptr));
  }
}

// A transfer the platform refuses is a failure with its reason, never a short success: the
// base64 encoder would take a failed read for the end of the file and send a cut copy.
TEST_F(FileStreamTest, RefusedTransfersFailWithACountOfZero) {
  WriteBytes(folder_.Path("data.txt"), "keep");
  ComPtr<iqvFileStream> spNeverOpened = NewStream();
  ComPtr<ISequentialStream> spUnopened;
  ASSERT_EQ(S_OK, spNeverOpened.As(IID_ISequentialStream, &spUnopened));
  ComPtr<ISequentialStream> spReader = OpenSequential("data.txt", kRead);
  // A failed Open leaves the stream without a file, so it must behave just like the one that was
  // never opened.
  ComPtr<ISequentialStream> spFailedOpen = OpenSequential("absent.txt", kRead, E_FAIL);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  const std::pair<const char*, ISequentialStream*> streams[] = {
      {"never opened", spUnopened.Get()},
      {"open failed", spFailedOpen.Get()},
  };
  for (const auto& s : streams) {
    SCOPED_TRACE(s.first);
    ULONG cb = kSentinel;
    // E_HANDLE is 0x80070006, the HRESULT form of ERROR_INVALID_HANDLE (6): the platform's error
    // number passed on by the stream.
    EXPECT_EQ(E_HANDLE, s.second->Read(buffer, 4, &cb));
    EXPECT_EQ(0u, cb);
    cb = kSentinel;
    EXPECT_EQ(E_HANDLE, s.second->Write(buffer, 4, &cb));
    EXPECT_EQ(0u, cb);
  }
  ULONG cbWritten = kSentinel;
  // Writing through a handle opened for reading. Just the failure is checked, not which error the
  // platform gives.
  EXPECT_TRUE(FAILED(spReader->Write(buffer, 4, &cbWritten)));
  EXPECT_EQ(0u, cbWritten);
  spReader.Reset();
  EXPECT_EQ("keep", ReadBytes(folder_.Path("data.txt")));
}

// The codec's round trip through two streams: a file's bytes, encoded from a reading stream and
// decoded into a writing one, arrive unchanged.
TEST_F(FileStreamTest, ContentsSurviveTheBase64RoundTrip) {
  // Several whole blocks and a short one, so the encoder must carry on across blocks and stop at a
  // partial read. Whatever the block size, the length leaves 2 when divided by 3, so the last
  // base64 group is padded.
  std::string bytes(3 * qv::MessageBuffer::kEncodeBlockBytes + 5, '\0');
  // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, byte 256 is
  // 32.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 3));
  WriteBytes(folder_.Path("in.bin"), bytes);
  qv::MessageBuffer b64Buffer;
  {
    ComPtr<ISequentialStream> spReader = OpenSequential("in.bin", kRead);
    ASSERT_EQ(S_OK, b64Buffer.AppendBase64(spReader.Get()));
  }
  // Base64 makes 4 characters of each 3 bytes begun, and the division rounds down: 5 bytes give (5
  // + 2) / 3 * 4 = 8.
  EXPECT_EQ((bytes.size() + 2) / 3 * 4, b64Buffer.Length());
  {
    // The inner scope releases the writer, and so closes the file, before ReadBytes opens it.
    ComPtr<ISequentialStream> spWriter = OpenSequential("out.bin", kWrite);
    ASSERT_EQ(S_OK, b64Buffer.DecodeToStream(spWriter.Get()));
  }
  EXPECT_EQ(bytes, ReadBytes(folder_.Path("out.bin")));
}

}  // namespace

// --- Size -------------------------------------------------------------------------------------

// The size is told without reading: the position stays at the start.
TEST_F(FileStreamTest, TellsTheSizeOfTheOpenFile) {
  // An empty file, a small one, and one above 65535 bytes: a size cut to 16 bits would come out as
  // 4464 instead of 70000.
  for (const std::string& bytes : {std::string(), std::string("abcde"), std::string(70000, 'x')}) {
    WriteBytes(folder_.Path("sized.bin"), bytes);
    ComPtr<iqvFileStream> spFileStream = NewStream();
    ASSERT_EQ(S_OK, spFileStream->Open(folder_.Ole("sized.bin").c_str(), kRead));
    uint64_t cbSize = kSentinel;
    EXPECT_EQ(S_OK, spFileStream->GetSize(&cbSize));
    EXPECT_EQ(bytes.size(), cbSize);
    ComPtr<ISequentialStream> spStream;
    ASSERT_EQ(S_OK, spFileStream.As(IID_ISequentialStream, &spStream));
    char first = 0;
    ULONG cbRead = 0;
    // The result is not checked because it differs by case: S_FALSE for the empty file, S_OK
    // otherwise. In "abcde" the byte must be 'a', which it would not be had GetSize moved the
    // position.
    spStream->Read(&first, 1, &cbRead);
    EXPECT_EQ(bytes.empty() ? 0u : 1u, cbRead);
    if (!bytes.empty()) {
      EXPECT_EQ(bytes[0], first);
    }
  }
}

TEST_F(FileStreamTest, SizeOfNoFileIsAnError) {
  ComPtr<iqvFileStream> spFileStream = NewStream();
  uint64_t cbSize = kSentinel;
  // GetSize clears the place before it asks the platform, so a caller that ignores the error sees
  // 0 and not an old value.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), spFileStream->GetSize(&cbSize));
  EXPECT_EQ(0u, cbSize);
  EXPECT_EQ(E_POINTER, spFileStream->GetSize(nullptr));
  // A failed Open must leave no half-open file behind: the size query afterwards gives the same
  // error as before it.
  EXPECT_EQ(E_FAIL, spFileStream->Open(folder_.Ole("absent.bin").c_str(), kRead));
  cbSize = kSentinel;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), spFileStream->GetSize(&cbSize));
  EXPECT_EQ(0u, cbSize);
}
