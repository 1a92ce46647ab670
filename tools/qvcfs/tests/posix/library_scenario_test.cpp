// The component library end to end in this process: loaded and created the way the client does
// it, called through IQVCFileSvcsMain against the reference workspace, the files on disk checked
// after every step.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "hosts/sampleworkspace/sample_workspace.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/component.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/tests/posix/cli_fixture.h"

namespace qv::cli::testing {
namespace {

using qv::testing::ReadBytes;
using qv::testing::WriteBytes;

// The user's roaming data folder is the test's own for the whole run.
class LibraryScenarioTest : public ::testing::Test {
 protected:
  LibraryScenarioTest() {
    setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
    setenv("QVCFILESVCS_REGISTRY", folder_.Path("registry.reg").c_str(), 1);
    fs::create_directories(folder_.Path("sources"));
  }
  ~LibraryScenarioTest() override { SetErrorInfo(0, nullptr); }

  static const Component& TheComponent() {
    static const Component component =
        Component::Find(QvcfsProgram().parent_path() / kComponentFileName);
    return component;
  }

  fs::path DataFolder() const { return folder_.Path("data"); }
  fs::path Database() const { return folder_.Path("ws.qvws"); }
  fs::path Source(const char* name) const { return folder_.Path("sources") / name; }
  // Where the copy of oid stored as `name` lives; the workspace's identity names its folder, so
  // the workspace must have been opened (Restart) first.
  fs::path CheckoutPath(LONG oid, const std::string& name) const {
    if (identity_.empty()) throw std::logic_error("CheckoutPath before the workspace is opened");
    return DataFolder() / "ZEVureRazovedud" / WorkspaceFolderName(identity_) /
           std::to_string(oid) / name;
  }

  // A fresh workspace object on the database file and a fresh Main: what a restarted client has.
  void Restart(const OLECHAR* user) {
    spMain_.Reset();
    spWorkspace_.Reset();
    auto workspace = sample::SampleWorkspace::Open(qv::testing::ToOle(Database()),
                                                   sample::OpenMode::kCreateIfMissing);
    workspace->SetCurrentUser(user);
    identity_ = ToUtf8(workspace->Identifier());
    spWorkspace_ = workspace->Dispatch();
    spMain_ = TheComponent().CreateMain();
  }

  static BSTR Path(const fs::path& path) { return SysAllocString(qv::testing::ToOle(path).c_str()); }

  qv::testing::TempFolder folder_;
  ComPtr<IDispatch> spWorkspace_;
  ComPtr<IQVCFileSvcsMain> spMain_;
  std::string identity_;
};

TEST_F(LibraryScenarioTest, TheScenarioThroughTheInterfaceWithARestartBetweenSteps) {
  WriteBytes(Source("report.txt"), "first\n");
  WriteBytes(Source("notes.txt"), "notes\n");
  Restart(OLESTR("alice"));

  Bstr report(Path(Source("report.txt")));
  LONG oid = 0;
  ASSERT_EQ(S_OK, spMain_->AddFile(report.Get(), VARIANT_FALSE, spWorkspace_.Get(), &oid));
  ASSERT_GT(oid, 0);
  const fs::path copy = CheckoutPath(oid, "report.txt");
  EXPECT_EQ("first\n", ReadBytes(copy));
  EXPECT_TRUE(IsReadOnly(copy));

  Bstr notes(Path(Source("notes.txt")));
  LONG linkedOid = 0;
  ASSERT_EQ(S_OK, spMain_->AddFile(notes.Get(), VARIANT_TRUE, spWorkspace_.Get(), &linkedOid));
  EXPECT_FALSE(fs::exists(CheckoutPath(linkedOid, "notes.txt")));

  Restart(OLESTR("alice"));
  BSTR sentinel = reinterpret_cast<BSTR>(0xdeadbeef);
  BSTR checkedOut = sentinel;
  ASSERT_EQ(S_OK, spMain_->CheckoutFile(oid, spWorkspace_.Get(), &checkedOut));
  ASSERT_NE(sentinel, checkedOut);
  Bstr checkedOutPath(checkedOut);
  EXPECT_EQ(qv::testing::ToOle(copy), OleText(checkedOutPath.Text()));
  EXPECT_TRUE(IsWritable(copy));
  EXPECT_EQ("first\n", ReadBytes(copy));

  WriteBytes(copy, "second\n");
  Restart(OLESTR("alice"));
  ASSERT_EQ(S_OK, spMain_->CheckinFile(oid, spWorkspace_.Get()));
  EXPECT_TRUE(IsReadOnly(copy));
  EXPECT_EQ("second\n", ReadBytes(copy));

  Restart(OLESTR("bob"));
  const fs::path exports = folder_.Path("exports");
  Bstr folder(Path(exports / ""));
  ASSERT_EQ(S_OK, spMain_->GetFile(oid, VARIANT_FALSE, folder.Get(), spWorkspace_.Get()));
  EXPECT_EQ("second\n", ReadBytes(exports / "report.txt"));
  EXPECT_TRUE(IsReadOnly(exports / "report.txt"));

  ComPtr<IQVCFileSummary> spSummary;
  ASSERT_EQ(S_OK, spMain_->get_FileSummary(oid, spWorkspace_.Get(), spSummary.Receive()));
  Bstr filename;
  ASSERT_EQ(S_OK, spSummary->get_Filename(filename.Receive()));
  EXPECT_EQ(OleText(OLESTR("report.txt")), OleText(filename.Text()));
  VARIANT_BOOL linked = 0x5555;
  ASSERT_EQ(S_OK, spSummary->get_IsLinked(&linked));
  EXPECT_EQ(VARIANT_FALSE, linked);
  Bstr owner;
  ASSERT_EQ(S_OK, spSummary->get_CheckoutOwner(owner.Receive()));
  EXPECT_EQ(0u, owner.Length());
}

TEST_F(LibraryScenarioTest, TheComponentsDescriptionReachesItsClient) {
  // A fresh workspace hands out OID 1 first; a local file already stands where its copy goes.
  Restart(OLESTR("alice"));
  const fs::path inTheWay = CheckoutPath(1, "report.txt");
  fs::create_directories(inTheWay.parent_path());
  WriteBytes(inTheWay, "an older local copy\n");
  WriteBytes(Source("report.txt"), "new\n");

  Bstr report(Path(Source("report.txt")));
  LONG oid = 0;
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_FAIL, spMain_->AddFile(report.Get(), VARIANT_FALSE, spWorkspace_.Get(), &oid));
  EXPECT_EQ(1, oid) << "the new OID is handed back with the failure";
  const std::vector<ErrorLine> lines = TakeThreadErrorLines(E_FAIL);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].description.find(
                    "QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError "))
      << lines[0].description;
  EXPECT_EQ("an older local copy\n", ReadBytes(inTheWay));
}

TEST_F(LibraryScenarioTest, ASecondUsersCheckoutFailsWithTheHolderInItsDescription) {
  WriteBytes(Source("report.txt"), "shared\n");
  Restart(OLESTR("alice"));
  Bstr report(Path(Source("report.txt")));
  LONG oid = 0;
  ASSERT_EQ(S_OK, spMain_->AddFile(report.Get(), VARIANT_FALSE, spWorkspace_.Get(), &oid));
  Bstr path;
  ASSERT_EQ(S_OK, spMain_->CheckoutFile(oid, spWorkspace_.Get(), path.Receive()));

  // Bob on the same database, at the same time.
  auto bob = sample::SampleWorkspace::Open(qv::testing::ToOle(Database()),
                                           sample::OpenMode::kOpenExisting);
  bob->SetCurrentUser(OLESTR("bob"));
  ComPtr<IDispatch> spBob = bob->Dispatch();
  SetErrorInfo(0, nullptr);
  BSTR sentinel = reinterpret_cast<BSTR>(0xdeadbeef);
  BSTR bobsPath = sentinel;
  EXPECT_EQ(E_ACCESSDENIED, spMain_->CheckoutFile(oid, spBob.Get(), &bobsPath));
  EXPECT_EQ(sentinel, bobsPath) << "the path is written only on success";
  std::string described;
  for (const ErrorLine& line : TakeThreadErrorLines(E_ACCESSDENIED)) {
    described += line.description + "\n";
  }
  EXPECT_NE(std::string::npos, described.find("alice")) << described;
  // Bob shares Alice's data folder here: his refused checkout leaves the copy's contents alone.
  EXPECT_EQ("shared\n", ReadBytes(CheckoutPath(oid, "report.txt")));
}

}  // namespace
}  // namespace qv::cli::testing
