// Main: the component's file-services object.
//
// Every operation names the workspace it works on with its pWorkspace argument; the object keeps
// no workspace, cache or state between calls. Its one field is the service name that every
// command it opens carries. The nine operations are defined one per file (op_*.cpp).
#pragma once

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "platform/frame/dispatch_impl.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

namespace qv {

class Main : public ObjectRoot,
             public CoClass<Main, &CLSID_Main>,
             public SupportErrorInfoFor<&IID_IQVCFileSvcsMain>,
             public DispatchImpl<IQVCFileSvcsMain> {
 public:
  // A host may build Main into an aggregate of its own.
  static constexpr bool kAggregatable = true;

  // IQVCFileSvcsMain (which is also the IDispatch face), then ISupportErrorInfo; IUnknown is
  // the first. No connection point container: the events interface is declared, never raised.
  static const InterfaceMapEntry<Main>* InterfaceMap() noexcept;

  // Allocates the service name; E_OUTOFMEMORY when it cannot.
  HRESULT FinalConstruct() noexcept;

  // The service name "System.FileServices", for the commands the operations open. Never null
  // once the object is constructed.
  BSTR ServiceName() const noexcept { return bstrServiceName_.Get(); }

  // IQVCFileSvcsMain
  HRESULT STDMETHODCALLTYPE AddFile(BSTR bstrPath, VARIANT_BOOL bLinked, IDispatch* pWorkspace,
                                    LONG* OID) override;
  HRESULT STDMETHODCALLTYPE CheckoutFile(LONG OID, IDispatch* pWorkspace, BSTR* bstrPath) override;
  HRESULT STDMETHODCALLTYPE CheckinFile(LONG OID, IDispatch* pWorkspace) override;
  HRESULT STDMETHODCALLTYPE GetFile(LONG OID, VARIANT_BOOL bMakeWriteable,
                                    BSTR bstrAlternatePath, IDispatch* pWorkspace) override;
  HRESULT STDMETHODCALLTYPE UndoCheckout(LONG OID, IDispatch* pWorkspace) override;
  HRESULT STDMETHODCALLTYPE MakeLinkedFileEmbedded(LONG OID, IDispatch* pWorkspace) override;
  HRESULT STDMETHODCALLTYPE get_FileSummary(LONG OID, IDispatch* pWorkspace,
                                            IQVCFileSummary** ppIFace) override;
  HRESULT STDMETHODCALLTYPE GetLatestVersion(LONG OID, IDispatch* pWorkspace,
                                             BSTR* bstrPath) override;
  HRESULT STDMETHODCALLTYPE IsFileCheckedOutToMe(LONG OID, BSTR strFileName,
                                                 IDispatch* pWorkspace, BSTR* bstrPath) override;

 protected:
  Main() noexcept : DispatchImpl(kQVCFileSvcsTypeLib, kIQVCFileSvcsMainDesc) {}
  ~Main() = default;

 private:
  Bstr bstrServiceName_;
};

}  // namespace qv
