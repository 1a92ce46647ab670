// The component's automation interfaces as C++ sees them.
//
// Each is a dual interface: its members follow the three IUnknown and four IDispatch operations
// in exactly this order, which is also their order in the type library, so a late-bound call
// dispatched through the type library reaches the same vtable slot as an early-bound one.
// Property reads are named get_<Property>, as the type-library compiler names them.
#pragma once

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv {

struct IQVCFileSummary : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_OID(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Filename(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LinkPath(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CheckoutOwner(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsLinked(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Checksum(LONG* pVal) = 0;
};

struct IQVCFileSvcsMain : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddFile(BSTR bstrPath, VARIANT_BOOL bLinked,
                                            IDispatch* pWorkspace, LONG* OID) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckoutFile(LONG OID, IDispatch* pWorkspace,
                                                 BSTR* bstrPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckinFile(LONG OID, IDispatch* pWorkspace) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFile(LONG OID, VARIANT_BOOL bMakeWriteable,
                                            BSTR bstrAlternatePath, IDispatch* pWorkspace) = 0;
  virtual HRESULT STDMETHODCALLTYPE UndoCheckout(LONG OID, IDispatch* pWorkspace) = 0;
  virtual HRESULT STDMETHODCALLTYPE MakeLinkedFileEmbedded(LONG OID, IDispatch* pWorkspace) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FileSummary(LONG OID, IDispatch* pWorkspace,
                                                    IQVCFileSummary** ppIFace) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLatestVersion(LONG OID, IDispatch* pWorkspace,
                                                     BSTR* bstrPath) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFileCheckedOutToMe(LONG OID, BSTR strFileName,
                                                         IDispatch* pWorkspace,
                                                         BSTR* bstrPath) = 0;
};

struct IQVCCheckoutFolderDlg : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_SelectedFolder(BSTR* bstrSelection) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowDialog(IDispatch* pWorkspace, LONG lParentHWnd,
                                               VARIANT_BOOL* pbDialogOK) = 0;
};

// The outgoing interface of Main: declared in the type library, without members, never raised.
struct IQVCFileSvcsMainEvents : public IDispatch {};

}  // namespace qv
