// FileSummary: a read-only snapshot of the stored attributes of one OID, as a new
// QVCFileSummary object that the caller owns.
//
// The operation keeps no status: a failure is returned as it came, and the error information
// the failing callee left stays on the thread for the caller.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/summary/file_summary.h"

namespace qv {

HRESULT Main::get_FileSummary(LONG OID, IDispatch* pWorkspace, IQVCFileSummary** ppIFace) {
  if (ppIFace == nullptr) return E_POINTER;
  // Cleared before anything else, so that every failure hands back none.
  *ppIFace = nullptr;
  return RunDirectOperation([&]() -> HRESULT {
    ComPtr<IHostWorkspace> spWsp;
    HRESULT hr = QueryHostWorkspace(pWorkspace, &spWsp);
    if (FAILED(hr)) return hr;

    FileHeader header;
    hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;

    ComPtr<IQVCFileSummary> spSummary;
    hr = CreateFileSummary(OID, header.Filename, header.LinkPath, header.Checksum,
                           header.IsLinked, header.CheckoutOwner, spSummary.Receive());
    if (FAILED(hr)) return hr;
    *ppIFace = spSummary.Release();
    return S_OK;
  });
}

}  // namespace qv
