#include "userservices/qvcfilesvcs/main/checkout_path.h"

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/bounded_text.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "wire/checkout_tree.h"

namespace qv {

namespace {

// The longest name one folder entry may have on the file systems the component meets.
constexpr size_t kMaxComponentChars = 255;

// Appends the workspace folder of an identifier of cch characters.
void AppendWorkspaceFolder(BoundedText& path, const OLECHAR* id, uint32_t cch) noexcept {
  wire::EscapeWorkspaceFolder(
      id, cch, [&](OLECHAR c) { path.AppendChar(c); },
      [&](const char* ascii) {
        for (; *ascii != 0; ++ascii) path.AppendChar(static_cast<OLECHAR>(*ascii));
      });
}

// Why the roaming data folder could not be had. A folder too long for the buffer makes a path
// over the limit, and is reported as such.
HRESULT DataFolderFailure() noexcept {
  DWORD error = plat::LastError();
  // HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, which would report this failure as a
  // success.
  if (error == ERROR_SUCCESS) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  if (error == ERROR_INSUFFICIENT_BUFFER) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  return HRESULT_FROM_WIN32(error);
}

bool CreateWithPlatform(const OLECHAR* folder, void*) noexcept {
  return plat::CreateDirectory(folder, LocalCopyFollowChars(folder));
}

// True when the text at pch begins with the cch characters of prefix, either separator matching
// either.
bool BeginsWith(const OLECHAR* pch, const OLECHAR* prefix, size_t cch) noexcept {
  // Reads cch characters of both texts without looking for a terminator, so callers compare
  // lengths first.
  for (size_t i = 0; i < cch; ++i) {
    if (pch[i] == prefix[i]) continue;
    if (!IsPathSeparator(pch[i]) || !IsPathSeparator(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool IsSafeFileName(const OLECHAR* name, size_t cch) noexcept {
  if (name == nullptr || cch == 0 || cch > kMaxComponentChars) return false;
  for (size_t i = 0; i < cch; ++i) {
    if (name[i] == 0 || IsPathSeparator(name[i])) return false;
  }
  if (cch >= 2 && name[1] == OLESTR(':')) return false;
  if (wire::IsDotsAndBlanks(name, cch)) return false;
  return !plat::IsReservedFileName(name, cch);
}

uint32_t CheckoutTreeFollowChars(const OLECHAR* path) noexcept {
  if (path == nullptr) return plat::kFollowAll;
  OLECHAR strAppDataDir[kMaxPathChars + 1];
  if (!plat::GetRoamingDataFolder(strAppDataDir, kMaxPathChars + 1)) return plat::kFollowAll;
  size_t cchData = OleStrLen(strAppDataDir);
  while (cchData > 0 && IsPathSeparator(strAppDataDir[cchData - 1])) --cchData;
  const size_t cchPath = OleStrLen(path);
  if (cchPath <= cchData || !BeginsWith(path, strAppDataDir, cchData)) return plat::kFollowAll;
  size_t at = cchData;
  if (!IsPathSeparator(path[at])) return plat::kFollowAll;
  while (at < cchPath && IsPathSeparator(path[at])) ++at;
  const size_t cchTree = OleStrLen(wire::kCheckoutTreeFolder);
  if (cchPath - at < cchTree || !BeginsWith(path + at, wire::kCheckoutTreeFolder, cchTree)) {
    return plat::kFollowAll;
  }
  at += cchTree;
  if (at < cchPath && !IsPathSeparator(path[at])) return plat::kFollowAll;
  return static_cast<uint32_t>(cchData);
}

uint32_t LocalCopyFollowChars(const OLECHAR* path) noexcept {
  if (path == nullptr) return plat::kFollowAll;
  const uint32_t cchTree = CheckoutTreeFollowChars(path);
  if (cchTree != plat::kFollowAll) return cchTree;
  // Up to the last separator: a drive without one ("D:report.dat") is no folder on every
  // platform.
  uint32_t cchFolder = 0;
  // The separator itself is counted: D:\exports\report.dat gives 11, and a bare report.dat gives
  // 0.
  for (uint32_t i = 0; path[i] != 0; ++i) {
    if (IsPathSeparator(path[i])) cchFolder = i + 1;
  }
  return cchFolder;
}

bool IsLinkedPlace(const OLECHAR* path) noexcept {
  const uint32_t attributes = plat::GetAttributes(path, LocalCopyFollowChars(path));
  // The last part is not followed inside the tree or after a separator, so a link there shows its
  // own reparse attribute. A link further up makes the call fail instead, and only the error tells
  // that from a missing file.
  if (attributes != plat::kInvalidAttributes) {
    return (attributes & plat::kAttributeReparsePoint) != 0;
  }
  return plat::LastError() == plat::kErrorStoppedOnLink;
}

HRESULT BuildCheckoutPath(OLECHAR* strDest, uint32_t cchDest, IHostWorkspace* workspace,
                          LONG OID, const OLECHAR* strFile) noexcept {
  if (strDest == nullptr || cchDest == 0 || workspace == nullptr) return E_INVALIDARG;
  if (strFile != nullptr && !IsSafeFileName(strFile, OleStrLen(strFile))) {
    return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  }

  OLECHAR strAppDataDir[kMaxPathChars + 1];
  if (!plat::GetRoamingDataFolder(strAppDataDir, kMaxPathChars + 1)) {
    return DataFolderFailure();
  }
  Bstr bstrWorkspace;
  HRESULT hr = workspace->GetIdentifier(bstrWorkspace.Receive());
  if (FAILED(hr)) return hr;

  OLECHAR strCheckoutPath[kMaxPathChars + 1];
  BoundedText path(strCheckoutPath, kMaxPathChars + 1);
  path.Append(strAppDataDir);
  if (path.Length() > 0 && !IsPathSeparator(path.Last())) path.AppendChar(plat::kPathSeparator);
  path.Append(wire::kCheckoutTreeFolder);
  path.AppendChar(plat::kPathSeparator);
  AppendWorkspaceFolder(path, bstrWorkspace.Text(), bstrWorkspace.Length());
  path.AppendChar(plat::kPathSeparator);
  OLECHAR strOID[kDecimalChars];
  path.Append(strOID, FormatSignedDecimal(OID, strOID));
  path.AppendChar(plat::kPathSeparator);
  if (strFile != nullptr) path.Append(strFile);

  if (path.Overflowed() || path.Length() >= cchDest) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  for (uint32_t i = 0; i <= path.Length(); ++i) strDest[i] = strCheckoutPath[i];
  return S_OK;
}

void CreateDirectoryPath(const OLECHAR* path) noexcept {
  detail::CreateDirectoryPathWith(path, CreateWithPlatform, nullptr);
}

namespace detail {

void CreateDirectoryPathWith(const OLECHAR* path, CreateFolderFunction create,
                             void* context) noexcept {
  PathParts parts;
  SplitPath(path, &parts);
  // Within this limit both appends below fit strCurrPath; past it a refused append could leave the
  // drive alone as the folder asked for.
  if (parts.drive.length + parts.dir.length > kMaxPathChars) return;

  OLECHAR strCurrPath[kMaxPathChars + 1];
  const PathPart& dir = parts.dir;
  for (uint32_t end = 1; end < dir.length; ++end) {
    if (!IsPathSeparator(dir.begin[end])) continue;
    // The folder that ends before this separator; every shorter one was asked for already.
    BoundedText folder(strCurrPath, kMaxPathChars + 1);
    folder.Append(parts.drive.begin, parts.drive.length);
    folder.Append(dir.begin, end);
    create(folder.Text(), context);
  }
}

}  // namespace detail

}  // namespace qv
