// CheckoutFile: checks a stored file out to the workspace's current user and hands back the path
// of the local copy, which stays writable while it is checked out. The contents travel only when
// the local copy is missing or differs from the stored version; a linked file is never
// transferred, and its link path is the answer.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv {

namespace {

// Makes the local copy read-only again when the checkout does not go through: a copy that is not
// checked out is never left writable.
class ReadOnlyUnlessCheckedOut {
 public:
  explicit ReadOnlyUnlessCheckedOut(const OLECHAR* path) noexcept : path_(path) {}
  ReadOnlyUnlessCheckedOut(const ReadOnlyUnlessCheckedOut&) = delete;
  ReadOnlyUnlessCheckedOut& operator=(const ReadOnlyUnlessCheckedOut&) = delete;
  ~ReadOnlyUnlessCheckedOut() {
    if (path_ != nullptr) SetFileWritable(path_, false);
  }
  void CheckedOut() noexcept { path_ = nullptr; }

 private:
  const OLECHAR* path_;
};

}  // namespace

HRESULT Main::CheckoutFile(LONG OID, IDispatch* pWorkspace, BSTR* bstrPath) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  if (bstrPath == nullptr) return E_POINTER;

  QVComException xhr;
  xhr.SetOperation(OLESTR("Main::CheckoutFile"), 1);
  Protect(xhr, QV_HERE, [&] {
    DWORD dwCheckSum = 0;
    bool fRequireContents = true;
    FileHeader header;
    QV_CHECK(xhr, QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header));
    if (header.IsLinked) {
      *bstrPath = Bstr::Copy(header.LinkPath).Release();
      return;
    }

    OLECHAR strOIDPath[kMaxPathChars + 1];
    QV_CHECK(xhr,
             BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename));
    // The copy need not exist yet.
    SetFileWritable(strOIDPath, true);
    ReadOnlyUnlessCheckedOut readOnly(strOIDPath);
    // No local copy, or one that cannot be read, only means the contents must travel.
    xhr.SetResult(ComputeFileChecksum(strOIDPath, &dwCheckSum));
    if (xhr.Succeeded() && dwCheckSum == header.Checksum) fRequireContents = false;

    Bstr strElemCheckoutFile = Bstr::Copy(OLESTR("CheckoutFile"));
    ComPtr<IHostCommand> spCall;
    QV_CHECK(xhr, OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemCheckoutFile.Get(),
                                       spCall.Receive()));
    Bstr bstrUser;
    QV_CHECK(xhr, spWsp->GetCurrentUser(bstrUser.Receive()));
    // The name goes into the header line as it stands: a CR would end the line early and a NUL
    // would end the request.
    if (!IsSendableValue(bstrUser.Get())) {
      RaiseResult(xhr, E_INVALIDARG,
                  OLESTR("QVCFileSvcs.Main::CheckoutFile cannot send a user name that holds a "
                         "carriage return or a NUL character"));
    }

    RequestText text;
    text.Append(OLESTR("CheckoutFile"));
    AppendRequestNumber(text, OLESTR("OID"), OID);
    AppendRequestAttribute(text, OLESTR("User"), bstrUser.Get());
    AppendRequestAttribute(text, OLESTR("RequireContents"),
                           fRequireContents ? OLESTR("1") : OLESTR("0"));
    Bstr bstrText;
    QV_CHECK(xhr, text.Detach(bstrText.Receive()));
    QV_CHECK(xhr, spCall->SetRequestText(bstrText.Get()));
    QV_CHECK(xhr, spCall->Execute(0));
    // An identical copy is already the stored version: the response is not even read.
    if (fRequireContents) QV_CHECK(xhr, WriteContentToFile(strOIDPath, spCall.Get()));

    *bstrPath = Bstr::Copy(strOIDPath).Release();
    readOnly.CheckedOut();
  });
  return xhr.Finish();
}

}  // namespace qv
