// CheckoutFile: checks a stored file out to the workspace's current user and hands back the path
// of the local copy, which stays writable while it is checked out. The contents travel unless the
// local copy is proven to be the stored version; a linked file is never transferred, and its link
// path is the answer.
//
// NOTE: the header that judged the local copy was read before the checkout was granted, and
// another user's check-in may land in between. Once the checkout is held nothing can change the
// stored version, so when the copy was kept it is judged once more against a fresh header, and
// the contents are fetched if the stored version moved on.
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

// Asks for the stored contents with the command "GetFile"; *ppCall receives the executed
// command, whose response carries them.
HRESULT RequestStoredContents(IDispatch* pWorkspace, BSTR bstrServiceName, LONG OID,
                              IHostCommand** ppCall) {
  Bstr strElemGetFile = Bstr::Copy(OLESTR("GetFile"));
  ComPtr<IHostCommand> spCall;
  HRESULT hr =
      OpenWorkspaceCommand(pWorkspace, bstrServiceName, strElemGetFile.Get(), spCall.Receive());
  if (FAILED(hr)) return hr;
  Bstr bstrText;
  hr = MakeBareOidRequest(OID, bstrText.Receive());
  if (FAILED(hr)) return hr;
  hr = spCall->SetRequestText(bstrText.Get());
  if (FAILED(hr)) return hr;
  hr = spCall->Execute(0);
  if (FAILED(hr)) return hr;
  *ppCall = spCall.Release();
  return hr;
}

}  // namespace

HRESULT Main::CheckoutFile(LONG OID, IDispatch* pWorkspace, BSTR* bstrPath) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  if (bstrPath == nullptr) return E_POINTER;

  QVComException xhr;
  xhr.SetOperation(OLESTR("Main::CheckoutFile"), 1);
  Protect(xhr, QV_HERE, [&] {
    LocalIdentity local;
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
    xhr.SetResult(ComputeFileIdentity(strOIDPath, header.Sha256[0] != 0, &local));
    if (xhr.Succeeded() && MatchesStoredVersion(local, header.Checksum, header.Sha256)) {
      fRequireContents = false;
    }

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
    // From here on the workspace holds the checkout for the user, whatever happens locally.
    // An identical copy is already the stored version: the response is not even read.
    bool fWritten = false;
    HRESULT hrWrite = S_OK;
    if (fRequireContents) {
      hrWrite = WriteContentToFile(strOIDPath, spCall.Get());
      fWritten = true;
    } else {
      spCall.Reset();
      FileHeader current;
      QV_CHECK(xhr, QueryFileHeader(ServiceName(), spWsp.Get(), OID, &current));
      if (!MatchesStoredVersion(local, current.Checksum, current.Sha256)) {
        ComPtr<IHostCommand> spFetch;
        QV_CHECK(xhr, RequestStoredContents(pWorkspace, ServiceName(), OID, spFetch.Receive()));
        hrWrite = WriteContentToFile(strOIDPath, spFetch.Get());
        fWritten = true;
      }
    }
    if (FAILED(hrWrite)) {
      RaiseWriteFailure(xhr, hrWrite,
                        OLESTR("QVCFileSvcs.Main::CheckoutFile cannot write the local copy %ls: "
                               "%ls The file is now checked out to you all the same: make room "
                               "for the copy and check it out again, or call UndoCheckout to "
                               "release it"),
                        strOIDPath);
    }
    if (fWritten) xhr.SetResult(hrWrite);

    *bstrPath = Bstr::Copy(strOIDPath).Release();
    readOnly.CheckedOut();
  });
  return xhr.Finish();
}

}  // namespace qv
