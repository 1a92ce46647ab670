// The local-file seam over the Windows file API.
//
// The system's own sharing modes, read-only attribute and error numbers already mean what the
// seam promises; this file adds only what the system leaves out: a copy that fails leaves no
// partial target, and a read-only target is never replaced.
#include "platform/com/files.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace qv::plat {
namespace {

// kInvalidFile is the system's invalid-handle value, (HANDLE)-1, so handles pass through as
// they are.
HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

FileHandle Open(const OLECHAR* path, DWORD access, DWORD sharing, DWORD disposition) {
  if (path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  return FromHandle(::CreateFileW(path, access, sharing, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

bool IsReadOnlyFile(const OLECHAR* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsSeparator(WCHAR c) { return c == L'\\' || c == L'/'; }

bool IsReparsePoint(const WCHAR* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// True when no folder of the path after its first cchFollow characters is a reparse point (and,
// with last, neither is the file itself); otherwise the last error is ERROR_STOPPED_ON_SYMLINK.
// The folders are looked at by their attributes, which GetFileAttributesW reads from the link
// itself.
bool NoLinkBeyond(const OLECHAR* path, uint32_t cchFollow, bool last) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t cch = OleStrLen(path);
  if (cchFollow >= cch) return true;
  if (cch >= 32768) return Fail(ERROR_FILENAME_EXCED_RANGE);
  WCHAR prefix[32768];
  for (size_t i = cchFollow + 1; i < cch; ++i) {
    if (!IsSeparator(path[i]) || IsSeparator(path[i - 1])) continue;
    std::memcpy(prefix, path, i * sizeof(WCHAR));
    prefix[i] = 0;
    if (IsReparsePoint(prefix)) return Fail(kErrorStoppedOnLink);
  }
  if (last && IsReparsePoint(path)) return Fail(kErrorStoppedOnLink);
  return true;
}

// An open file that is a reparse point (opened as itself, FILE_FLAG_OPEN_REPARSE_POINT) is
// closed and refused.
FileHandle RefuseReparsePoint(FileHandle file) {
  if (file == kInvalidFile) return file;
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(AsHandle(file), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(AsHandle(file));
    ::SetLastError(kErrorStoppedOnLink);
    return kInvalidFile;
  }
  return file;
}

FileHandle OpenNoFollow(const OLECHAR* path, uint32_t cchFollow, DWORD access, DWORD sharing,
                        DWORD disposition) {
  if (!NoLinkBeyond(path, cchFollow, false)) return kInvalidFile;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN |
                      (cchFollow == kFollowAll ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  FileHandle file = FromHandle(
      ::CreateFileW(path, access, sharing, nullptr, disposition, flags, nullptr));
  return cchFollow == kFollowAll ? file : RefuseReparsePoint(file);
}

// A name for a file beside another: "~qv", eight hexadecimal digits, ".tmp", as the component
// names its temporary files.
bool MakeSiblingName(const OLECHAR* path, uint32_t value, WCHAR* dest, size_t capacity) {
  const size_t cch = OleStrLen(path);
  size_t folder = cch;
  while (folder > 0 && !IsSeparator(path[folder - 1])) --folder;
  if (folder + 16 > capacity) return false;
  std::memcpy(dest, path, folder * sizeof(WCHAR));
  static const WCHAR kHex[] = L"0123456789abcdef";
  WCHAR* at = dest + folder;
  *at++ = L'~';
  *at++ = L'q';
  *at++ = L'v';
  for (int shift = 28; shift >= 0; shift -= 4) *at++ = kHex[(value >> shift) & 0xF];
  const WCHAR kSuffix[] = L".tmp";
  for (WCHAR c : kSuffix) *at++ = c;
  return true;
}

// Makes a new name beside path, "~qv", eight hexadecimal digits, ".tmp", that nothing uses yet,
// and lets `make` create it; false with the last error when none can be made.
template <typename Make>
bool MakeSibling(const OLECHAR* path, WCHAR (&name)[MAX_PATH + 16], Make make) {
  const DWORD seed = ::GetTickCount() ^ (::GetCurrentProcessId() << 16) ^
                     static_cast<DWORD>(reinterpret_cast<uintptr_t>(&name) >> 4);
  for (DWORD attempt = 0;; ++attempt) {
    if (!MakeSiblingName(path, seed + attempt * 0x9E3779B9u, name, MAX_PATH + 16)) {
      return Fail(ERROR_FILENAME_EXCED_RANGE);
    }
    if (make(name)) return true;
    const DWORD error = ::GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 63) {
      return Fail(error);
    }
  }
}

// Gives a file with more than one name a file of its own under `path`: a copy is made beside
// it, the name is moved aside and the copy takes its place, so that the other names keep their
// contents. The read-only attribute belongs to the file, not to a name: to remove the name moved
// aside it is cleared and then set back through a handle that keeps the file reachable.
bool GiveOwnFile(const OLECHAR* path) {
  WCHAR copy[MAX_PATH + 16];
  WCHAR aside[MAX_PATH + 16];
  if (!MakeSibling(path, copy, [&](const WCHAR* name) {
        return ::CopyFileExW(path, name, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS) !=
               FALSE;
      })) {
    return false;
  }
  const DWORD copied = ::GetFileAttributesW(copy);
  if (copied != INVALID_FILE_ATTRIBUTES && (copied & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(copy, copied & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (!MakeSibling(path, aside, [&](const WCHAR* name) {
        return ::MoveFileExW(path, name, MOVEFILE_WRITE_THROUGH) != FALSE;
      })) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(copy);
    return Fail(error);
  }
  if (!::MoveFileExW(copy, path, MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::MoveFileExW(aside, path, MOVEFILE_WRITE_THROUGH);
    ::DeleteFileW(copy);
    return Fail(error);
  }
  const DWORD attributes = ::GetFileAttributesW(aside);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    ::DeleteFileW(aside);
    return true;
  }
  HANDLE shared = ::CreateFileW(aside, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ::SetFileAttributesW(aside, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  ::DeleteFileW(aside);
  if (shared != INVALID_HANDLE_VALUE) {
    FILE_BASIC_INFO info = {};
    if (::GetFileInformationByHandleEx(shared, FileBasicInfo, &info, sizeof info)) {
      info.FileAttributes = attributes;
      ::SetFileInformationByHandle(shared, FileBasicInfo, &info, sizeof info);
    }
    ::CloseHandle(shared);
  }
  return true;
}

DWORD LinkCount(const OLECHAR* path) {
  HANDLE file = ::CreateFileW(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD links = ::GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 1;
  ::CloseHandle(file);
  return links;
}

}  // namespace

FileHandle OpenForReading(const OLECHAR* path, uint32_t cchFollow) {
  if (cchFollow != kFollowAll) {
    return OpenNoFollow(path, cchFollow, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        OPEN_EXISTING);
  }
  return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

FileHandle OpenForWriting(const OLECHAR* path, uint32_t cchFollow) {
  // Windows refuses to create over a read-only file; Wine run by a privileged user would not,
  // since it keeps the attribute in permission bits that such a user ignores.
  if (path != nullptr && IsReadOnlyFile(path)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return kInvalidFile;
  }
  if (cchFollow != kFollowAll) {
    if (!NoLinkBeyond(path, cchFollow, true)) return kInvalidFile;
    return OpenNoFollow(path, cchFollow, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  }
  return Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
}

FileHandle CreateNewForWriting(const OLECHAR* path, uint32_t cchFollow) {
  if (cchFollow != kFollowAll) {
    return OpenNoFollow(path, cchFollow, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  }
  return Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
}

bool Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  // The invalid-handle value is also the pseudo-handle of the current process.
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  DWORD transferred = 0;
  if (!::ReadFile(AsHandle(file), buffer, count, &transferred, nullptr)) return false;
  if (done != nullptr) *done = transferred;
  return true;
}

bool Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  DWORD transferred = 0;
  if (!::WriteFile(AsHandle(file), buffer, count, &transferred, nullptr)) return false;
  if (transferred != count) return Fail(ERROR_DISK_FULL);
  if (done != nullptr) *done = transferred;
  return true;
}

bool Flush(FileHandle file) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  return ::FlushFileBuffers(AsHandle(file)) != FALSE;
}

void Close(FileHandle file) {
  if (file != kInvalidFile) ::CloseHandle(AsHandle(file));
}

bool GetFileSize(FileHandle file, uint64_t* size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  LARGE_INTEGER value;
  if (!::GetFileSizeEx(AsHandle(file), &value)) return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool SetFileSize(FileHandle file, uint64_t size) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  if (size > static_cast<uint64_t>(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  LARGE_INTEGER position = {};
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(AsHandle(file), position, &position, FILE_CURRENT) ||
      !::SetFilePointerEx(AsHandle(file), end, nullptr, FILE_BEGIN)) {
    return false;
  }
  const BOOL ok = ::SetEndOfFile(AsHandle(file));
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(AsHandle(file), position, nullptr, FILE_BEGIN);
  if (!ok) return Fail(error);
  return true;
}

uint32_t GetAttributes(const OLECHAR* path, uint32_t cchFollow) {
  if (path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidAttributes;
  }
  if (!NoLinkBeyond(path, cchFollow, false)) return kInvalidAttributes;
  return ::GetFileAttributesW(path);
}

bool SetAttributes(const OLECHAR* path, uint32_t attributes, uint32_t cchFollow) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (cchFollow != kFollowAll) {
    if (!NoLinkBeyond(path, cchFollow, true)) return false;
    const DWORD current = ::GetFileAttributesW(path);
    if (current != INVALID_FILE_ATTRIBUTES && current != attributes &&
        (current & FILE_ATTRIBUTE_DIRECTORY) == 0 && LinkCount(path) > 1 && !GiveOwnFile(path)) {
      return false;
    }
  }
  return ::SetFileAttributesW(path, attributes) != FALSE;
}

namespace {

// Puts a fresh copy on the storage device before the caller gives it its final name: a copy
// renamed while its blocks are still in memory can be found empty under that name after a power
// cut. A copy that kept its source's read-only attribute is opened for writing without it.
bool FlushCopy(const OLECHAR* target) {
  const DWORD attributes = ::GetFileAttributesW(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly && !::SetFileAttributesW(target, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    return false;
  }
  HANDLE file = ::CreateFileW(target, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  bool flushed = file != INVALID_HANDLE_VALUE && ::FlushFileBuffers(file) != FALSE;
  const DWORD error = ::GetLastError();
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  if (readOnly) ::SetFileAttributesW(target, attributes);
  ::SetLastError(error);
  return flushed;
}

}  // namespace

bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!NoLinkBeyond(target, cchFollow, false)) return false;
  // The system leaves a partial target behind when a copy fails after creating it. Only a target
  // that did not exist before may be removed then; one that exists is never touched.
  if (::GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_FILE_EXISTS);
  DWORD error = ERROR_SUCCESS;
  if (::CopyFileExW(source, target, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    if (FlushCopy(target)) return true;
    error = ::GetLastError();
  } else {
    error = ::GetLastError();
  }
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      ::SetFileAttributesW(target, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      ::DeleteFileW(target);
    }
  }
  return Fail(error);
}

bool ReplaceFile(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!NoLinkBeyond(target, cchFollow, false)) return false;
  // A link at the target is replaced as a name; only a real read-only file refuses.
  const DWORD attributes = ::GetFileAttributesW(target);
  const bool isLink =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // The system refuses a read-only target itself, except under Wine run by a privileged user.
  if (!(isLink && cchFollow != kFollowAll) && IsReadOnlyFile(target)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  return ::MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
         FALSE;
}

bool RenameNoReplace(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!NoLinkBeyond(target, cchFollow, false)) return false;
  return ::MoveFileExW(source, target, MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool DeleteFile(const OLECHAR* path, uint32_t cchFollow) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!NoLinkBeyond(path, cchFollow, false)) return false;
  if (!IsReparsePoint(path) && IsReadOnlyFile(path)) return Fail(ERROR_ACCESS_DENIED);
  return ::DeleteFileW(path) != FALSE;
}

bool CreateDirectory(const OLECHAR* path, uint32_t cchFollow) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!NoLinkBeyond(path, cchFollow, false)) return false;
  return ::CreateDirectoryW(path, nullptr) != FALSE;
}

bool PathExists(const OLECHAR* path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// FILETIME counts 100-nanosecond steps from 1601-01-01; these many of them lie before 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

int64_t UnixSeconds(const FILETIME& time) {
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                           time.dwLowDateTime);
  return (ticks - kUnixEpochTicks) / 10000000;
}

}  // namespace

bool ListFolder(const OLECHAR* folder, uint32_t cchFollow, FolderVisitor visit, void* context) {
  if (folder == nullptr || visit == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t cch = OleStrLen(folder);
  if (cch + 3 > MAX_PATH + 16) return Fail(ERROR_FILENAME_EXCED_RANGE);
  // The folder itself, where links are not followed, must not be one either.
  WCHAR pattern[MAX_PATH + 16];
  std::memcpy(pattern, folder, cch * sizeof(WCHAR));
  size_t end = cch;
  if (end > 0 && IsSeparator(pattern[end - 1])) --end;
  pattern[end] = 0;
  if (!NoLinkBeyond(pattern, cchFollow, true)) return false;
  pattern[end++] = L'\\';
  pattern[end++] = L'*';
  pattern[end] = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern, FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) {
      continue;
    }
    const int64_t made = UnixSeconds(data.ftCreationTime);
    const int64_t written = UnixSeconds(data.ftLastWriteTime);
    visit(context, FolderEntry{data.cFileName, data.dwFileAttributes,
                               made > written ? made : written});
  } while (::FindNextFileW(find, &data));
  const DWORD error = ::GetLastError();
  ::FindClose(find);
  return error == ERROR_NO_MORE_FILES ? true : Fail(error);
}

namespace {

// An opened folder in the path form: its path without a trailing separator, and how much of a
// path beneath it may be reached through links where links are not followed (what OpenFolder
// was given, at most the folder and its separator).
struct OpenedFolder {
  std::wstring path;
  uint32_t cchFollow;
};

OpenedFolder* AsFolder(FolderHandle folder) { return reinterpret_cast<OpenedFolder*>(folder); }

// The whole path of `name` beneath `folder`, into *path; false with the last error for a name
// that would leave the folder (absolute, a drive, or ".." where links are not followed).
bool PathBeneath(FolderHandle folder, const OLECHAR* name, bool followLinks, std::wstring* path) {
  if (folder == kInvalidFolder) return Fail(ERROR_INVALID_HANDLE);
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t cch = OleStrLen(name);
  if (cch == 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (IsSeparator(name[0]) || std::wcschr(name, L':') != nullptr) return Fail(ERROR_INVALID_NAME);
  if (!followLinks) {
    for (size_t start = 0; start < cch;) {
      size_t end = start;
      while (end < cch && !IsSeparator(name[end])) ++end;
      if (end - start == 2 && name[start] == L'.' && name[start + 1] == L'.') {
        return Fail(ERROR_INVALID_NAME);
      }
      start = end + 1;
    }
  }
  const OpenedFolder* opened = AsFolder(folder);
  *path = opened->path;
  path->push_back(L'\\');
  path->append(name, cch);
  return true;
}

uint32_t FollowBeneath(FolderHandle folder, bool followLinks) {
  return followLinks ? kFollowAll : AsFolder(folder)->cchFollow;
}

}  // namespace

FolderHandle OpenFolder(const OLECHAR* path, uint32_t cchFollow) {
  if (path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidFolder;
  }
  size_t cch = OleStrLen(path);
  while (cch > 3 && IsSeparator(path[cch - 1])) --cch;
  std::wstring folder(path, cch);
  if (!NoLinkBeyond(folder.c_str(), cchFollow, true)) return kInvalidFolder;
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return kInvalidFolder;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::SetLastError(ERROR_DIRECTORY);
    return kInvalidFolder;
  }
  const uint32_t beneath = static_cast<uint32_t>(cch + 1);
  auto* opened = new (std::nothrow) OpenedFolder{std::move(folder),
                                                 cchFollow < beneath ? cchFollow : beneath};
  if (opened == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return kInvalidFolder;
  }
  return reinterpret_cast<FolderHandle>(opened);
}

void CloseFolder(FolderHandle folder) {
  if (folder != kInvalidFolder) delete AsFolder(folder);
}

FileHandle OpenForReadingIn(FolderHandle folder, const OLECHAR* name, bool followLinks) {
  std::wstring path;
  if (!PathBeneath(folder, name, followLinks, &path)) return kInvalidFile;
  return OpenForReading(path.c_str(), FollowBeneath(folder, followLinks));
}

uint32_t GetAttributesIn(FolderHandle folder, const OLECHAR* name, bool followLinks) {
  std::wstring path;
  if (!PathBeneath(folder, name, followLinks, &path)) return kInvalidAttributes;
  return GetAttributes(path.c_str(), FollowBeneath(folder, followLinks));
}

bool GetRoamingDataFolder(OLECHAR* dest, uint32_t capacity) {
  if (dest == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  WCHAR folder[MAX_PATH];
  const HRESULT hr = ::SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                                        SHGFP_TYPE_CURRENT, folder);
  if (hr != S_OK) {
    return Fail(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : ERROR_PATH_NOT_FOUND);
  }
  size_t length = OleStrLen(folder);
  while (length > 3 && folder[length - 1] == L'\\') folder[--length] = 0;
  if (length >= capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(dest, folder, (length + 1) * sizeof(OLECHAR));
  return true;
}

const OLECHAR kPathSeparator = L'\\';

void UsePlatformSeparators(OLECHAR*, size_t) noexcept {}

namespace {

OLECHAR Upper(OLECHAR c) noexcept {
  return c >= L'a' && c <= L'z' ? static_cast<OLECHAR>(c - 32) : c;
}

bool SameLetters(const OLECHAR* pch, size_t cch, const char* word) noexcept {
  size_t i = 0;
  for (; i < cch && word[i] != 0; ++i) {
    if (Upper(pch[i]) != static_cast<OLECHAR>(word[i])) return false;
  }
  return i == cch && word[i] == 0;
}

}  // namespace

bool IsReservedFileName(const OLECHAR* name, size_t cch) noexcept {
  if (name == nullptr) return false;
  for (size_t i = 0; i < cch; ++i) {
    if (name[i] == L':') return true;
  }
  // Windows opens a device for these names in any folder, with any extension.
  size_t stem = 0;
  while (stem < cch && name[stem] != L'.') ++stem;
  while (stem > 0 && name[stem - 1] == L' ') --stem;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (SameLetters(name, stem, device)) return true;
  }
  if (stem != 4) return false;
  const bool port = SameLetters(name, 3, "COM") || SameLetters(name, 3, "LPT");
  const OLECHAR digit = name[3];
  return port && ((digit >= L'1' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 ||
                  digit == 0x00B3);
}

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace qv::plat
