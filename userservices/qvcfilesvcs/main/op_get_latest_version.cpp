// GetLatestVersion: fetches the stored contents into the local copy, whatever the copy holds, and
// leaves it read-only, since it is not checked out. A linked file is never transferred, and its
// link path is the answer.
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

HRESULT Main::GetLatestVersion(LONG OID, IDispatch* pWorkspace, BSTR* bstrPath) {
  QVComException xhr;
  xhr.SetOperation(OLESTR("Main::GetLatestVersion"), 1);
  // The argument checks answer directly: nothing is sent, nothing published.
  HRESULT hrRefused = S_OK;
  Protect(xhr, QV_HERE, [&] {
    ComPtr<IHostWorkspace> spWsp;
    hrRefused = QueryHostWorkspace(pWorkspace, &spWsp);
    if (FAILED(hrRefused)) return;
    if (bstrPath == nullptr) {
      hrRefused = E_POINTER;
      return;
    }

    FileHeader header;
    QV_CHECK(xhr, QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header));
    if (header.IsLinked) {
      *bstrPath = Bstr::Copy(header.LinkPath).Release();
      return;
    }

    OLECHAR strOIDPath[kMaxPathChars + 1];
    QV_CHECK(xhr,
             BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename));
    // NOTE: local edits are overwritten; the latest version is what the caller asked for.
    SetFileWritable(strOIDPath, true);
    Bstr strElemGetLatestVersion = Bstr::Copy(OLESTR("GetLatestVersion"));
    ComPtr<IHostCommand> spCall;
    QV_CHECK(xhr, OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemGetLatestVersion.Get(),
                                       spCall.Receive()));
    // The checksums are never compared: the contents always travel.
    RequestText text;
    text.Append(OLESTR("GetLatestVersion"));
    AppendRequestNumber(text, OLESTR("OID"), OID);
    AppendRequestAttribute(text, OLESTR("RequireContents"), OLESTR("1"));
    Bstr bstrText;
    QV_CHECK(xhr, text.Detach(bstrText.Receive()));
    spCall->SetRequestText(bstrText.Get());
    QV_CHECK(xhr, spCall->Execute(0));
    const HRESULT hrWrite = WriteContentToFile(strOIDPath, spCall.Get());
    if (FAILED(hrWrite)) {
      RaiseWriteFailure(xhr, hrWrite,
                        OLESTR("QVCFileSvcs.Main::GetLatestVersion cannot write the copy %ls: "
                               "%ls Whatever stood there was left as it was; make room for the "
                               "copy and get it again"),
                        strOIDPath);
    }
    xhr.SetResult(hrWrite);

    *bstrPath = Bstr::Copy(strOIDPath).Release();
    SetFileWritable(strOIDPath, false);
  });
  if (FAILED(hrRefused)) return hrRefused;
  return xhr.Finish();
}

}  // namespace qv
