#include "userservices/qvcfilesvcs/main/alternate_path.h"

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"

namespace qv {

namespace {

// The user's own folders may be reached through links: the folder the path names counts.
bool NamesExistingFolder(const OLECHAR* path) noexcept {
  const uint32_t attributes = plat::GetAttributes(path);
  return attributes != plat::kInvalidAttributes && (attributes & plat::kAttributeDirectory) != 0;
}

}  // namespace

HRESULT MakeAlternateTargetPath(const OLECHAR* strAlternatePath, const OLECHAR* strFilename,
                                OLECHAR* strDest, uint32_t cchDest) noexcept {
  if (strAlternatePath == nullptr || strFilename == nullptr || strDest == nullptr ||
      cchDest == 0) {
    return E_INVALIDARG;
  }
  PathParts parts;
  SplitPath(strAlternatePath, &parts);
  // A last part that names an existing folder is that folder, with or without a separator after
  // it; otherwise what follows the last separator is taken for a file name and dropped.
  if (parts.fname.length + parts.ext.length > 0 && NamesExistingFolder(strAlternatePath)) {
    parts.dir.length += parts.fname.length + parts.ext.length;
  }
  // Built aside, so that a refused path leaves the caller's buffer as it was.
  OLECHAR strTarget[kMaxPathChars + 1];
  if (!MakePath(strTarget, kMaxPathChars + 1, parts.drive, parts.dir, WholeText(strFilename),
                PathPart())) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  const uint32_t cchTarget = static_cast<uint32_t>(OleStrLen(strTarget));
  if (cchTarget >= cchDest) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  plat::UsePlatformSeparators(strTarget, cchTarget - OleStrLen(strFilename));
  for (uint32_t i = 0; i <= cchTarget; ++i) strDest[i] = strTarget[i];
  return S_OK;
}

}  // namespace qv
