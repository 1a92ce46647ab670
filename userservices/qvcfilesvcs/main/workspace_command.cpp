/*
 * Opens named commands on a host workspace and builds the request texts that go with them. A
 * header line grows in RequestText, which keeps the first failed append as a sticky status until
 * Detach either reports it or hands the string over; a bare OID skips that and is formatted
 * straight into a new string. Out-pointers are checked for null first, and failures after that
 * leave them null.
 */
#include "userservices/qvcfilesvcs/main/workspace_command.h"

#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv {

// The cast keeps the 32 bits and changes only how they are read. The return value is the number of
// characters written, 2 for "-1".
uint32_t FormatChecksum(DWORD dwCheckSum, OLECHAR (&strDest)[kDecimalChars]) noexcept {
  return FormatSignedDecimal(static_cast<LONG>(dwCheckSum), strDest);
}

HRESULT OpenWorkspaceCommand(IDispatch* pWorkspace, BSTR bstrServiceName, BSTR bstrCommandName,
                             IHostCommand** ppCall) noexcept {
  if (ppCall == nullptr) return E_INVALIDARG;
  *ppCall = nullptr;
  if (pWorkspace == nullptr) return E_INVALIDARG;
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(pWorkspace->QueryInterface(IID_IHostWorkspace, spWsp.ReceiveVoid())) || !spWsp) {
    return E_INVALIDARG;
  }
  ComPtr<IHostCommand> spCall;
  HRESULT hr = spWsp->CreateCommand(spCall.Receive());
  if (FAILED(hr)) return hr;
  // A host that reports success without a command would otherwise be called through null.
  if (!spCall) return E_UNEXPECTED;
  spCall->SetFlags(0);
  spCall->SetServiceName(bstrServiceName);
  spCall->SetCommandName(bstrCommandName);
  *ppCall = spCall.Release();
  // Still CreateCommand's code, because the three naming results were dropped.
  return hr;
}

void RequestText::Append(const OLECHAR* psz) noexcept {
  Append(psz, static_cast<uint32_t>(OleStrLen(psz)));
}

void RequestText::Append(const OLECHAR* pch, uint32_t cch) noexcept {
  if (FAILED(status_) || pch == nullptr || cch == 0) return;
  UINT length = text_.Length();
  // Subtracting avoids a wrapped sum: with length 10 and cch 0xFFFFFFFF, length + cch would come
  // out as 9.
  if (cch > 0x7FFFFFFFu - length) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  BSTR grown = SysAllocStringLen(nullptr, length + cch);
  if (grown == nullptr) {
    status_ = E_OUTOFMEMORY;
    return;
  }
  for (UINT i = 0; i < length; ++i) grown[i] = text_.Get()[i];
  for (uint32_t i = 0; i < cch; ++i) grown[length + i] = pch[i];
  grown[length + cch] = 0;
  // The old string is replaced only after both copies, so a failed allocation leaves the earlier
  // text whole.
  text_.Reset(grown);
}

HRESULT RequestText::Detach(BSTR* pbstr) noexcept {
  if (pbstr == nullptr) return E_INVALIDARG;
  *pbstr = nullptr;
  if (FAILED(status_)) return status_;
  // An empty text is still a text: hand out an allocated empty string rather than none.
  if (!text_) {
    BSTR empty = SysAllocStringLen(nullptr, 0);
    if (empty == nullptr) return E_OUTOFMEMORY;
    text_.Reset(empty);
  }
  *pbstr = text_.Release();
  return S_OK;
}

HRESULT MakeBareOidRequest(LONG OID, BSTR* pbstrText) noexcept {
  if (pbstrText == nullptr) return E_INVALIDARG;
  OLECHAR strOID[kDecimalChars];
  uint32_t length = FormatSignedDecimal(OID, strOID);
  *pbstrText = SysAllocStringLen(strOID, length);
  return *pbstrText != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv
