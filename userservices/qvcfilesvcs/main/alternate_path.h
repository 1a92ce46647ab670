// Where GetFile puts a copy when its caller names another place than the checkout tree.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// Writes into strDest (cchDest characters, terminator included) the folder that the alternate
// path names, followed by strFilename. When the path's last part (after its last separator, or
// after the drive) names an existing folder, that folder is meant, with or without a separator
// after it; otherwise the path is cut after its last separator (backslash or slash), or, when it
// has none, to its drive part (the first two characters when the second is a colon). For the
// file name report.dat, with D:\exports an existing folder and D:\notes.txt none:
//
//   D:\exports\  ->  D:\exports\report.dat      D:\exports   ->  D:\exports\report.dat
//   D:\notes.txt ->  D:\report.dat              D:          ->  D:report.dat
//
// and the same with slashes. The folder part is written with the platform's separators
// (plat::UsePlatformSeparators), so that the result opens as it reads. The only file-system call
// asks whether the last part is an existing folder; links on the way to it are followed, as the
// user's own folders may be reached through them.
//
// Results, with strDest untouched on every failure:
//   E_INVALIDARG                                    a text or strDest missing, or cchDest 0;
//   HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)  the result would be longer than 260
//                                                   characters or not fit strDest: it is never
//                                                   cut, since a cut path names another file;
//   S_OK                                            otherwise.
HRESULT MakeAlternateTargetPath(const OLECHAR* strAlternatePath, const OLECHAR* strFilename,
                                OLECHAR* strDest, uint32_t cchDest) noexcept;

}  // namespace qv
