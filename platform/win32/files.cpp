// The local-file seam over the Windows file API.
//
// The system's own sharing modes, read-only attribute and error numbers already mean what the
// seam promises; this file adds only what the system leaves out: a copy that fails leaves no
// partial target, and a read-only target is never replaced.
#include "platform/com/files.h"

#include <shlobj.h>

#include <cstring>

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

}  // namespace

FileHandle OpenForReading(const OLECHAR* path) {
  return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
}

FileHandle OpenForWriting(const OLECHAR* path) {
  // Windows refuses to create over a read-only file; Wine run by a privileged user would not,
  // since it keeps the attribute in permission bits that such a user ignores.
  if (path != nullptr && IsReadOnlyFile(path)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return kInvalidFile;
  }
  return Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
}

FileHandle CreateNewForWriting(const OLECHAR* path) {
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

uint32_t GetAttributes(const OLECHAR* path) {
  if (path == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidAttributes;
  }
  return ::GetFileAttributesW(path);
}

bool SetAttributes(const OLECHAR* path, uint32_t attributes) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return ::SetFileAttributesW(path, attributes) != FALSE;
}

bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target) {
  if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The system leaves a partial target behind when a copy fails after creating it. Only a target
  // that did not exist before may be removed then; one that exists is never touched.
  if (::GetFileAttributesW(target) != INVALID_FILE_ATTRIBUTES) return Fail(ERROR_FILE_EXISTS);
  if (::CopyFileExW(source, target, nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
    const DWORD attributes = ::GetFileAttributesW(target);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      ::SetFileAttributesW(target, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
      ::DeleteFileW(target);
    }
  }
  return Fail(error);
}

bool ReplaceFile(const OLECHAR* source, const OLECHAR* target) {
  if (source == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The system refuses a read-only target itself, except under Wine run by a privileged user.
  if (IsReadOnlyFile(target)) return Fail(ERROR_ACCESS_DENIED);
  return ::MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
         FALSE;
}

bool DeleteFile(const OLECHAR* path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (IsReadOnlyFile(path)) return Fail(ERROR_ACCESS_DENIED);
  return ::DeleteFileW(path) != FALSE;
}

bool CreateDirectory(const OLECHAR* path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return ::CreateDirectoryW(path, nullptr) != FALSE;
}

bool PathExists(const OLECHAR* path) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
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

uint32_t LastError() { return ::GetLastError(); }

void SetLastError(uint32_t error) { ::SetLastError(error); }

}  // namespace qv::plat
