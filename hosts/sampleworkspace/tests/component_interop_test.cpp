// The component's own file-header query against this host: what the host answers must read back
// as what it stored.
#include <gtest/gtest.h>

#include "hosts/sampleworkspace/sample_workspace.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "wire/checksum.h"

namespace qv::sample {

using hostcore::HostText;
using hostcore::LiveHostObjects;
namespace {

class ComponentInteropTest : public ::testing::Test {
 protected:
  ComponentInteropTest() {
    workspace_ = SampleWorkspace::Open(folder_.File("ws.db"), OpenMode::kCreateIfMissing);
    workspace_->SetCurrentUser(OLESTR("DOMAIN\\Alice Smith"));
    EXPECT_EQ(S_OK, workspace_->Dispatch().As(IID_IHostWorkspace, &spWsp_));
  }
  // Members are destroyed only after this body has run, so both references must be dropped by hand
  // before the count is taken. The thread's error information is cleared too, since it can keep an
  // error object alive. A count other than zero then means that a test leaked a reference.
  ~ComponentInteropTest() override {
    spWsp_.Reset();
    workspace_.Reset();
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(0, LiveHostObjects());
  }

  HRESULT Query(LONG oid, FileHeader* header) {
    Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
    return QueryFileHeader(service.Get(), spWsp_.Get(), oid, header);
  }

  testing::ScratchFolder folder_;
  ComPtr<SampleWorkspace> workspace_;
  ComPtr<IHostWorkspace> spWsp_;
};

TEST_F(ComponentInteropTest, TheComponentReadsBackWhatTheHostStored) {
  // The workspace is new, so the two adds get OIDs 1 and 2, which the checkout and the queries
  // below rely on. In a request, the contents follow the '\r' that ends the header; the linked
  // file has none.
  workspace_->RunRequest(OLESTR("System.FileServices"), OLESTR("AddFile"),
                         OLESTR("AddFile Filename='report.ver2.xls' LinkPath='C:\\data\\report.ver2.xls' "
                                "Checksum='-1' IsLinked='1'\r"));
  workspace_->RunRequest(OLESTR("System.FileServices"), OLESTR("AddFile"),
                         OLESTR("AddFile Filename='a b.txt' LinkPath='/s/Filename/a b.txt' "
                                "Checksum='25287' IsLinked='0'\rYWJj"));
  workspace_->RunRequest(OLESTR("System.FileServices"), OLESTR("CheckoutFile"),
                         OLESTR("CheckoutFile OID='2' User='DOMAIN\\Alice Smith' RequireContents='0'"));

  FileHeader linked;
  ASSERT_EQ(S_OK, Query(1, &linked));
  EXPECT_EQ(HostText(OLESTR("report.ver2.xls")), HostText(linked.Filename));
  EXPECT_EQ(HostText(OLESTR("C:\\data\\report.ver2.xls")), HostText(linked.LinkPath));
  // The request gave the checksum as -1. The component's header holds the same 32 bits unsigned,
  // which is 4294967295.
  EXPECT_EQ(4294967295u, linked.Checksum);
  EXPECT_TRUE(linked.IsLinked);
  // The checkout above was of OID 2, so the linked file must read back with an empty owner.
  EXPECT_EQ(HostText(), HostText(linked.CheckoutOwner));

  // A link path that holds the word Filename does not mislead the reader: Filename comes first.
  FileHeader embedded;
  ASSERT_EQ(S_OK, Query(2, &embedded));
  EXPECT_EQ(HostText(OLESTR("a b.txt")), HostText(embedded.Filename));
  EXPECT_EQ(HostText(OLESTR("/s/Filename/a b.txt")), HostText(embedded.LinkPath));
  EXPECT_EQ(25287u, embedded.Checksum);
  EXPECT_FALSE(embedded.IsLinked);
  EXPECT_EQ(HostText(OLESTR("DOMAIN\\Alice Smith")), HostText(embedded.CheckoutOwner));
}

TEST_F(ComponentInteropTest, AnUnknownOidFailsTheQueryWithTheHostsReason) {
  FileHeader header;
  EXPECT_EQ(E_INVALIDARG, Query(-5, &header));
  ComPtr<IErrorInfo> spInfo;
  // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched once for
  // each failure.
  ASSERT_EQ(S_OK, GetErrorInfo(0, spInfo.Receive()));
  BSTR text = nullptr;
  spInfo->GetDescription(&text);
  Bstr description(text);
  EXPECT_EQ(HostText(OLESTR("There is no file with OID -5 in this workspace.")),
            HostText(description.Text()));
}

// Bytes that begin like a program image: "MZ", the signature offset at 60, "PE\0\0" there and
// the optional-header magic 24 bytes after it, cut to `size` bytes.
std::vector<uint8_t> ImageBytes(size_t size, uint32_t signature, uint16_t magic) {
  std::vector<uint8_t> bytes(size);
  // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
  // is 32.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 3));
  // Writes past the end are dropped, so one sequence of puts serves whole images and images cut at
  // any point.
  auto put = [&](size_t at, uint8_t value) {
    if (at < size) bytes[at] = value;
  };
  put(0, 'M');
  put(1, 'Z');
  // The offset is stored low byte first: 128 becomes 0x80, 0, 0, 0 in bytes 60 to 63.
  for (int k = 0; k < 4; ++k) put(60 + k, static_cast<uint8_t>(signature >> (8 * k)));
  put(signature, 'P');
  put(signature + 1, 'E');
  put(signature + 2, 0);
  put(signature + 3, 0);
  // The sum is taken in 32 bits. With a signature offset of 128 the magic goes to bytes 152 and
  // 153; with 0xFFFFFFF0 it wraps to 8, so the magic goes to bytes 8 and 9 while the "PE" bytes
  // are dropped.
  put(signature + 24, static_cast<uint8_t>(magic));
  put(signature + 25, static_cast<uint8_t>(magic >> 8));
  return bytes;
}

// Runs the same bytes through both implementations, the component's over a file and the host's
// over memory, and expects equal sums. No expected values are written down, so a change made to
// both alike would pass.
TEST(ChecksumInteropTest, TheHostsChecksumOfBytesIsTheComponentsOfTheFile) {
  testing::ScratchFolder folder;
  std::vector<std::vector<uint8_t>> cases = {
      {0x61, 0x62, 0x63}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x01}, {0x00, 0x01}, {0x00, 0x80, 0x00, 0x80},
  };
  for (size_t size : {size_t{1}, size_t{2}, size_t{63}, size_t{64}, size_t{255}, size_t{4097}}) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
    cases.push_back(bytes);
  }
  // Images, whole and cut inside their headers; a signature offset beyond the file.
  for (uint16_t magic : {uint16_t{0x10B}, uint16_t{0x20B}, uint16_t{0x107}}) {
    // The magic ends at byte 153, so a size of 128 + 26 just holds it, 128 + 25 cuts it in half,
    // and 64 ends right after the signature offset.
    for (size_t size : {size_t{512}, size_t{128 + 92}, size_t{128 + 91}, size_t{128 + 89},
                        size_t{128 + 26}, size_t{128 + 25}, size_t{64}}) {
      cases.push_back(ImageBytes(size, 128, magic));
    }
  }
  cases.push_back(ImageBytes(512, 0xFFFFFFF0u, 0x10B));
  // Longer than one of the component's read blocks, so its sum runs across blocks.
  cases.push_back(ImageBytes(kChecksumBlockBytes + 4099, 128, 0x20B));

  // The index in a failure message leads back to the input: 0 to 4 are the literal cases, 5 to 10
  // the plain sizes, 11 to 31 the images by magic and then size, 32 the far signature offset and
  // 33 the long image.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<uint8_t>& bytes = cases[i];
    const std::string name = "case" + std::to_string(i);
    testing::WriteBytes(folder.FsPath(name.c_str()), bytes);
    // Starts at a nonzero value, so a result that was never written does not pass for a sum of
    // zero.
    DWORD dwCheckSum = 0xdeadbeef;
    ASSERT_EQ(S_OK, ComputeFileChecksum(folder.File(name.c_str()).c_str(), &dwCheckSum)) << i;
    EXPECT_EQ(dwCheckSum, wire::ComputeChecksum(bytes.data(), bytes.size()))
        << "case " << i << ", " << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace qv::sample
