// QVCFileSummary: a read-only snapshot of the stored attributes of one OID.
//
// Clients cannot create one: the class has an identifier in the type library but no class
// object and no registration. Main's FileSummary makes each one with CreateFileSummary, and
// its values never change afterwards.
#pragma once

#include "platform/com/com.h"
#include "platform/frame/com_object.h"
#include "platform/frame/dispatch_impl.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"
#include "userservices/qvcfilesvcs/summary/owned_text.h"

namespace qv {

class QVCFileSummary : public ObjectRoot,
                       public CoClass<QVCFileSummary, &CLSID_QVCFileSummary>,
                       public SupportErrorInfoFor<&IID_IQVCFileSummary>,
                       public DispatchImpl<IQVCFileSummary> {
 public:
  // Made only by Main, never inside an aggregate.
  static constexpr bool kAggregatable = false;

  // IQVCFileSummary (also the IDispatch face), then ISupportErrorInfo; IUnknown is the first.
  static const InterfaceMapEntry<QVCFileSummary>* InterfaceMap() noexcept;

  // Fills the snapshot; texts are copied. E_OUTOFMEMORY when a copy cannot be made.
  HRESULT Fill(LONG OID, const OLECHAR* filename, const OLECHAR* linkPath, DWORD checksum,
               bool isLinked, const OLECHAR* checkoutOwner) noexcept;

  // IQVCFileSummary. Each getter answers E_POINTER for a null out pointer. A text getter sets
  // its out argument to a null string first, then to a new copy of the stored text when there
  // is one; when that copy cannot be allocated it answers E_OUTOFMEMORY with the out argument
  // null, so a missing text and a failed copy never look the same.
  HRESULT STDMETHODCALLTYPE get_OID(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE get_Filename(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_LinkPath(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_CheckoutOwner(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE get_IsLinked(VARIANT_BOOL* pVal) override;
  // The stored checksum's 32 bits: 2^31 and above read as negative numbers.
  HRESULT STDMETHODCALLTYPE get_Checksum(LONG* pVal) override;

 protected:
  QVCFileSummary() noexcept : DispatchImpl(kQVCFileSvcsTypeLib, kIQVCFileSummaryDesc) {}
  ~QVCFileSummary() = default;

 private:
  LONG oid_ = 0;
  OwnedText filename_;
  OwnedText linkPath_;
  LONG checksum_ = 0;
  OwnedText checkoutOwner_;
  bool isLinked_ = false;
};

// Creates a summary holding the given values and hands its IQVCFileSummary to *ppIFace, the
// caller's only reference. Texts are copied; null texts stay null. E_POINTER for a null
// ppIFace; E_OUTOFMEMORY when the object or a copy cannot be allocated, with *ppIFace null and
// nothing left alive.
HRESULT CreateFileSummary(LONG OID, const OLECHAR* filename, const OLECHAR* linkPath,
                          DWORD checksum, bool isLinked, const OLECHAR* checkoutOwner,
                          IQVCFileSummary** ppIFace) noexcept;

}  // namespace qv
