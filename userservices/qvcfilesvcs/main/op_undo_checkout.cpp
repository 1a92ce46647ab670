// UndoCheckout: the workspace drops the current checkout of a file, and the local copy becomes
// read-only again. The stored contents are not fetched: local edits stay in the copy.
//
// The operation keeps no status: every tested step's failing HRESULT is returned at once, and the
// error information the failing callee left stays on the thread for the caller.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {
namespace {

// The request is formatted in place; a longer text would move to the heap.
constexpr uint32_t kRequestStackChars = 256;

}  // namespace

HRESULT Main::UndoCheckout(LONG OID, IDispatch* pWorkspace) {
  return RunDirectOperation([&]() -> HRESULT {
    ComPtr<IHostWorkspace> spWsp;
    HRESULT hr = QueryHostWorkspace(pWorkspace, &spWsp);
    if (FAILED(hr)) return hr;

    FileHeader header;
    hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;
    // A linked file is not checked out through the component: nothing to undo.
    if (header.IsLinked) return hr;

    Bstr strElemUndoCheckout = Bstr::Copy(OLESTR("UndoCheckout"));
    ComPtr<IHostCommand> spCall;
    hr = OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemUndoCheckout.Get(),
                              spCall.Receive());
    if (FAILED(hr)) return hr;

    OLECHAR strRequestStackBuf[kRequestStackChars];
    TextBuilder strRequest(strRequestStackBuf, kRequestStackChars);
    strRequest.Format(OLESTR("UndoCheckout OID='%ld'"), OID);
    spCall->SetRequestText(strRequest.Text());

    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    Bstr bstrResponse;
    hr = spCall->GetResponseText(bstrResponse.Receive());
    if (FAILED(hr)) return hr;

    // The workspace has dropped the checkout; a copy whose path cannot be built keeps its state,
    // and that is no failure of the undo.
    OLECHAR strOIDPath[kMaxPathChars + 1];
    if (SUCCEEDED(BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID,
                                    header.Filename))) {
      SetFileWritable(strOIDPath, false);
    }
    return hr;
  });
}

}  // namespace qv
