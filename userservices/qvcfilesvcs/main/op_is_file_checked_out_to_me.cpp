// IsFileCheckedOutToMe: asks the workspace whether its current user holds the checkout of a
// file and, when it does, gives the local path of the checked-out copy, built from the caller's
// file name. The workspace alone decides: any non-empty answer means yes.
//
// No header query is made and no local file is touched.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv {

HRESULT Main::IsFileCheckedOutToMe(LONG OID, BSTR strFileName, IDispatch* pWorkspace,
                                   BSTR* bstrPath) {
  if (bstrPath == nullptr) return E_POINTER;
  QVComException xhr;
  xhr.SetOperation(OLESTR("Main::IsFileCheckedOutToMe"), 1);
  bool workspaceMissing = false;
  Bstr bstrResult;
  Protect(xhr, QV_HERE, [&] {
    ComPtr<IHostWorkspace> spWsp;
    if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) {
      workspaceMissing = true;
      return;
    }
    // The name becomes the last component of a path: a NUL inside it would silently name
    // another file.
    if (SysStringLen(strFileName) != OleStrLen(strFileName)) {
      RaiseResult(xhr, E_INVALIDARG,
                  OLESTR("QVCFileSvcs.Main::IsFileCheckedOutToMe: the file name holds a NUL "
                         "character"));
    }

    Bstr strElemIsFileCheckedOutToMe = Bstr::Copy(OLESTR("IsFileCheckedOutToMe"));
    ComPtr<IHostCommand> spCall;
    QV_CHECK(xhr, OpenWorkspaceCommand(pWorkspace, ServiceName(),
                                       strElemIsFileCheckedOutToMe.Get(), spCall.Receive()));

    RequestText request;
    request.Append(OLESTR("IsFileCheckedOutToMe"));
    AppendRequestNumber(request, OLESTR("OID"), OID);
    Bstr bstrText;
    QV_CHECK(xhr, request.Detach(bstrText.Receive()));
    spCall->SetRequestText(bstrText.Get());

    QV_CHECK(xhr, spCall->Execute(0));
    Bstr bstrResponse;
    QV_CHECK(xhr, spCall->GetResponseText(bstrResponse.Receive()));
    // An empty (or null) answer: not checked out to the caller, and no path.
    if (bstrResponse.Length() == 0) return;

    // An empty name is no name: the path is the OID's folder, as for a null one.
    const OLECHAR* strFile = strFileName != nullptr && strFileName[0] != 0 ? strFileName : nullptr;
    OLECHAR strOIDPath[kMaxPathChars + 1];
    QV_CHECK(xhr, BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, strFile));
    bstrResult = Bstr::Copy(strOIDPath);
  });
  if (workspaceMissing) return E_INVALIDARG;
  const HRESULT hr = xhr.Finish();
  if (SUCCEEDED(hr)) *bstrPath = bstrResult.Release();
  return hr;
}

}  // namespace qv
