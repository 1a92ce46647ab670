// CheckinFile: returns the edited local copy of an embedded file to the workspace. The copy's
// checksum always travels; its contents only when it differs from the stored version. Once the
// workspace has answered, the copy is read-only again: it is no longer checked out.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

HRESULT Main::CheckinFile(LONG OID, IDispatch* pWorkspace) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  return RunDirectOperation([&]() -> HRESULT {
    FileHeader header;
    HRESULT hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;
    // A linked file lives outside the workspace: there is nothing to check in.
    if (header.IsLinked) return hr;

    OLECHAR strOIDPath[kMaxPathChars + 1];
    hr = BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename);
    if (FAILED(hr)) return hr;
    DWORD dwCheckSum = 0;
    hr = ComputeFileChecksum(strOIDPath, &dwCheckSum);
    if (FAILED(hr)) return hr;

    Bstr strElemCheckinFile = Bstr::Copy(OLESTR("CheckinFile"));
    ComPtr<IHostCommand> spCall;
    hr =
        OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemCheckinFile.Get(), spCall.Receive());
    if (FAILED(hr)) return hr;

    OLECHAR strCheckSum[kDecimalChars];
    FormatChecksum(dwCheckSum, strCheckSum);
    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("CheckinFile"));
    AppendRequestNumber(b64Buffer, OLESTR("OID"), OID);
    // The stored name, not the local one: the workspace knows the file by it.
    AppendRequestAttribute(b64Buffer, OLESTR("Filename"), header.Filename);
    AppendRequestAttribute(b64Buffer, OLESTR("Checksum"), strCheckSum);
    b64Buffer.Append(OLESTR("\r"));

    Bstr bstrText;
    // An unchanged copy travels as its checksum alone.
    if (dwCheckSum != header.Checksum) {
      // A copy too large for one request is refused before its contents are read.
      RequestContents contents;
      hr = contents.Open(strOIDPath);
      if (FAILED(hr)) return hr;
      hr = contents.MakeRequest(b64Buffer, bstrText.Receive());
    } else {
      hr = b64Buffer.ToAutomationString(bstrText.Receive());
    }
    if (FAILED(hr)) return hr;
    b64Buffer.Clear();
    spCall->SetRequestText(bstrText.Get());
    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    Bstr bstrResponse;
    hr = spCall->GetResponseText(bstrResponse.Receive());
    if (SUCCEEDED(hr)) SetFileWritable(strOIDPath, false);
    return hr;
  });
}

}  // namespace qv
