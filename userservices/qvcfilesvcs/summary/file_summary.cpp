/*
 * Builds a file's attribute snapshot and serves it through COM getters. CreateFileSummary makes
 * the object, fills it once through Fill and hands out the interface only if every text was
 * copied. The getters then just read the stored fields, and the three text getters share CopyOut,
 * which gives the caller a new string to free.
 */
#include "userservices/qvcfilesvcs/summary/file_summary.h"

#include "platform/com/owners.h"

namespace qv {
namespace {

HRESULT CopyOut(const OwnedText& text, BSTR* pVal) noexcept {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  // A stored empty text passes this test and becomes a non-null BSTR of length 0, so it stays
  // distinct from a missing one.
  if (text.Get() == nullptr) return S_OK;
  *pVal = SysAllocString(text.Get());
  return *pVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// The table is static because callers keep using the pointer after the call; the null pair ends
// it.
const InterfaceMapEntry<QVCFileSummary>* QVCFileSummary::InterfaceMap() noexcept {
  static const InterfaceMapEntry<QVCFileSummary> kMap[] = {
      {&IID_IQVCFileSummary, &InterfaceOf<QVCFileSummary, IQVCFileSummary>},
      {&IID_IDispatch, &InterfaceOf<QVCFileSummary, IQVCFileSummary>},
      {&IID_ISupportErrorInfo, &InterfaceOf<QVCFileSummary, ISupportErrorInfo>},
      {nullptr, nullptr},
  };
  return kMap;
}

// After a failed copy the later texts are skipped but the numbers are still stored, so the object
// may be half filled and must be discarded.
HRESULT QVCFileSummary::Fill(LONG OID, const OLECHAR* filename, const OLECHAR* linkPath,
                             DWORD checksum, bool isLinked,
                             const OLECHAR* checkoutOwner) noexcept {
  oid_ = OID;
  HRESULT hr = filename_.Assign(filename);
  if (SUCCEEDED(hr)) hr = linkPath_.Assign(linkPath);
  checksum_ = static_cast<LONG>(checksum);
  isLinked_ = isLinked;
  if (SUCCEEDED(hr)) hr = checkoutOwner_.Assign(checkoutOwner);
  return hr;
}

HRESULT QVCFileSummary::get_OID(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = oid_;
  return S_OK;
}

HRESULT QVCFileSummary::get_Filename(BSTR* pVal) { return CopyOut(filename_, pVal); }
HRESULT QVCFileSummary::get_LinkPath(BSTR* pVal) { return CopyOut(linkPath_, pVal); }
HRESULT QVCFileSummary::get_CheckoutOwner(BSTR* pVal) { return CopyOut(checkoutOwner_, pVal); }

// VARIANT_TRUE is -1, so a C++ true, which converts to 1, has to be mapped explicitly.
HRESULT QVCFileSummary::get_IsLinked(VARIANT_BOOL* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = isLinked_ ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT QVCFileSummary::get_Checksum(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = checksum_;
  return S_OK;
}

HRESULT CreateFileSummary(LONG OID, const OLECHAR* filename, const OLECHAR* linkPath,
                          DWORD checksum, bool isLinked, const OLECHAR* checkoutOwner,
                          IQVCFileSummary** ppIFace) noexcept {
  if (ppIFace == nullptr) return E_POINTER;
  *ppIFace = nullptr;
  ComPtr<IQVCFileSummary> spSummary;
  HRESULT hr = QVCFileSummary::CreateInstance(nullptr, IID_IQVCFileSummary, spSummary.ReceiveVoid());
  if (FAILED(hr)) return hr;
  // The object behind the interface is the class itself: the frame made it.
  hr = static_cast<QVCFileSummary*>(spSummary.Get())
           ->Fill(OID, filename, linkPath, checksum, isLinked, checkoutOwner);
  // On this return spSummary drops the sole reference and the half-filled object goes with it.
  if (FAILED(hr)) return hr;
  *ppIFace = spSummary.Release();
  return S_OK;
}

}  // namespace qv
