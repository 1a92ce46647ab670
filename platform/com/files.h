// The local-file seam: what portable code asks of the platform's file system.
//
// Paths are zero-terminated UTF-16 texts. On Windows they go to the wide file API as they are; on
// POSIX they are converted to UTF-8 (an unpaired surrogate fails with
// ERROR_NO_UNICODE_TRANSLATION), and both separators, backslash and slash, name folders.
// Every function that fails sets the thread's last-error number (LastError) to a Windows error
// number (on POSIX, errno mapped onto the Windows number of the same meaning), so that messages
// read the same on every build.
//
// Links. A path may say how far links are followed: the functions that take `cchFollow` follow
// symbolic links (on Windows, reparse points) only within the path's first cchFollow characters,
// a folder that the user chose and that may be reached through links. Every component after
// them, the file itself included, is walked from that opened folder without following a link;
// a link there is refused with kErrorStoppedOnLink, or, where the function says so, replaced as
// a name. kFollowAll (the default) follows links everywhere, as the plain system calls do. The
// followed part must end where a component ends (at or after a separator); a folder "." on the
// way is skipped, and ".." is refused (ERROR_INVALID_NAME), since it would leave the walk.
//
// NOTE: on Windows, <windows.h> (which com.h includes there) defines CreateDirectory, DeleteFile
// and ReplaceFile as macros for their wide forms. The names below expand the same way in every
// file of that build, so callers write plat::CreateDirectory as usual; the Windows implementation
// calls the system's functions by their explicit W names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// See "Links" above.
constexpr uint32_t kFollowAll = 0xFFFFFFFF;

// The last error of an operation refused because a component of its path, where links are not
// followed, is a symbolic link or another reparse point (Windows' ERROR_STOPPED_ON_SYMLINK).
constexpr uint32_t kErrorStoppedOnLink = 681;

// An open file. kInvalidFile until an open succeeds.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens an existing file for reading. Others may read and write it meanwhile, but nobody can hold
// it open for writing while it is open here (ERROR_SHARING_VIOLATION). A folder is refused with
// ERROR_ACCESS_DENIED. kInvalidFile on failure.
FileHandle OpenForReading(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

// Creates the file, or cuts an existing one to length 0, for reading and writing, shared with
// nobody while it is open. A read-only file is refused (ERROR_ACCESS_DENIED), also for a
// privileged user; so is a file that someone else holds open (ERROR_SHARING_VIOLATION).
// kInvalidFile on failure, and an existing file is then left as it was.
FileHandle OpenForWriting(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

// Creates a new file exclusively (it must not exist), for writing, shared with nobody.
// ERROR_FILE_EXISTS when it exists (a link of that name included, which is not followed).
FileHandle CreateNewForWriting(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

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

// File attributes in Windows' bit layout. On POSIX only the read-only bit, the directory bit and
// the reparse-point bit are meaningful (a file with none reads as kAttributeNormal): read-only
// means the owner may not write the file.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
constexpr uint32_t kAttributeReparsePoint = 0x400;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFF;
// Where links are not followed, a link at the path answers with the link's own attributes, among
// them kAttributeReparsePoint.
uint32_t GetAttributes(const OLECHAR* path, uint32_t cchFollow = kFollowAll);
// On POSIX: the read-only bit set takes every write bit away, cleared gives the owner the write
// bit back; the other permission bits stay as they were. Where links are not followed, a link at
// the path is refused (kErrorStoppedOnLink) and its target keeps its state, and a file that has
// more than one name (a hard link) first gets an inode of its own under this name, so that its
// other names keep their state and contents.
bool SetAttributes(const OLECHAR* path, uint32_t attributes, uint32_t cchFollow = kFollowAll);

// Copies a file to a new file; fails with ERROR_FILE_EXISTS when the target exists (nothing is
// overwritten). The copy keeps the source's read-only state and is on the storage device when
// the call returns, so a rename that follows never names a copy still in memory. A failed copy
// leaves no target.
// cchFollow applies to the target's path; the source is the user's file and reached as named.
bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target,
                         uint32_t cchFollow = kFollowAll);

// Replaces `target` with `source` in one step (both in the same folder): afterwards the target
// holds the source's bytes and the source name is gone. A read-only target is refused, and so is
// a target that someone holds open (both ERROR_ACCESS_DENIED, as Windows reports them); the
// target is then left as it was.
// Where links are not followed (cchFollow applies to the target's path), a link at the target is
// replaced as a name: its target is neither asked nor changed.
bool ReplaceFile(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow = kFollowAll);

// Gives the file `source` the name `target` (both in the same folder) unless that name exists:
// then ERROR_FILE_EXISTS (or ERROR_ALREADY_EXISTS), and both are left as they were. A link at
// the target counts as an existing name. cchFollow applies to the target's path.
bool RenameNoReplace(const OLECHAR* source, const OLECHAR* target,
                     uint32_t cchFollow = kFollowAll);

// Deletes a file. As on Windows, a read-only file is refused with ERROR_ACCESS_DENIED, and a
// file that someone holds open with ERROR_SHARING_VIOLATION. A link is removed as a name.
bool DeleteFile(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

// Creates one folder; fails with ERROR_ALREADY_EXISTS when it exists, and with
// ERROR_PATH_NOT_FOUND when its parent does not (a link of that name counts as existing, and is
// not followed).
bool CreateDirectory(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

// True when the path names an existing file or folder.
bool PathExists(const OLECHAR* path);

// One entry of a folder, as ListFolder reports it.
struct FolderEntry {
  // One path component, valid during the call only.
  const OLECHAR* name;
  // As GetAttributes reports them where links are not followed: a link has
  // kAttributeReparsePoint, and is reported as itself.
  uint32_t attributes;
  // The latest time the entry was made, last written or (on POSIX) had its status changed, in
  // seconds since 1970-01-01 UTC. A copy that takes another file's write time still shows when
  // it was made.
  int64_t changedSeconds;
};
using FolderVisitor = void (*)(void* context, const FolderEntry& entry);

// Calls visit once for each entry of the folder, "." and ".." left out, in no particular order;
// cchFollow applies to the folder's path, which may end with a separator. An entry whose name
// the platform cannot give as UTF-16 is left out. False with the last error when the folder
// cannot be opened or read (a link where links are not followed: kErrorStoppedOnLink).
bool ListFolder(const OLECHAR* folder, uint32_t cchFollow, FolderVisitor visit, void* context);

// An opened folder, from which names beneath it are reached without walking the folder's own
// path again: looking at many files of one folder then costs one open (or one look) each. On
// POSIX it is the folder opened as itself (openat and fstatat from it); on Windows it keeps the
// folder's path, and each call below goes through the path form above, so there the walk of the
// whole path repeats (no cheaper equivalent is used). kInvalidFolder until an open succeeds.
using FolderHandle = intptr_t;
constexpr FolderHandle kInvalidFolder = -1;

// Opens the folder at `path`, links followed only within its first cchFollow characters (the
// folder itself is not followed beyond them). kInvalidFolder with the last error on failure:
// ERROR_PATH_NOT_FOUND or ERROR_FILE_NOT_FOUND when it is missing, ERROR_DIRECTORY when a file
// stands there, kErrorStoppedOnLink for a link where links are not followed.
FolderHandle OpenFolder(const OLECHAR* path, uint32_t cchFollow = kFollowAll);

// Closes an opened folder; kInvalidFolder is ignored.
void CloseFolder(FolderHandle folder);

struct FolderHandleTraits {
  using Value = FolderHandle;
  static Value Invalid() noexcept { return kInvalidFolder; }
  static void Close(Value v) noexcept { qv::plat::CloseFolder(v); }
};

// OpenForReading and GetAttributes of `name`, a relative path beneath `folder` (both separators
// name folders, as in any path). With followLinks, links beneath the folder are followed as
// kFollowAll follows them; without, none is, as beyond cchFollow (a folder "." on the way is
// skipped, ".." is refused with ERROR_INVALID_NAME, a link gives kErrorStoppedOnLink, a link at
// the name answers GetAttributesIn with kAttributeReparsePoint). An absolute name is refused
// with ERROR_INVALID_NAME, an invalid folder with ERROR_INVALID_HANDLE.
// GetAttributesIn also marks what is neither a regular file, a folder nor a link (on POSIX a
// FIFO, a socket or a device) with kAttributeDevice, so that a caller can refuse it before
// opening it.
constexpr uint32_t kAttributeDevice = 0x40;
FileHandle OpenForReadingIn(FolderHandle folder, const OLECHAR* name, bool followLinks);
uint32_t GetAttributesIn(FolderHandle folder, const OLECHAR* name, bool followLinks);

// The current user's roaming application-data folder, created when missing, without a trailing
// separator: Windows' CSIDL_APPDATA; on POSIX $XDG_DATA_HOME, else $HOME/.local/share. Writes at
// most `capacity` characters with the terminator; false when it cannot be found or does not fit
// (ERROR_INSUFFICIENT_BUFFER; nothing is written then).
bool GetRoamingDataFolder(OLECHAR* dest, uint32_t capacity);

// The separator of paths that the platform opens: backslash on Windows, slash on POSIX.
extern const OLECHAR kPathSeparator;

// Writes every separator of the cch characters at path as the platform's own (on Windows nothing
// changes; on POSIX each backslash becomes a slash), so that a path reads as it opens.
void UsePlatformSeparators(OLECHAR* path, size_t cch) noexcept;

// True when the platform gives the name (cch characters, one path component) a meaning of its
// own, so that a file of that name cannot be made in any folder: on Windows a colon (an
// alternate data stream) and the reserved device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1 to COM9 and LPT1 to LPT9, with any extension); none on POSIX.
bool IsReservedFileName(const OLECHAR* name, size_t cch) noexcept;

// The calling thread's last-error number (a Windows error number) and setting it.
uint32_t LastError();
void SetLastError(uint32_t error);

}  // namespace qv::plat
