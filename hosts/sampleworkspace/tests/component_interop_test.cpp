// The component's own file-header query against this host: what the host answers must read back
// as what it stored.
#include <gtest/gtest.h>

#include "hosts/sampleworkspace/sample_workspace.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "userservices/qvcfilesvcs/main/file_header.h"

namespace qv::sample {
namespace {

class ComponentInteropTest : public ::testing::Test {
 protected:
  ComponentInteropTest() {
    workspace_ = SampleWorkspace::Open(folder_.File("ws.db"), OpenMode::kCreateIfMissing);
    workspace_->SetCurrentUser(OLESTR("DOMAIN\\Alice Smith"));
    EXPECT_EQ(S_OK, workspace_->Dispatch().As(IID_IHostWorkspace, &spWsp_));
  }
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
  EXPECT_EQ(4294967295u, linked.Checksum);
  EXPECT_TRUE(linked.IsLinked);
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
  ASSERT_EQ(S_OK, GetErrorInfo(0, spInfo.Receive()));
  BSTR text = nullptr;
  spInfo->GetDescription(&text);
  Bstr description(text);
  EXPECT_EQ(HostText(OLESTR("There is no file with OID -5 in this workspace.")),
            HostText(description.Text()));
}

}  // namespace
}  // namespace qv::sample
