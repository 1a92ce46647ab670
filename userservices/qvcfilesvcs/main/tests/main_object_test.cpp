// The Main object: its one field, and the workspace check every operation begins with.
#include <gtest/gtest.h>

#include <functional>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "tests/support/test_host.h"
#include "userservices/qvcfilesvcs/main/main.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::IQVCFileSvcsMain;

// Goes through the class's own CreateInstance. A failure is recorded here without ending the test,
// so callers must check the pointer before using it.
ComPtr<IQVCFileSvcsMain> NewMain() {
  ComPtr<IQVCFileSvcsMain> spMain;
  EXPECT_EQ(S_OK, qv::Main::CreateInstance(nullptr, qv::IID_IQVCFileSvcsMain, spMain.ReceiveVoid()));
  return spMain;
}

TEST(MainObjectTest, OwnsTheServiceName) {
  ComPtr<IQVCFileSvcsMain> spFirst = NewMain();
  ComPtr<IQVCFileSvcsMain> spSecond = NewMain();
  ASSERT_TRUE(spFirst && spSecond);
  // The downcast is valid because NewMain creates the object as a qv::Main. The strings stay with
  // their objects, so the test doesn't free them.
  BSTR first = static_cast<qv::Main*>(spFirst.Get())->ServiceName();
  BSTR second = static_cast<qv::Main*>(spSecond.Get())->ServiceName();
  EXPECT_EQ(0, OleStrCmp(OLESTR("System.FileServices"), first));
  // The BSTR's own length counts characters without the terminator: 6 for "System", 1 for the dot
  // and 12 for "FileServices".
  EXPECT_EQ(19u, SysStringLen(first));
  // Each object owns its own string.
  EXPECT_NE(first, second);
}

// An address that is compared but not followed or freed; it marks an out argument nobody has
// written.
const BSTR kBstrSentinel = reinterpret_cast<BSTR>(0xdeadbeef);
constexpr LONG kLongSentinel = static_cast<LONG>(0xdeadbeef);

// Hides the different signatures behind one call, so a single loop can test them all. Rows without
// an out argument report it as untouched.
struct OperationRow {
  const char* name;
  // Calls the operation with the workspace; the out argument (if any) starts as a sentinel and
  // `outUntouched` says whether it still is.
  std::function<HRESULT(IQVCFileSvcsMain*, IDispatch*, bool* outUntouched)> call;
};

const OperationRow kOperations[] = {
    {"AddFile",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       LONG oid = kLongSentinel;
       // A well-formed path, so that the workspace is what the call has to object to.
       Bstr bstrPath = Bstr::Copy(OLESTR("a.txt"));
       HRESULT hr = m->AddFile(bstrPath.Get(), VARIANT_FALSE, ws, &oid);
       *untouched = oid == kLongSentinel;
       return hr;
     }},
    {"CheckoutFile",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       BSTR path = kBstrSentinel;
       HRESULT hr = m->CheckoutFile(1, ws, &path);
       *untouched = path == kBstrSentinel;
       return hr;
     }},
    {"CheckinFile",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       *untouched = true;
       return m->CheckinFile(1, ws);
     }},
    {"GetFile",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       *untouched = true;
       return m->GetFile(1, VARIANT_TRUE, nullptr, ws);
     }},
    {"UndoCheckout",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       *untouched = true;
       return m->UndoCheckout(1, ws);
     }},
    {"MakeLinkedFileEmbedded",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       *untouched = true;
       return m->MakeLinkedFileEmbedded(1, ws);
     }},
    {"GetLatestVersion",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       BSTR path = kBstrSentinel;
       HRESULT hr = m->GetLatestVersion(1, ws, &path);
       *untouched = path == kBstrSentinel;
       return hr;
     }},
    {"IsFileCheckedOutToMe",
     [](IQVCFileSvcsMain* m, IDispatch* ws, bool* untouched) {
       BSTR path = kBstrSentinel;
       HRESULT hr = m->IsFileCheckedOutToMe(1, nullptr, ws, &path);
       *untouched = path == kBstrSentinel;
       return hr;
     }},
};

// Without a host workspace every operation answers E_INVALIDARG at once: no host call, no error
// information, the out argument as the caller left it.
TEST(MainObjectTest, OperationsRefuseAMissingOrForeignWorkspace) {
  qv::testhost::TestHost host;
  ComPtr<IQVCFileSvcsMain> spMain = NewMain();
  ASSERT_TRUE(spMain);
  for (const OperationRow& op : kOperations) {
    // A null pointer and a live object that is not a workspace; the second shows that the type is
    // checked as well as the pointer. The cast gives both list elements one type.
    for (IDispatch* workspace : {static_cast<IDispatch*>(nullptr), host.ForeignObject()}) {
      SCOPED_TRACE(std::string(op.name) + (workspace == nullptr ? " null" : " foreign"));
      // Starts as false, so a row that forgets to set it fails.
      bool untouched = false;
      EXPECT_EQ(E_INVALIDARG, op.call(spMain.Get(), workspace, &untouched));
      EXPECT_TRUE(untouched);
      IErrorInfo* perrinfo = nullptr;
      // S_FALSE means the thread has no error object. The call also clears a pending one, so a
      // pass can't pass it on to the next.
      EXPECT_EQ(S_FALSE, GetErrorInfo(0, &perrinfo));
      // Reached with an object only when the check above has failed; the caller then owns the
      // reference.
      if (perrinfo != nullptr) perrinfo->Release();
    }
  }
  EXPECT_EQ(0u, host.CommandCount());
  // Main is still alive here, so it must not have kept a reference to a workspace it refused.
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

// FileSummary sets its out reference to none before it checks anything.
TEST(MainObjectTest, FileSummaryClearsItsResultFirst) {
  qv::testhost::TestHost host;
  ComPtr<IQVCFileSvcsMain> spMain = NewMain();
  ASSERT_TRUE(spMain);
  for (IDispatch* workspace : {static_cast<IDispatch*>(nullptr), host.ForeignObject()}) {
    // Starts as a non-null address that is not followed, so a null afterwards proves the call
    // wrote it. This differs from the operations above, which leave their out argument alone on
    // the same error.
    qv::IQVCFileSummary* summary = reinterpret_cast<qv::IQVCFileSummary*>(0xdeadbeef);
    EXPECT_EQ(E_INVALIDARG, spMain->get_FileSummary(1, workspace, &summary));
    EXPECT_EQ(nullptr, summary);
  }
  EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
}

}  // namespace
