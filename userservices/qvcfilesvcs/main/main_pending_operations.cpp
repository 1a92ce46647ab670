// Temporary bodies of Main's operations. Each is replaced by its own file, op_<Operation>.cpp,
// as the operation is written; delete its body here in the same change, and this file with the
// last one.
//
// Until then every operation answers the workspace check its final form begins with (E_INVALIDARG
// for a pWorkspace without the host workspace interface, nothing published) and E_NOTIMPL
// otherwise, so that clients and scripts can already reach every member.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/main/main.h"

namespace qv {
namespace {

HRESULT NotYetWritten(IDispatch* pWorkspace) noexcept {
  if (pWorkspace == nullptr) return E_INVALIDARG;
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(pWorkspace->QueryInterface(IID_IHostWorkspace, spWsp.ReceiveVoid()))) {
    return E_INVALIDARG;
  }
  return E_NOTIMPL;
}

}  // namespace

HRESULT Main::GetFile(LONG, VARIANT_BOOL, BSTR, IDispatch* pWorkspace) {
  return NotYetWritten(pWorkspace);
}

}  // namespace qv
