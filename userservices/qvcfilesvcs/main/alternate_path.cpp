#include "userservices/qvcfilesvcs/main/alternate_path.h"

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"

namespace qv {

HRESULT MakeAlternateTargetPath(const OLECHAR* strAlternatePath, const OLECHAR* strFilename,
                                OLECHAR* strDest, uint32_t cchDest) noexcept {
  if (strAlternatePath == nullptr || strFilename == nullptr || strDest == nullptr ||
      cchDest == 0) {
    return E_INVALIDARG;
  }
  PathParts parts;
  SplitPath(strAlternatePath, &parts);
  // Built aside, so that a refused path leaves the caller's buffer as it was.
  OLECHAR strTarget[kMaxPathChars + 1];
  if (!MakePath(strTarget, kMaxPathChars + 1, parts.drive, parts.dir, WholeText(strFilename),
                PathPart())) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  const uint32_t cchTarget = static_cast<uint32_t>(OleStrLen(strTarget));
  if (cchTarget >= cchDest) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
#if !defined(_WIN32)
  const uint32_t cchFolder = parts.drive.length + parts.dir.length;
  for (uint32_t i = 0; i < cchFolder; ++i) {
    if (strTarget[i] == OLESTR('\\')) strTarget[i] = plat::kPathSeparator;
  }
#endif
  for (uint32_t i = 0; i <= cchTarget; ++i) strDest[i] = strTarget[i];
  return S_OK;
}

}  // namespace qv
