/*
 * Cuts a path into four pieces in one pass and builds a path from such pieces. SplitPath copies
 * nothing: its parts point into the caller's text and, laid end to end, cover it completely, so
 * MakePath can join them back unchanged.
 */
#include "userservices/qvcfilesvcs/main/path_parts.h"

#include "platform/com/files.h"
#include "userservices/qvcfilesvcs/main/bounded_text.h"

namespace qv {

PathPart WholeText(const OLECHAR* psz) noexcept {
  PathPart part;
  part.begin = psz;
  part.length = static_cast<uint32_t>(OleStrLen(psz));
  return part;
}

void SplitPath(const OLECHAR* path, PathParts* parts) noexcept {
  *parts = PathParts();
  if (path == nullptr) return;
  const OLECHAR* at = path;
  // The first test keeps an empty path from being read past its terminator.
  if (at[0] != 0 && at[1] == OLESTR(':')) {
    parts->drive = {at, 2};
    at += 2;
  }
  // The folder ends after the last separator; the extension starts at the last dot after it.
  const OLECHAR* afterSeparator = at;
  const OLECHAR* lastDot = nullptr;
  const OLECHAR* end = at;
  for (; *end != 0; ++end) {
    if (IsPathSeparator(*end)) {
      afterSeparator = end + 1;
    } else if (*end == OLESTR('.')) {
      lastDot = end;
    }
  }
  parts->dir = {at, static_cast<uint32_t>(afterSeparator - at)};
  // A dot inside a folder name does not count: "a.b\c" has the name "c" and no extension. With
  // "report.ver2.xls" the extension is ".xls", and ".profile" is all extension with an empty name.
  if (lastDot != nullptr && lastDot >= afterSeparator) {
    parts->fname = {afterSeparator, static_cast<uint32_t>(lastDot - afterSeparator)};
    parts->ext = {lastDot, static_cast<uint32_t>(end - lastDot)};
  } else {
    parts->fname = {afterSeparator, static_cast<uint32_t>(end - afterSeparator)};
    parts->ext = {end, 0};
  }
}

bool MakePath(OLECHAR* dest, uint32_t capacity, const PathPart& drive, const PathPart& dir,
              const PathPart& fname, const PathPart& ext) noexcept {
  if (dest == nullptr) return false;
  BoundedText path(dest, capacity);
  if (drive.begin != nullptr && drive.length > 0) {
    // Only the first character is used, so "C" and "C:" both give "C:".
    path.AppendChar(drive.begin[0]);
    path.AppendChar(OLESTR(':'));
  }
  if (dir.begin != nullptr && dir.length > 0) {
    path.Append(dir.begin, dir.length);
    if (!IsPathSeparator(dir.begin[dir.length - 1])) path.AppendChar(plat::kPathSeparator);
  }
  if (fname.begin != nullptr) path.Append(fname.begin, fname.length);
  if (ext.begin != nullptr && ext.length > 0) {
    if (ext.begin[0] != OLESTR('.')) path.AppendChar(OLESTR('.'));
    path.Append(ext.begin, ext.length);
  }
  // The appends above go unchecked because BoundedText remembers an overflow; this one test covers
  // them all.
  if (!path.Overflowed()) return true;
  if (capacity > 0) dest[0] = 0;
  return false;
}

}  // namespace qv
