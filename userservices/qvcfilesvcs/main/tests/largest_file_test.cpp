// The largest file a workspace stores travels both ways on every build: added, checked out and
// fetched elsewhere through the component and the reference host, every byte compared; one byte
// more is refused before it is read. Run as a test of its own (label "large"): it moves
// 768 MiB several times and takes a few GB of memory while it does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hosts/core/live_objects.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "platform/com/automation_limits.h"
#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::ComPtr;
using qv::optest::OleString;
using qv::optest::TakePublishedError;

constexpr size_t kBlock = 1 << 20;

// A description as a message of the test framework shows it (its characters below 128).
std::string Narrow(const OleString& text) {
  std::string narrow;
  for (OLECHAR c : text) narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
  return narrow;
}

// The block at `index` of the pattern file: every block differs from every other, so a block
// lost, repeated or moved shows.
void FillBlock(uint64_t index, std::vector<char>* block) {
  for (size_t i = 0; i < block->size(); ++i) {
    (*block)[i] = static_cast<char>((i * 131 + index * 7 + (i >> 9)) & 0xFF);
  }
}

void WritePattern(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(kBlock);
  for (uint64_t at = 0, index = 0; at < size; at += kBlock, ++index) {
    FillBlock(index, &block);
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(kBlock, size - at)));
  }
  ASSERT_TRUE(out.good());
}

// True when the file holds exactly the pattern of `size` bytes; compared a block at a time.
::testing::AssertionResult HoldsPattern(const OleString& path, uint64_t size) {
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << fs::path(path);
  std::vector<char> expected(kBlock);
  std::vector<char> actual(kBlock);
  for (uint64_t at = 0, index = 0; at < size; at += kBlock, ++index) {
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(kBlock, size - at));
    FillBlock(index, &expected);
    in.read(actual.data(), n);
    if (in.gcount() != n) return ::testing::AssertionFailure() << "short at " << at;
    if (std::memcmp(expected.data(), actual.data(), static_cast<size_t>(n)) != 0) {
      return ::testing::AssertionFailure() << "differs in the block at " << at;
    }
  }
  if (in.peek() != std::char_traits<char>::eof()) {
    return ::testing::AssertionFailure() << "longer than " << size;
  }
  return ::testing::AssertionSuccess();
}

// Removes a copy, read-only or not; false when it cannot.
bool RemoveCopy(const OleString& path) {
  const uint32_t attributes = qv::plat::GetAttributes(path.c_str());
  if (attributes == qv::plat::kInvalidAttributes) return false;
  return qv::plat::SetAttributes(path.c_str(), attributes & ~qv::plat::kAttributeReadOnly) &&
         qv::plat::DeleteFile(path.c_str());
}

class LargestFileTest : public qv::optest::MainOperationTest {
 protected:
  LargestFileTest() {
    workspace_ = qv::sample::SampleWorkspace::Open(folder_.Ole("ws.db"),
                                                   qv::sample::OpenMode::kCreateIfMissing);
    workspace_->SetCurrentUser(OLESTR("Alice"));
    spWorkspace_ = workspace_->Dispatch();
    ComPtr<qv::IHostWorkspace> spWsp;
    EXPECT_EQ(S_OK, spWorkspace_.As(qv::IID_IHostWorkspace, &spWsp));
    OLECHAR strOIDFolder[qv::kMaxPathChars + 1];
    EXPECT_EQ(S_OK,
              qv::BuildCheckoutPath(strOIDFolder, qv::kMaxPathChars + 1, spWsp.Get(), 0, nullptr));
    workspaceFolder_ =
        qv::testing::ToOle(fs::path(OleString(strOIDFolder)).parent_path().parent_path());
  }
  ~LargestFileTest() override {
    tree_.RemoveNewEntriesUnder(workspaceFolder_);
    spWorkspace_.Reset();
    workspace_.Reset();
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(0, qv::hostcore::LiveHostObjects());
  }

  ComPtr<qv::sample::SampleWorkspace> workspace_;
  ComPtr<IDispatch> spWorkspace_;
  OleString workspaceFolder_;
};

TEST_F(LargestFileTest, TheLargestStoredFileComesBackWholeAndOneByteMoreIsRefused) {
  const uint64_t size = qv::plat::kLargestStoredFileBytes;
  const fs::path source = fs::path(folder_.Ole("largest.bin"));
  WritePattern(source, size);

  Bstr bstrSource = Bstr::Copy(qv::testing::ToOle(source).c_str());
  LONG OID = 0;
  ASSERT_EQ(S_OK, Main()->AddFile(bstrSource.Get(), VARIANT_FALSE, spWorkspace_.Get(), &OID))
      << Narrow(TakePublishedError().description);

  // The copy AddFile placed goes, so that the checkout fetches the stored bytes.
  ComPtr<qv::IHostWorkspace> spWsp;
  ASSERT_EQ(S_OK, spWorkspace_.As(qv::IID_IHostWorkspace, &spWsp));
  OLECHAR strPlaced[qv::kMaxPathChars + 1];
  ASSERT_EQ(S_OK, qv::BuildCheckoutPath(strPlaced, qv::kMaxPathChars + 1, spWsp.Get(), OID,
                                        OLESTR("largest.bin")));
  ASSERT_TRUE(RemoveCopy(strPlaced));
  BSTR bstrCopy = nullptr;
  ASSERT_EQ(S_OK, Main()->CheckoutFile(OID, spWorkspace_.Get(), &bstrCopy))
      << Narrow(TakePublishedError().description);
  const Bstr copy(bstrCopy);
  EXPECT_TRUE(HoldsPattern(OleString(copy.Text()), size));
  EXPECT_EQ(S_FALSE, Main()->CheckinFile(OID, spWorkspace_.Get())) << "unchanged";
  EXPECT_TRUE(RemoveCopy(OleString(copy.Text())));

  const fs::path exports = fs::path(folder_.Ole("exports"));
  fs::create_directories(exports);
  Bstr bstrExports = Bstr::Copy((qv::testing::ToOle(exports) + qv::plat::kPathSeparator).c_str());
  ASSERT_EQ(S_OK, Main()->GetFile(OID, VARIANT_FALSE, bstrExports.Get(), spWorkspace_.Get()))
      << Narrow(TakePublishedError().description);
  EXPECT_TRUE(HoldsPattern(qv::testing::ToOle(exports / "largest.bin"), size));
  EXPECT_TRUE(RemoveCopy(qv::testing::ToOle(exports / "largest.bin")));

  // One byte more: refused before it is read, and nothing reaches the workspace.
  qv::optest::PlaceZeroFile(qv::testing::ToOle(source), size + 1);
  LONG refusedOID = 0;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
            Main()->AddFile(bstrSource.Get(), VARIANT_FALSE, spWorkspace_.Get(), &refusedOID));
  EXPECT_EQ(0, refusedOID);
  const OleString description = TakePublishedError().description;
  EXPECT_NE(OleString::npos, description.find(OLESTR("805302273 bytes"))) << Narrow(description);
  EXPECT_NE(OleString::npos, description.find(OLESTR("805302272 bytes"))) << Narrow(description);
  EXPECT_EQ(1u, workspace_->ListFiles().size());
  fs::remove(source);
}

}  // namespace
