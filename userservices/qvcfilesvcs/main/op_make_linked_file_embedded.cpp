// MakeLinkedFileEmbedded: turns a linked file into an embedded one. The linked file's contents go
// to the workspace with the command "ChangeType", and a read-only copy of it is placed in the
// checkout folder of the OID. The linked file itself is only read.
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_copy.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

HRESULT Main::MakeLinkedFileEmbedded(LONG OID, IDispatch* pWorkspace) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  return RunDirectOperation([&]() -> HRESULT {
    FileHeader header;
    HRESULT hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;
    // Already embedded.
    if (!header.IsLinked) return E_FAIL;

    // Measured before any of it is read: a file too large for one request is refused up front.
    // A file that cannot be opened is left to the checksum to report.
    RequestContents contents;
    if (SUCCEEDED(contents.Open(header.LinkPath))) {
      hr = contents.CheckFits(kHeaderAllowanceChars);
      if (FAILED(hr)) return hr;
    }

    DWORD dwCheckSum = 0;
    hr = ComputeFileChecksum(header.LinkPath, &dwCheckSum);
    if (FAILED(hr)) return hr;
    OLECHAR strCheckSum[kDecimalChars];
    FormatChecksum(dwCheckSum, strCheckSum);
    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("ChangeType"));
    AppendRequestNumber(b64Buffer, OLESTR("OID"), OID);
    AppendRequestAttribute(b64Buffer, OLESTR("Checksum"), strCheckSum);
    AppendRequestAttribute(b64Buffer, OLESTR("IsLinked"), OLESTR("0"));
    b64Buffer.Append(OLESTR("\r"));

    Bstr strElemChangeType = Bstr::Copy(OLESTR("ChangeType"));
    ComPtr<IHostCommand> spCall;
    hr = OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemChangeType.Get(), spCall.Receive());
    if (FAILED(hr)) return hr;
    if (!contents.IsOpen()) {
      hr = contents.Open(header.LinkPath);
      if (FAILED(hr)) return hr;
    }

    Bstr bstrText;
    hr = contents.MakeRequest(b64Buffer, bstrText.Receive());
    if (FAILED(hr)) return hr;
    b64Buffer.Clear();
    spCall->SetRequestText(bstrText.Get());
    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    Bstr bstrResponse;
    const HRESULT hrResponse = spCall->GetResponseText(bstrResponse.Receive());
    if (FAILED(hrResponse)) return hrResponse;

    // The workspace now holds the contents. A path that cannot be built stays empty and shows as
    // a failed copy.
    OLECHAR strOIDPath[kMaxPathChars + 1] = {0};
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, nullptr);
    CreateDirectoryPath(strOIDPath);
    strOIDPath[0] = 0;
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename);
    // NOTE: a file already at the checkout path is never overwritten, even though the workspace
    // has accepted the change of type: it may hold local edits.
    if (!PlaceReadOnlyCopy(header.LinkPath, strOIDPath)) return E_FAIL;
    return hrResponse;
  });
}

}  // namespace qv
