// The local-file seam: what portable code asks of the platform's file system.
//
// Paths are zero-terminated UTF-16 texts. On Windows they go to the wide file API as they are; on
// POSIX they are converted to UTF-8 (an unpaired surrogate fails with
// ERROR_NO_UNICODE_TRANSLATION), and both separators, backslash and slash, name folders.
// Every function that fails sets the thread's last-error number (LastError) to a Windows error
// number (on POSIX, errno mapped onto the Windows number of the same meaning), so that messages
// read the same on every build.
//
// NOTE: on Windows, <windows.h> (which com.h includes there) defines CreateDirectory, DeleteFile
// and ReplaceFile as macros for their wide forms. The names below expand the same way in every
// file of that build, so callers write plat::CreateDirectory as usual; the Windows implementation
// calls the system's functions by their explicit W names.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// An open file. kInvalidFile until an open succeeds.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens an existing file for reading. Others may read and write it meanwhile, but nobody can hold
// it open for writing while it is open here (ERROR_SHARING_VIOLATION). A folder is refused with
// ERROR_ACCESS_DENIED. kInvalidFile on failure.
FileHandle OpenForReading(const OLECHAR* path);

// Creates the file, or cuts an existing one to length 0, for reading and writing, shared with
// nobody while it is open. A read-only file is refused (ERROR_ACCESS_DENIED), also for a
// privileged user; so is a file that someone else holds open (ERROR_SHARING_VIOLATION).
// kInvalidFile on failure, and an existing file is then left as it was.
FileHandle OpenForWriting(const OLECHAR* path);

// Creates a new file exclusively (it must not exist), for writing, shared with nobody.
// ERROR_FILE_EXISTS when it exists.
FileHandle CreateNewForWriting(const OLECHAR* path);

// One synchronous transfer at the file's current position, as one call of the platform's
// ReadFile or WriteFile on a local file: Read fills the whole count unless the file ends first, so
// a short count means the end of the file; Write transfers the whole count or fails. *done
// receives the bytes transferred (0 on failure). False when the transfer failed (kInvalidFile
// gives ERROR_INVALID_HANDLE).
bool Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done);
bool Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done);

// Writes the file's data through to the storage device. False on failure.
bool Flush(FileHandle file);

// Closes an open file; kInvalidFile is ignored.
void Close(FileHandle file);

struct FileHandleTraits {
  using Value = FileHandle;
  static Value Invalid() noexcept { return kInvalidFile; }
  static void Close(Value v) noexcept { qv::plat::Close(v); }
};

// The file's size in bytes; false when it cannot be read.
bool GetFileSize(FileHandle file, uint64_t* size);

// Sets the length of a file open for writing. Growing it leaves a hole that reads as zero bytes
// (and takes no space where the file system supports that). The position is not changed.
bool SetFileSize(FileHandle file, uint64_t size);

// File attributes in Windows' bit layout. On POSIX only the read-only bit and the directory bit
// are meaningful (a file with neither reads as kAttributeNormal): read-only means the owner may
// not write the file.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
uint32_t GetAttributes(const OLECHAR* path);
// On POSIX: the read-only bit set takes every write bit away, cleared gives the owner the write
// bit back; the other permission bits stay as they were.
bool SetAttributes(const OLECHAR* path, uint32_t attributes);

// Copies a file to a new file; fails with ERROR_FILE_EXISTS when the target exists (nothing is
// overwritten). The copy keeps the source's read-only state. A failed copy leaves no target.
bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target);

// Replaces `target` with `source` in one step (both in the same folder): afterwards the target
// holds the source's bytes and the source name is gone. A read-only target is refused, and so is
// a target that someone holds open (both ERROR_ACCESS_DENIED, as Windows reports them); the
// target is then left as it was.
bool ReplaceFile(const OLECHAR* source, const OLECHAR* target);

// Deletes a file. As on Windows, a read-only file is refused with ERROR_ACCESS_DENIED, and a
// file that someone holds open with ERROR_SHARING_VIOLATION.
bool DeleteFile(const OLECHAR* path);

// Creates one folder; fails with ERROR_ALREADY_EXISTS when it exists, and with
// ERROR_PATH_NOT_FOUND when its parent does not.
bool CreateDirectory(const OLECHAR* path);

// True when the path names an existing file or folder.
bool PathExists(const OLECHAR* path);

// The current user's roaming application-data folder, created when missing, without a trailing
// separator: Windows' CSIDL_APPDATA; on POSIX $XDG_DATA_HOME, else $HOME/.local/share. Writes at
// most `capacity` characters with the terminator; false when it cannot be found or does not fit
// (ERROR_INSUFFICIENT_BUFFER; nothing is written then).
bool GetRoamingDataFolder(OLECHAR* dest, uint32_t capacity);

// The separator of paths that the platform opens: backslash on Windows, slash on POSIX.
constexpr OLECHAR kPathSeparator =
#if defined(_WIN32)
    L'\\';
#else
    u'/';
#endif

// The calling thread's last-error number (a Windows error number) and setting it.
uint32_t LastError();
void SetLastError(uint32_t error);

}  // namespace qv::plat
