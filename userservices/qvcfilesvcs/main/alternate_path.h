// Where GetFile puts a copy when its caller names another place than the checkout tree.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

// Writes into strDest (cchDest characters, terminator included) the alternate path cut after its
// last separator (backslash or slash), or, when it has none, cut to its drive part (the first two
// characters when the second is a colon), followed by strFilename. For the file name report.dat:
//
//   D:\exports\  ->  D:\exports\report.dat      D:\exports  ->  D:\report.dat
//   exports      ->  report.dat                 D:          ->  D:report.dat
//
// and the same with slashes. A path that names a folder must therefore end in a separator: what
// follows the last separator is taken for a file name and dropped. On POSIX every backslash of
// the kept folder part is written as a slash, so that the result opens there as it reads (the
// platform's file functions take both separators anyway).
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
