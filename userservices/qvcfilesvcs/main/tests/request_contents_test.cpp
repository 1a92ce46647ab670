// RequestContents: a local file measured before it is read, refused when too large for one
// request, and encoded behind its header line into one automation string, never cut or padded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/automation_limits.h"
#include "platform/com/owners.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::MessageBuffer;
using qv::RequestContents;
using qv::optest::Base64Ole;
using qv::optest::OleString;
using qv::optest::PlaceZeroFile;

constexpr HRESULT kTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
BSTR const kSentinelBstr = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));

std::string PatternBytes(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

class RequestContentsTest : public ::testing::Test {
 protected:
  OleString Place(const char* name, const std::string& bytes) {
    qv::testing::WriteBytes(folder_.Path(name), bytes);
    return folder_.Ole(name);
  }
  static MessageBuffer& Header(MessageBuffer& header) {
    header.Append(OLESTR("AddFile Filename='a' IsLinked='0'\r"));
    return header;
  }

  qv::testing::TempFolder folder_;
};

// Header line and contents in one string, the contents across several read blocks too.
TEST_F(RequestContentsTest, BuildsTheHeaderAndTheContentsInOneString) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{qv::kContentsBlockBytes},
                      size_t{qv::kContentsBlockBytes} * 2 + 1}) {
    SCOPED_TRACE(size);
    const std::string bytes = PatternBytes(size);
    const OleString path = Place("f.bin", bytes);
    MessageBuffer header;
    RequestContents contents;
    ASSERT_EQ(S_OK, contents.Open(path.c_str()));
    EXPECT_EQ(size, contents.Size());
    BSTR bstrText = kSentinelBstr;
    ASSERT_EQ(S_OK, contents.MakeRequest(Header(header), &bstrText));
    Bstr owned(bstrText);
    EXPECT_EQ(OLESTR("AddFile Filename='a' IsLinked='0'\r") + Base64Ole(bytes),
              OleString(owned.Text(), owned.Length()));
    EXPECT_EQ(0, owned.Text()[owned.Length()]) << "terminated";
    // The file was read once; a second request has nothing to send.
    bstrText = kSentinelBstr;
    EXPECT_EQ(E_UNEXPECTED, contents.MakeRequest(header, &bstrText));
    EXPECT_EQ(nullptr, bstrText);
  }
}

// The header line carries the checksum of the very bytes whose text follows it, from the one
// read: also where the checksum's decimal is longer than the length's (a sum that carries the
// length past a power of ten), so the text is moved behind a longer header.
TEST_F(RequestContentsTest, CarriesTheChecksumOfTheBytesItSends) {
  const struct Case {
    const char* name;
    std::string bytes;
    bool longerThanLength;
  } kCases[] = {
      {"pattern across blocks", PatternBytes(size_t{qv::kContentsBlockBytes} * 2 + 5), false},
      {"checksum as long as the length", std::string(10, '\0'), false},
      {"checksum one digit longer than the length", std::string(99990, '\xff'), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OleString path = Place("f.bin", c.bytes);
    qv::LocalIdentity expected;
    ASSERT_EQ(S_OK, qv::ComputeFileIdentity(path.c_str(), true, &expected));
    RequestContents contents;
    ASSERT_EQ(S_OK, contents.Open(path.c_str()));
    MessageBuffer prefix;
    prefix.Append(OLESTR("ChangeType OID='7' Checksum='"));
    qv::LocalIdentity identity;
    BSTR bstrText = kSentinelBstr;
    ASSERT_EQ(S_OK, contents.MakeRequestWithIdentity(prefix, OLESTR("' IsLinked='0'\r"), true,
                                                     &identity, &bstrText));
    Bstr owned(bstrText);
    const std::string checksum = std::to_string(static_cast<int32_t>(expected.dwCheckSum));
    EXPECT_EQ(c.longerThanLength, checksum.size() > std::to_string(c.bytes.size()).size());
    EXPECT_EQ(OLESTR("ChangeType OID='7' Checksum='") + qv::optest::Ole(checksum) +
                  OLESTR("' IsLinked='0'\r") + Base64Ole(c.bytes),
              OleString(owned.Text(), owned.Length()));
    EXPECT_EQ(0, owned.Text()[owned.Length()]) << "terminated";
    EXPECT_EQ(expected.dwCheckSum, identity.dwCheckSum);
    EXPECT_TRUE(identity.fHashed);
    EXPECT_EQ(0, std::memcmp(expected.sha256, identity.sha256, sizeof identity.sha256));
  }
}

// A file that is shorter or longer when it is read than when it was measured is never sent.
TEST_F(RequestContentsTest, FileThatChangesSizeAfterMeasuringFails) {
  const size_t kSize = qv::kContentsBlockBytes + 100;
  const struct {
    const char* name;
    size_t newSize;
  } cases[] = {{"cut to nothing", 0},
               {"cut in the first block", 10},
               {"one byte shorter", kSize - 1},
               {"one byte longer", kSize + 1},
               {"a block longer", kSize + qv::kContentsBlockBytes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const OleString path = Place("changing.bin", PatternBytes(kSize));
    RequestContents contents;
    ASSERT_EQ(S_OK, contents.Open(path.c_str()));
    fs::resize_file(folder_.Path("changing.bin"), c.newSize);
    MessageBuffer header;
    BSTR bstrText = kSentinelBstr;
    EXPECT_EQ(qv::kChangedWhileRead, contents.MakeRequest(Header(header), &bstrText));
    EXPECT_EQ(nullptr, bstrText);
    EXPECT_EQ(kSize, contents.Size()) << "the size measured, for the description";
  }
}

// The largest file is the one whose base64 text just fits behind the header line in one
// automation string; one byte more is refused without reading (a sparse file: the refusal
// comes before any allocation of its size).
// The largest file is what a workspace stores, 768 MiB less 4 KiB on every build, so that every
// client can fetch it back; a header line so long that the string cannot hold that much lowers it.
TEST_F(RequestContentsTest, FileBeyondTheLargestRequestIsRefused) {
  MessageBuffer header;
  Header(header);
  const uint64_t largest = RequestContents::LargestBehind(header.Length());
  EXPECT_EQ(805302272u, largest);
  EXPECT_EQ(qv::plat::kLargestStoredFileBytes, largest);
  EXPECT_LE(header.Length() + qv::Base64Chars(largest), qv::plat::kMaxAutomationStringChars);

  const OleString path = folder_.Ole("huge.bin");
  {
    PlaceZeroFile(path, largest + 1);
    RequestContents contents;
    ASSERT_EQ(S_OK, contents.Open(path.c_str()));
    EXPECT_EQ(kTooLarge, contents.CheckFits(header.Length()));
    BSTR bstrText = kSentinelBstr;
    EXPECT_EQ(kTooLarge, contents.MakeRequest(header, &bstrText));
    EXPECT_EQ(nullptr, bstrText);
  }
  {
    PlaceZeroFile(path, largest);
    RequestContents contents;
    ASSERT_EQ(S_OK, contents.Open(path.c_str()));
    EXPECT_EQ(S_OK, contents.CheckFits(header.Length()));
    const uint64_t cchCrowding =
        qv::plat::kMaxAutomationStringChars - qv::Base64Chars(largest) + 4;
    EXPECT_EQ(kTooLarge, contents.CheckFits(cchCrowding));
    EXPECT_LT(RequestContents::LargestBehind(cchCrowding), largest);
  }

  EXPECT_EQ(0u, RequestContents::LargestBehind(qv::plat::kMaxAutomationStringChars));
  EXPECT_EQ(3u, RequestContents::LargestBehind(qv::plat::kMaxAutomationStringChars - 4));
}

TEST_F(RequestContentsTest, FileThatCannotBeOpenedHasNoContents) {
  RequestContents contents;
  EXPECT_EQ(E_FAIL, contents.Open(folder_.Ole("absent.bin").c_str()));
  EXPECT_FALSE(contents.IsOpen());
  EXPECT_EQ(E_INVALIDARG, contents.Open(nullptr));
  MessageBuffer header;
  BSTR bstrText = kSentinelBstr;
  EXPECT_EQ(E_UNEXPECTED, contents.MakeRequest(Header(header), &bstrText));
  EXPECT_EQ(nullptr, bstrText);
  EXPECT_EQ(E_POINTER, contents.MakeRequest(header, nullptr));
}

// The refusals of contents that CheckinFile, MakeLinkedFileEmbedded and AddFile give, each written
// out whole as the operations have always worded them.
TEST_F(RequestContentsTest, RefusedContentsAreDescribedAsEachOperationWordsThem) {
  const OleString path = Place("f.bin", "12345");
  RequestContents contents;
  ASSERT_EQ(S_OK, contents.Open(path.c_str()));
  const std::string p(path.begin(), path.end());  // the temporary folder's path is ASCII
  ASSERT_EQ(805302272u, RequestContents::LargestBehind(100)) << "the figure the texts name";
  const qv::ContentsRefusal kCheckin{
      OLESTR("QVCFileSvcs.Main::CheckinFile"), OLESTR("the local copy "),
      OLESTR("Nothing was sent, and the file stays checked out; a file this large can be kept in "
             "the workspace only as a linked file"),
      OLESTR("Nothing was sent, and the file stays checked out; check it in again once no "
             "program is writing it")};
  const qv::ContentsRefusal kEmbed{
      OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded"), OLESTR("the linked file "),
      OLESTR("Nothing was changed; the file stays linked, as a file this large must"),
      OLESTR("Nothing was changed; embed it again once no program is writing it")};
  const qv::ContentsRefusal kAdd{
      OLESTR("QVCFileSvcs.Main::AddFile"), OLESTR(""),
      OLESTR("Nothing was sent; add the file as a linked file instead"),
      OLESTR("Nothing was sent; add it again once no program is writing it")};
  const struct {
    const qv::ContentsRefusal& texts;
    HRESULT hr;
    std::string expected;
  } rows[] = {
      {kCheckin, kTooLarge,
       "QVCFileSvcs.Main::CheckinFile cannot send the local copy " + p + ": the file holds 5 "
       "bytes, and a workspace stores files of at most 805302272 bytes (768 MiB less 4 KiB), "
       "the most that every client can fetch back. Nothing was sent, and the file stays "
       "checked out; a file this large can be kept in the workspace only as a linked file"},
      {kCheckin, qv::kChangedWhileRead,
       "QVCFileSvcs.Main::CheckinFile cannot send the local copy " + p + ": its size changed "
       "from 5 bytes while it was read. Nothing was sent, and the file stays checked out; "
       "check it in again once no program is writing it"},
      {kEmbed, kTooLarge,
       "QVCFileSvcs.Main::MakeLinkedFileEmbedded cannot send the linked file " + p + ": the "
       "file holds 5 bytes, and a workspace stores files of at most 805302272 bytes (768 MiB "
       "less 4 KiB), the most that every client can fetch back. Nothing was changed; the file "
       "stays linked, as a file this large must"},
      {kEmbed, qv::kChangedWhileRead,
       "QVCFileSvcs.Main::MakeLinkedFileEmbedded cannot send the linked file " + p + ": its "
       "size changed from 5 bytes while it was read. Nothing was changed; embed it again once "
       "no program is writing it"},
      {kAdd, kTooLarge,
       "QVCFileSvcs.Main::AddFile cannot send " + p + ": the file holds 5 bytes, and a "
       "workspace stores files of at most 805302272 bytes (768 MiB less 4 KiB), the most that "
       "every client can fetch back. Nothing was sent; add the file as a linked file instead"},
      {kAdd, qv::kChangedWhileRead,
       "QVCFileSvcs.Main::AddFile cannot send " + p + ": its size changed from 5 bytes while "
       "it was read. Nothing was sent; add it again once no program is writing it"},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(qv::IsContentsRefusal(row.hr));
    const Bstr bstrDescription =
        qv::DescribeContentsRefusal(row.hr, row.texts, path.c_str(), contents, 100);
    EXPECT_EQ(qv::optest::Ole(row.expected), OleString(bstrDescription.Text()));
  }
  EXPECT_FALSE(qv::IsContentsRefusal(E_FAIL));
  EXPECT_FALSE(qv::IsContentsRefusal(E_OUTOFMEMORY));
}

}  // namespace
