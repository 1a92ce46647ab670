// The folder browser of the Windows shell.
#include "platform/com/folder_chooser.h"

#include <windows.h>
#include <shlobj.h>

namespace qv::plat {

HRESULT ChooseFolder(LONG ownerWindow, const OLECHAR* title, OLECHAR (&path)[kChosenFolderChars],
                     bool* chosen) {
  if (chosen == nullptr) return E_POINTER;
  *chosen = false;
  // The classic browser needs COM on the thread. On the apartment threads the component's
  // classes are registered for this fails with a changed-mode result and changes nothing; where
  // it succeeds, it is balanced before returning so the caller's thread is left as it was.
  const HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  IMalloc* pMalloc = nullptr;
  HRESULT hr = SHGetMalloc(&pMalloc);
  if (SUCCEEDED(hr)) {
    BROWSEINFOW oBrowseInfo;
    ZeroMemory(&oBrowseInfo, sizeof oBrowseInfo);
    oBrowseInfo.hwndOwner = reinterpret_cast<HWND>(static_cast<LONG_PTR>(ownerWindow));
    oBrowseInfo.lpszTitle = title;
    oBrowseInfo.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&oBrowseInfo);
    if (pidl != nullptr) {
      // Converted aside first: a failed conversion leaves the caller's folder as it was.
      WCHAR strFolder[MAX_PATH] = {};
      static_assert(MAX_PATH == kChosenFolderChars, "the shell writes up to MAX_PATH characters");
      if (SHGetPathFromIDListW(pidl, strFolder)) {
        for (uint32_t i = 0; i < kChosenFolderChars; ++i) path[i] = strFolder[i];
        path[kChosenFolderChars - 1] = 0;
        *chosen = true;
      } else {
        hr = E_FAIL;
      }
      pMalloc->Free(pidl);
    }
    pMalloc->Release();
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return hr;
}

}  // namespace qv::plat
