// The local-file seam: what portable code asks of the platform's file system.
//
// Paths are zero-terminated UTF-16 texts. On Windows they go to the wide file API as they are; on
// POSIX they are converted to UTF-8, and both separators, backslash and slash, name folders.
// Every function that fails sets the thread's last-error number (LastError) to a Windows error
// number (on POSIX, errno mapped onto the Windows number of the same meaning), so that messages
// read the same on every build.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// An open file. kInvalidFile until an open succeeds.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens an existing file for reading. Others may read and write it meanwhile, but nobody can hold
// it open for writing while it is open here. kInvalidFile on failure.
FileHandle OpenForReading(const OLECHAR* path);

// Creates the file, or cuts an existing one to length 0, for reading and writing, shared with
// nobody while it is open. A read-only file is refused (ERROR_ACCESS_DENIED), also for a
// privileged user; so is a file that someone else holds open. kInvalidFile on failure, and an
// existing file is then left as it was.
FileHandle OpenForWriting(const OLECHAR* path);

// Creates a new file exclusively (it must not exist), for writing, shared with nobody.
// ERROR_FILE_EXISTS when it exists.
FileHandle CreateNewForWriting(const OLECHAR* path);

// One synchronous transfer at the file's current position. *done receives the bytes
// transferred (0 on failure). False when the platform call failed.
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

// File attributes in Windows' bit layout. On POSIX only the read-only bit and the directory bit
// are meaningful: read-only means the owner may not write the file.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
uint32_t GetAttributes(const OLECHAR* path);
bool SetAttributes(const OLECHAR* path, uint32_t attributes);

// Copies a file to a new file; fails with ERROR_FILE_EXISTS when the target exists (nothing is
// overwritten). The copy keeps the source's read-only state. A failed copy leaves no target.
bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target);

// Replaces `target` with `source` in one step (both in the same folder): afterwards the target
// holds the source's bytes and the source name is gone. A read-only target is refused.
bool ReplaceFile(const OLECHAR* source, const OLECHAR* target);

bool DeleteFile(const OLECHAR* path);

// Creates one folder; fails with ERROR_ALREADY_EXISTS when it exists.
bool CreateDirectory(const OLECHAR* path);

// True when the path names an existing file or folder.
bool PathExists(const OLECHAR* path);

// The current user's roaming application-data folder, created when missing, without a trailing
// separator: Windows' CSIDL_APPDATA; on POSIX $XDG_DATA_HOME, else $HOME/.local/share. Writes at
// most `capacity` characters with the terminator; false when it cannot be found or does not fit.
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
