// The platform's folder browser: a modal dialog in which the user picks one folder of the file
// system, or cancels.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// Room for a chosen folder's path: the platform's classic path limit, terminator included.
constexpr uint32_t kChosenFolderChars = 260;

// Shows the browser with the given title, offering only file-system folders, owned by
// `ownerWindow` (0: no owner), and blocks until the user closes it.
//
// Windows: SHBrowseForFolderW, owned by the window handle, starting at the desktop.
// POSIX: zenity, else kdialog, started directly (an argument vector, no shell) with the owner as
// an X11 window id (--attach), starting in the user's home folder.
//
// S_OK with *chosen true and the folder's full path, zero-terminated, in `path` when the user
// confirmed a folder; S_OK with *chosen false when they cancelled or closed the browser. `path`
// is written only in the first case. Failures, with *chosen false and `path` untouched:
//   E_FAIL            the chosen item has no file-system path, or its path does not fit in
//                     kChosenFolderChars (or, on POSIX, is no valid UTF-8)
//   kNoFolderChooser  no browser can be shown: on POSIX neither program was found, or no
//                     display is set (DISPLAY, WAYLAND_DISPLAY)
//   others            the platform's own failure (the shell's allocator, starting the program)
HRESULT ChooseFolder(LONG ownerWindow, const OLECHAR* title, OLECHAR (&path)[kChosenFolderChars],
                     bool* chosen);

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
constexpr HRESULT kNoFolderChooser = static_cast<HRESULT>(0x80070002u);

}  // namespace qv::plat
