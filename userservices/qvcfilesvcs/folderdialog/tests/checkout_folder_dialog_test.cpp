// QVCCheckoutFolderDlg without a browser: the selected folder before any choice, and the
// refusals that never show one.
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::IQVCCheckoutFolderDlg;

ComPtr<IQVCCheckoutFolderDlg> NewDialog() {
  ComPtr<IQVCCheckoutFolderDlg> spDialog;
  EXPECT_EQ(S_OK, qv::QVCCheckoutFolderDlg::CreateInstance(nullptr, qv::IID_IQVCCheckoutFolderDlg,
                                                           spDialog.ReceiveVoid()));
  return spDialog;
}

// Before the first successful choice the selected folder is an empty text, never garbage.
TEST(CheckoutFolderDialogTest, SelectedFolderStartsEmpty) {
  ComPtr<IQVCCheckoutFolderDlg> spDialog = NewDialog();
  ASSERT_TRUE(spDialog);
  Bstr first, second;
  ASSERT_EQ(S_OK, spDialog->get_SelectedFolder(first.Receive()));
  ASSERT_EQ(S_OK, spDialog->get_SelectedFolder(second.Receive()));
  ASSERT_NE(nullptr, first.Get());
  EXPECT_EQ(0u, first.Length());
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(E_POINTER, spDialog->get_SelectedFolder(nullptr));
}

TEST(CheckoutFolderDialogTest, ShowDialogNeedsAPlaceForItsAnswer) {
  ComPtr<IQVCCheckoutFolderDlg> spDialog = NewDialog();
  ASSERT_TRUE(spDialog);
  EXPECT_EQ(E_POINTER, spDialog->ShowDialog(nullptr, 0, nullptr));
}

}  // namespace
