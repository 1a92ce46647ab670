#include "userservices/qvcfilesvcs/main/operation_support.h"

#include "userservices/qvcfilesvcs/filestream/file_stream.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv {

HRESULT QueryHostWorkspace(IDispatch* pWorkspace, ComPtr<IHostWorkspace>* pspWsp) noexcept {
  if (pspWsp == nullptr) return E_INVALIDARG;
  pspWsp->Reset();
  if (pWorkspace == nullptr) return E_INVALIDARG;
  if (FAILED(pWorkspace->QueryInterface(IID_IHostWorkspace, pspWsp->ReceiveVoid())) || !*pspWsp) {
    pspWsp->Reset();
    return E_INVALIDARG;
  }
  return S_OK;
}

bool IsSendableValue(const OLECHAR* pch, uint32_t cch) noexcept {
  if (pch == nullptr) return true;
  for (uint32_t i = 0; i < cch; ++i) {
    if (pch[i] == OLESTR('\r') || pch[i] == 0) return false;
  }
  return true;
}

HRESULT AppendFileBase64(MessageBuffer& b64Buffer, const OLECHAR* path) {
  ComPtr<iqvFileStream> spFileStream;
  HRESULT hr = CreateFileStream(spFileStream.Receive());
  if (FAILED(hr)) return hr;
  hr = spFileStream->Open(path, 0);
  if (FAILED(hr)) return hr;
  ComPtr<ISequentialStream> spFileSeqStream;
  hr = spFileStream.As(IID_ISequentialStream, &spFileSeqStream);
  if (FAILED(hr)) return hr;
  // A stream that answers without a view would encode as an empty file.
  if (!spFileSeqStream) return E_UNEXPECTED;
  return b64Buffer.AppendBase64(spFileSeqStream.Get());
}

}  // namespace qv
