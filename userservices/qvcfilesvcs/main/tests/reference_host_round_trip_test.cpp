// The transfer operations against the reference host, which reads every request with a parser of
// its own and keeps contents and checksums in its store: a fault in a request text, a checksum
// or the base64 contents shows here as a host refusal or as wrong bytes coming back.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "hosts/core/live_objects.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/tests/operation_test_support.h"

namespace {

namespace fs = std::filesystem;
using qv::Bstr;
using qv::ComPtr;
using qv::optest::FileBytes;
using qv::optest::IsReadOnly;
using qv::optest::kBstrSentinel;
using qv::optest::kLongSentinel;
using qv::optest::OleString;
using qv::optest::PlaceFile;
using qv::optest::TakePublishedError;

// Bytes of every value, over several encoding blocks.
std::string AllBytes(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 31 + i / 251) & 0xFF));
  return bytes;
}

class ReferenceHostRoundTripTest : public qv::optest::MainOperationTest {
 protected:
  ReferenceHostRoundTripTest() {
    workspace_ = qv::sample::SampleWorkspace::Open(folder_.Ole("ws.db"),
                                                   qv::sample::OpenMode::kCreateIfMissing);
    workspace_->SetCurrentUser(OLESTR("Alice"));
    spWorkspace_ = workspace_->Dispatch();
    // Copies land in the workspace folder named after the database's path.
    ComPtr<qv::IHostWorkspace> spWsp;
    EXPECT_EQ(S_OK, spWorkspace_.As(qv::IID_IHostWorkspace, &spWsp));
    OLECHAR strOIDFolder[qv::kMaxPathChars + 1];
    EXPECT_EQ(S_OK,
              qv::BuildCheckoutPath(strOIDFolder, qv::kMaxPathChars + 1, spWsp.Get(), 0, nullptr));
    // The OID folder ends in a separator: its parent's parent is the workspace folder.
    workspaceFolder_ =
        qv::testing::ToOle(fs::path(OleString(strOIDFolder)).parent_path().parent_path());
  }
  ~ReferenceHostRoundTripTest() override {
    tree_.RemoveNewEntriesUnder(workspaceFolder_);
    spWorkspace_.Reset();
    workspace_.Reset();
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(0, qv::hostcore::LiveHostObjects());
  }

  LONG Add(const OleString& path, VARIANT_BOOL bLinked) {
    Bstr bstrPath = Bstr::Copy(path.c_str());
    LONG OID = kLongSentinel;
    EXPECT_EQ(S_OK, Main()->AddFile(bstrPath.Get(), bLinked, spWorkspace_.Get(), &OID));
    return OID;
  }
  OleString Checkout(LONG OID, HRESULT expected = S_OK) {
    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(expected, Main()->CheckoutFile(OID, spWorkspace_.Get(), &bstrPath));
    if (bstrPath == kBstrSentinel) return OleString();
    Bstr owned(bstrPath);
    return OleString(owned.Text(), owned.Length());
  }
  OleString Latest(LONG OID) {
    BSTR bstrPath = kBstrSentinel;
    EXPECT_EQ(S_OK, Main()->GetLatestVersion(OID, spWorkspace_.Get(), &bstrPath));
    Bstr owned(bstrPath == kBstrSentinel ? nullptr : bstrPath);
    return OleString(owned.Text(), owned.Length());
  }

  ComPtr<qv::sample::SampleWorkspace> workspace_;
  ComPtr<IDispatch> spWorkspace_;
  OleString workspaceFolder_;
};

// Add, check out, edit, check in, fetch again: every version the host hands back is the one that
// was sent, and the copy is writable exactly while it is checked out.
TEST_F(ReferenceHostRoundTripTest, EmbeddedFileTravelsBothWays) {
  const std::string first = AllBytes(7001);
  const OleString source = SourceFile("report.ver2.bin", first);
  const LONG OID = Add(source, VARIANT_FALSE);
  ASSERT_NE(kLongSentinel, OID);

  const OleString copy = Checkout(OID);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(first, FileBytes(copy)) << "the copy AddFile placed, found current";
  EXPECT_FALSE(IsReadOnly(copy));

  const std::string second = AllBytes(12345).substr(17);
  PlaceFile(copy, second, false);
  EXPECT_EQ(S_OK, Main()->CheckinFile(OID, spWorkspace_.Get()));
  EXPECT_TRUE(IsReadOnly(copy));

  // Local junk is replaced by what the host stored at the check-in.
  PlaceFile(copy, "local junk", false);
  EXPECT_EQ(copy, Latest(OID));
  EXPECT_EQ(second, FileBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ(first, FileBytes(source)) << "the source is never changed";
  EXPECT_FALSE(TakePublishedError().present);
}

// A checkout held by another user is refused by the host: its HRESULT and reason come back, no
// path is written, and the copy stays read-only.
TEST_F(ReferenceHostRoundTripTest, CheckoutHeldByAnotherUserIsRefused) {
  const LONG OID = Add(SourceFile("a.txt", "shared"), VARIANT_FALSE);
  const OleString copy = Checkout(OID);
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(S_FALSE, Main()->CheckinFile(OID, spWorkspace_.Get())) << "nothing was changed";
  ASSERT_TRUE(IsReadOnly(copy));
  EXPECT_EQ(copy, Checkout(OID)) << "Alice holds it again";

  workspace_->SetCurrentUser(OLESTR("Bob"));
  PlaceFile(copy, "shared", true);
  BSTR bstrPath = kBstrSentinel;
  const HRESULT hr = Main()->CheckoutFile(OID, spWorkspace_.Get(), &bstrPath);
  EXPECT_TRUE(FAILED(hr)) << hr;
  EXPECT_EQ(kBstrSentinel, bstrPath);
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("shared", FileBytes(copy));
  const qv::optest::PublishedError published = TakePublishedError();
  EXPECT_EQ(OLESTR("Main::CheckoutFile"), published.source);
  EXPECT_EQ(OLESTR("<QVError Desc=\""), published.description.substr(0, 15));
}

// A linked file is answered with its link path until it is made embedded; then its contents come
// from the workspace, and the copy the change placed is found current.
TEST_F(ReferenceHostRoundTripTest, LinkedFileBecomesEmbedded) {
  const std::string bytes = AllBytes(3000);
  const OleString linked = SourceFile("linked.dat", bytes);
  const LONG OID = Add(linked, VARIANT_TRUE);
  ASSERT_NE(kLongSentinel, OID);
  EXPECT_EQ(linked, Checkout(OID));

  EXPECT_EQ(S_OK, Main()->MakeLinkedFileEmbedded(OID, spWorkspace_.Get()));
  const OleString copy = Checkout(OID);
  ASSERT_NE(linked, copy);
  EXPECT_EQ(bytes, FileBytes(copy));
  EXPECT_FALSE(IsReadOnly(copy));

  // Gone from the checkout tree, the contents come from the host's store.
  EXPECT_EQ(S_FALSE, Main()->CheckinFile(OID, spWorkspace_.Get())) << "nothing was changed";
  fs::permissions(fs::path(copy), fs::perms::owner_write, fs::perm_options::add);
  fs::remove(fs::path(copy));
  EXPECT_EQ(copy, Latest(OID));
  EXPECT_EQ(bytes, FileBytes(copy));
  EXPECT_EQ(bytes, FileBytes(linked)) << "the linked file is only read";
  EXPECT_EQ(E_FAIL, Main()->MakeLinkedFileEmbedded(OID, spWorkspace_.Get())) << "now embedded";
}

// One byte of the stored contents changed in the database behind the host's back: the fetch fails
// with the host's reason naming the file, and no copy is written.
TEST_F(ReferenceHostRoundTripTest, DamagedStoredContentsAreNotFetched) {
  const LONG OID = Add(SourceFile("a.txt", "stored contents"), VARIANT_FALSE);
  ASSERT_NE(kLongSentinel, OID);
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(folder_.Path("ws.db").string().c_str(), &db));
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(db,
                                    "UPDATE pieces SET data = X'58' || substr(data, 2)",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(db);

  fs::create_directories(folder_.Path("out"));
  const OleString target = qv::testing::ToOle(folder_.Path("out")) + OLESTR("/");
  Bstr bstrTarget = Bstr::Copy(target.c_str());
  EXPECT_EQ(E_FAIL, Main()->GetFile(OID, VARIANT_FALSE, bstrTarget.Get(), spWorkspace_.Get()));
  const OleString description = TakePublishedError().description;
  EXPECT_NE(OleString::npos,
            description.find(OLESTR("The stored contents of file ") +
                             qv::optest::Ole(std::to_string(OID)) + OLESTR(" are damaged")))
      << qv::testhost::Readable(description);
  EXPECT_FALSE(fs::exists(folder_.Path("out") / "a.txt"));
}

}  // namespace
