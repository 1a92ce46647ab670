// QVCCheckoutFolderDlg: lets the user pick a folder in the platform's folder browser and keeps
// the answer.
//
// Nothing in the component reads the chosen folder; the object only shows the browser and hands
// the path to its caller.
#pragma once

#include "platform/com/com.h"
#include "platform/com/folder_chooser.h"
#include "platform/frame/com_object.h"
#include "platform/frame/dispatch_impl.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

namespace qv {

class QVCCheckoutFolderDlg : public ObjectRoot,
                             public CoClass<QVCCheckoutFolderDlg, &CLSID_QVCCheckoutFolderDlg>,
                             public SupportErrorInfoFor<&IID_IQVCCheckoutFolderDlg>,
                             public DispatchImpl<IQVCCheckoutFolderDlg> {
 public:
  static constexpr bool kAggregatable = true;

  // IQVCCheckoutFolderDlg (also the IDispatch face), then ISupportErrorInfo; IUnknown is the
  // first.
  static const InterfaceMapEntry<QVCCheckoutFolderDlg>* InterfaceMap() noexcept;

  // A new automation string with the selected folder: the path of the last successful
  // ShowDialog, an empty text before the first. E_POINTER without a place for it,
  // E_OUTOFMEMORY when it cannot be allocated.
  HRESULT STDMETHODCALLTYPE get_SelectedFolder(BSTR* bstrSelection) override;

  // Shows the browser, titled "Choose a checkout folder" and owned by lParentHWnd (0: none),
  // and blocks until the user closes it. pWorkspace is accepted and not used.
  //   chosen:    S_OK, *pbDialogOK VARIANT_TRUE, the selected folder replaced;
  //   cancelled: S_OK, *pbDialogOK VARIANT_FALSE, the selected folder kept;
  //   failure:   the browser's HRESULT (E_FAIL for an item without a file-system path), with
  //              *pbDialogOK VARIANT_FALSE and the selected folder kept. When no browser exists
  //              at all the thread's error information says so.
  // E_POINTER, and no browser, when pbDialogOK is missing.
  HRESULT STDMETHODCALLTYPE ShowDialog(IDispatch* pWorkspace, LONG lParentHWnd,
                                       VARIANT_BOOL* pbDialogOK) override;

 protected:
  QVCCheckoutFolderDlg() noexcept : DispatchImpl(kQVCFileSvcsTypeLib, kIQVCCheckoutFolderDlgDesc) {}
  ~QVCCheckoutFolderDlg() = default;

 private:
  // Written only by a successful ShowDialog, and always zero-terminated.
  OLECHAR strSelectedFolder_[plat::kChosenFolderChars] = {};
};

}  // namespace qv
