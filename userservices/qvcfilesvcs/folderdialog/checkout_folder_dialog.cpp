/*
 * Runs the platform's folder browser for one COM object and keeps the path it returns. ShowDialog
 * fills the object's buffer and get_SelectedFolder hands out a fresh copy of it, so that buffer
 * links the two calls. When the platform reports that it has no chooser, ShowDialog also leaves
 * error information on the calling thread.
 */
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"

#include "platform/com/owners.h"

namespace qv {
namespace {

constexpr OLECHAR kDialogTitle[] = OLESTR("Choose a checkout folder");
constexpr OLECHAR kNoChooserDescription[] =
    OLESTR("No folder browser can be shown: it needs a display and, on this system, the zenity ")
    OLESTR("or kdialog program.");

// Says why no browser appeared; a failure to say so leaves the slot as it was.
void PublishNoChooser() noexcept {
  ComPtr<ICreateErrorInfo> spCreate;
  if (FAILED(CreateErrorInfo(spCreate.Receive()))) return;
  spCreate->SetGUID(IID_IQVCCheckoutFolderDlg);
  spCreate->SetSource(const_cast<LPOLESTR>(OLESTR("QVCCheckoutFolderDlg::ShowDialog")));
  spCreate->SetDescription(const_cast<LPOLESTR>(kNoChooserDescription));
  ComPtr<IErrorInfo> spInfo;
  // The thread's slot holds its own reference, so the local pointers can release theirs on return.
  if (SUCCEEDED(spCreate.As(IID_IErrorInfo, &spInfo))) SetErrorInfo(0, spInfo.Get());
}

}  // namespace

const InterfaceMapEntry<QVCCheckoutFolderDlg>* QVCCheckoutFolderDlg::InterfaceMap() noexcept {
  // The dialog interface derives from IDispatch, so one conversion serves both identifiers; the
  // row of nulls ends the table.
  static const InterfaceMapEntry<QVCCheckoutFolderDlg> kMap[] = {
      {&IID_IQVCCheckoutFolderDlg, &InterfaceOf<QVCCheckoutFolderDlg, IQVCCheckoutFolderDlg>},
      {&IID_IDispatch, &InterfaceOf<QVCCheckoutFolderDlg, IQVCCheckoutFolderDlg>},
      {&IID_ISupportErrorInfo, &InterfaceOf<QVCCheckoutFolderDlg, ISupportErrorInfo>},
      {nullptr, nullptr},
  };
  return kMap;
}

HRESULT QVCCheckoutFolderDlg::get_SelectedFolder(BSTR* bstrSelection) {
  if (bstrSelection == nullptr) return E_POINTER;
  *bstrSelection = SysAllocString(strSelectedFolder_);
  return *bstrSelection != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT QVCCheckoutFolderDlg::ShowDialog(IDispatch* pWorkspace, LONG lParentHWnd,
                                         VARIANT_BOOL* pbDialogOK) {
  if (pbDialogOK == nullptr) return E_POINTER;
  *pbDialogOK = VARIANT_FALSE;
  bool chosen = false;
  HRESULT hr = plat::ChooseFolder(lParentHWnd, kDialogTitle, strSelectedFolder_, &chosen);
  if (hr == plat::kNoFolderChooser) PublishNoChooser();
  // A success code is not enough: a cancel succeeds too, with chosen still false.
  if (SUCCEEDED(hr) && chosen) *pbDialogOK = VARIANT_TRUE;
  return hr;
}

}  // namespace qv
