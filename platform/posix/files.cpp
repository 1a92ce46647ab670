// The local-file seam over POSIX system calls.
//
// Windows' sharing rules are expressed with flock: a file open for reading holds a shared lock, a
// file open for writing an exclusive one, both taken without waiting, so a conflicting open fails
// with ERROR_SHARING_VIOLATION at once. Locks belong to one open file, so two opens in one
// process conflict exactly as two processes do. The read-only attribute is the owner write bit;
// since a privileged user ignores permission bits, every function that would change a file checks
// that bit itself.
#include "platform/com/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/owners.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_text.h"
#include "platform/posix/unique_fd.h"

namespace qv::plat {
namespace {

using posix::UniqueFd;

thread_local uint32_t t_lastError = ERROR_SUCCESS;

// Blocks in which CopyFileNoOverwrite moves bytes through the process, and the most it asks the
// kernel to move at once.
constexpr size_t kCopyBlockBytes = 1u << 20;
constexpr size_t kCopyRangeBytes = 64u << 20;

constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// A path in the form the system calls take.
struct NativePath {
  char text[PATH_MAX];
};

bool Fail(uint32_t error) {
  t_lastError = error;
  return false;
}

// ENOENT names the file itself when its folder exists, and the path otherwise, as Windows tells
// ERROR_FILE_NOT_FOUND from ERROR_PATH_NOT_FOUND. A relative path is taken from the folder `from`.
uint32_t MissingError(const char* path, int from = AT_FDCWD) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return ERROR_FILE_NOT_FOUND;
  NativePath parent;
  const size_t length = static_cast<size_t>(slash - path);
  std::memcpy(parent.text, path, length);
  parent.text[length] = '\0';
  struct stat st;
  if (::fstatat(from, parent.text, &st, 0) == 0 && S_ISDIR(st.st_mode)) {
    return ERROR_FILE_NOT_FOUND;
  }
  return ERROR_PATH_NOT_FOUND;
}

// Records the Windows form of err for an operation on path (null when no path is involved), a
// relative one taken from the folder `from`.
bool FailErrno(int err, const char* path = nullptr, int from = AT_FDCWD) {
  if (err == ENOENT && path != nullptr) return Fail(MissingError(path, from));
  return Fail(posix::WindowsErrorFromErrno(err));
}

bool ToNative(const OLECHAR* path, NativePath* out) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (path[0] == 0) return Fail(ERROR_PATH_NOT_FOUND);
  uint32_t error = posix::Utf16ToUtf8(path, out->text, sizeof out->text, true);
  if (error == ERROR_INSUFFICIENT_BUFFER) error = ERROR_FILENAME_EXCED_RANGE;
  if (error != ERROR_SUCCESS) return Fail(error);
  return true;
}

int OpenAtRetrying(int folder, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(folder, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return OpenAtRetrying(AT_FDCWD, path, flags, mode);
}

// Records why name could not be reached from folder where links are not followed: a link there
// gives kErrorStoppedOnLink, a missing name `missing`.
bool FailBeneath(int err, int folder, const char* name, uint32_t missing) {
  struct stat st;
  if (err == ENOENT) return Fail(missing);
  if ((err == ELOOP || err == ENOTDIR || err == EMLINK) &&
      ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(kErrorStoppedOnLink);
  }
  return FailErrno(err);
}

// Where the last component of a path lies: the folder to reach it from and its name there. When
// every link is followed, the folder is the one the path starts from (`base`: the current one, or
// an opened folder for the relative forms) and the name the whole path. Otherwise the folder was
// walked to from the followed part without following a link, and the last component is not
// followed either.
struct Location {
  NativePath native;
  UniqueFd folder;
  int base = AT_FDCWD;
  const char* name = nullptr;
  bool follow = true;

  int Dir() const { return folder ? static_cast<int>(folder.Get()) : base; }
  int OpenFlags() const { return follow ? 0 : O_NOFOLLOW; }
  int StatFlags() const { return follow ? 0 : AT_SYMLINK_NOFOLLOW; }
};

bool FailAt(int err, const Location& at) {
  if (at.follow) return FailErrno(err, at.native.text, at.base);
  return FailBeneath(err, at.Dir(), at.name, ERROR_FILE_NOT_FOUND);
}

// Steps from the folder *from into its subfolder name, which must not be a link; *folder then
// owns the subfolder and *from names it.
bool EnterFolder(int* from, UniqueFd* folder, const char* name) {
  if (std::strcmp(name, ".") == 0) return true;
  // Going up would leave the part of the tree that is walked.
  if (std::strcmp(name, "..") == 0) return Fail(ERROR_INVALID_NAME);
  const int fd = OpenAtRetrying(*from, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return FailBeneath(errno, *from, name, ERROR_PATH_NOT_FOUND);
  folder->Reset(fd);
  *from = fd;
  return true;
}

// Walks from the folder `from` (owned by `folder` when that is set) down the components of
// `component`, each folder entered without following a link, and leaves the last component's
// folder and name in *at, not to be followed either.
bool WalkBeneath(int from, UniqueFd folder, char* component, Location* at) {
  for (;;) {
    while (*component == '/') ++component;
    char* slash = std::strchr(component, '/');
    if (slash == nullptr) break;
    *slash = '\0';
    const bool entered = EnterFolder(&from, &folder, component);
    *slash = '/';
    if (!entered) return false;
    component = slash + 1;
  }
  if (*component == '\0' || std::strcmp(component, ".") == 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (std::strcmp(component, "..") == 0) return Fail(ERROR_INVALID_NAME);
  at->folder = std::move(folder);
  at->base = from;
  at->name = component;
  at->follow = false;
  return true;
}

bool Locate(const OLECHAR* path, uint32_t cchFollow, Location* at) {
  if (!ToNative(path, &at->native)) return false;
  char* text = at->native.text;
  const size_t cch = OleStrLen(path);
  if (cchFollow >= cch) {
    at->name = text;
    return true;
  }
  // The followed part's length in bytes of the converted path.
  size_t followBytes = 0;
  if (cchFollow > 0) {
    OLECHAR prefix[PATH_MAX];
    if (cchFollow >= PATH_MAX) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(prefix, path, cchFollow * sizeof(OLECHAR));
    prefix[cchFollow] = 0;
    NativePath followed;
    if (!ToNative(prefix, &followed)) return false;
    followBytes = std::strlen(followed.text);
  }
  // The followed part ends at a component's end; a cut inside a name would name another folder.
  if (followBytes > 0 && text[followBytes] != '/' && text[followBytes - 1] != '/') {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t end = std::strlen(text);
  while (end > followBytes && text[end - 1] == '/') text[--end] = '\0';

  const char* top = text[0] == '/' ? "/" : ".";
  const char saved = text[followBytes];
  if (followBytes > 0) {
    text[followBytes] = '\0';
    top = text;
  }
  UniqueFd folder(OpenRetrying(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int err = errno;
  text[followBytes] = saved;
  if (!folder) return err == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailErrno(err);
  const int from = static_cast<int>(folder.Get());
  return WalkBeneath(from, std::move(folder), text + followBytes, at);
}

// Where `name`, a relative path, lies beneath the opened folder `from`: followed, the whole name
// is handed to the system from there; otherwise it is walked as Locate walks beyond its followed
// part. An absolute name would leave the folder and is refused.
bool LocateIn(FolderHandle from, const OLECHAR* name, bool followLinks, Location* at) {
  if (from == kInvalidFolder) return Fail(ERROR_INVALID_HANDLE);
  if (!ToNative(name, &at->native)) return false;
  if (at->native.text[0] == '/') return Fail(ERROR_INVALID_NAME);
  at->base = static_cast<int>(from);
  if (followLinks) {
    at->name = at->native.text;
    return true;
  }
  char* text = at->native.text;
  size_t end = std::strlen(text);
  while (end > 0 && text[end - 1] == '/') text[--end] = '\0';
  return WalkBeneath(at->base, UniqueFd(), text, at);
}

// The last component of a converted path.
const char* LastComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

// Takes a flock without waiting; someone else's conflicting lock gives ERROR_SHARING_VIOLATION.
bool LockWithoutWaiting(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  return FailErrno(errno);
}

// Files are opened without waiting (O_NONBLOCK), so that a named pipe cannot hang the caller;
// only regular files are admitted, and blocking transfers are restored for them. A folder is
// refused as Windows refuses it; devices, pipes and sockets are not local files.
bool AdmitRegularFile(int fd, struct stat* st) {
  if (::fstat(fd, st) != 0) return FailErrno(errno);
  if (S_ISDIR(st->st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (!S_ISREG(st->st_mode)) return Fail(ERROR_NOT_SUPPORTED);
  // O_NONBLOCK is the only status flag that the opens here set, so none is left.
  if (::fcntl(fd, F_SETFL, 0) != 0) return FailErrno(errno);
  return true;
}

bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// Makes way for replacing or deleting an existing file the way Windows allows it: a folder or a
// read-only file is refused (ERROR_ACCESS_DENIED), and so is a file that someone holds open,
// which Windows' readers and writers do not share for deletion (heldOpenError: Windows reports
// ERROR_SHARING_VIOLATION for a deletion and ERROR_ACCESS_DENIED for a replacement).
// *held receives the open target, whose exclusive lock keeps new opens out until the caller
// closes it; it stays empty when there is no target, or when it cannot be read and only its mode
// can be judged.
bool ClaimExistingTarget(const Location& at, uint32_t heldOpenError, UniqueFd* held) {
  struct stat st;
  if (!at.follow) {
    // A link is replaced or removed as a name; its target is not asked.
    if (::fstatat(at.Dir(), at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? true : FailErrno(errno);
    }
    if (S_ISLNK(st.st_mode)) return true;
  }
  UniqueFd fd(
      OpenAtRetrying(at.Dir(), at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | at.OpenFlags()));
  if (!fd) {
    if (errno == ENOENT) return true;
    if (errno != EACCES) return FailAt(errno, at);
    if (::fstatat(at.Dir(), at.name, &st, at.StatFlags()) != 0) return FailAt(errno, at);
  } else if (::fstat(static_cast<int>(fd.Get()), &st) != 0) {
    return FailErrno(errno);
  }
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (fd && !LockWithoutWaiting(static_cast<int>(fd.Get()), LOCK_EX)) {
    if (t_lastError == ERROR_SHARING_VIOLATION) t_lastError = heldOpenError;
    return false;
  }
  *held = std::move(fd);
  return true;
}

// Writes all of count bytes, resuming after interruptions and partial writes.
bool WriteAll(int fd, const char* bytes, size_t count) {
  size_t total = 0;
  while (total < count) {
    const ssize_t n = ::write(fd, bytes + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) return Fail(posix::ERROR_WRITE_FAULT);
    total += static_cast<size_t>(n);
  }
  return true;
}

// Moves the bytes through this process in blocks, from both files' current offsets on.
bool CopyThroughBlocks(int from, int to) {
  HeapArray<char> block(new (std::nothrow) char[kCopyBlockBytes]);
  if (!block) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  for (;;) {
    const ssize_t n = ::read(from, block.Get(), kCopyBlockBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) return true;
    if (!WriteAll(to, block.Get(), static_cast<size_t>(n))) return false;
  }
}

// The bytes move inside the kernel where it can (copy_file_range): no trip through this
// process's memory, and shared blocks on a file system that clones. Where it cannot for these
// two files (another file system, an old kernel, a file system without it) the copy goes on
// through blocks from where it stopped, since both offsets moved with every byte copied.
bool CopyContents(int from, int to) {
#if defined(__linux__)
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, kCopyRangeBytes, 0);
    if (n > 0) continue;
    // Some file systems report an end where there is none; reading makes sure.
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
        errno == EBADF || errno == EPERM || errno == ETXTBSY) {
      break;
    }
    return FailErrno(errno);
  }
#endif
  return CopyThroughBlocks(from, to);
}

// Makes sure a rename reaches the storage device as MOVEFILE_WRITE_THROUGH does on Windows. A
// folder that cannot be synchronised loses nothing: the rename itself has happened.
void SyncFolderOf(const Location& at) {
  if (at.folder) {
    ::fsync(at.Dir());
    return;
  }
  const char* path = at.native.text;
  NativePath parent;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::strcpy(parent.text, ".");
  } else {
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::memcpy(parent.text, path, length);
    parent.text[length] = '\0';
  }
  UniqueFd folder(OpenRetrying(parent.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(static_cast<int>(folder.Get()));
}

// A name for a file of the platform layer's own beside another: "~qv", eight hexadecimal
// digits, ".tmp", as the component names its temporary files.
void FormatTemporaryName(uint32_t value, char (&name)[16]) {
  std::snprintf(name, sizeof name, "~qv%08x.tmp", value);
}

uint32_t TemporarySeed() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec << 20) ^
         static_cast<uint32_t>(::getpid()) * 0x9E3779B9u;
}

// Gives the file at `at`, open as `file` and described by st, an inode of its own: a copy with
// the mode `wanted` is made beside it and renamed over this name, so that the file's other names
// keep their contents and mode.
bool GiveOwnInode(const Location& at, int file, const struct stat& st, mode_t wanted) {
  const uint32_t seed = TemporarySeed();
  char name[16];
  UniqueFd copy;
  for (uint32_t attempt = 0; attempt < 64 && !copy; ++attempt) {
    FormatTemporaryName(seed + attempt * 0x9E3779B9u, name);
    copy.Reset(OpenAtRetrying(at.Dir(), name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy && errno != EEXIST) return FailErrno(errno);
  }
  if (!copy) return Fail(ERROR_FILE_EXISTS);
  const int raw = static_cast<int>(copy.Get());
  bool made = CopyContents(file, raw);
  if (made && ::fchmod(raw, wanted) != 0) made = FailErrno(errno);
  if (made) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(raw, times);
    if (::fsync(raw) != 0) made = FailErrno(errno);
  }
  if (::close(static_cast<int>(copy.Release())) != 0 && made) made = FailErrno(errno);
  if (made && ::renameat(at.Dir(), name, at.Dir(), at.name) != 0) made = FailErrno(errno);
  if (!made) {
    const uint32_t error = t_lastError;
    ::unlinkat(at.Dir(), name, 0);
    t_lastError = error;
    return false;
  }
  SyncFolderOf(at);
  return true;
}

// Creates every missing folder of path (mode 0700, private to the user, as the data folders of
// the desktop conventions are) and makes sure the last one is a folder.
bool CreateFolders(char* path) {
  for (char* p = path + 1; *p != '\0'; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    const int rc = ::mkdir(path, 0700);
    const int err = errno;
    *p = '/';
    if (rc != 0 && err != EEXIST) return FailErrno(err);
  }
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return FailErrno(errno);
  struct stat st;
  if (::stat(path, &st) != 0) return FailErrno(errno, path);
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  return true;
}

// The roaming data folder in UTF-8: $XDG_DATA_HOME when it is an absolute path (the desktop
// conventions ignore a relative one), else the home folder's .local/share.
bool FindRoamingDataFolder(NativePath* out) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  int written;
  if (xdg != nullptr && xdg[0] == '/') {
    written = std::snprintf(out->text, sizeof out->text, "%s", xdg);
  } else {
    const char* home = std::getenv("HOME");
    struct passwd entry;
    struct passwd* found = nullptr;
    char entryText[4096];
    if (home == nullptr || home[0] != '/') {
      if (::getpwuid_r(::getuid(), &entry, entryText, sizeof entryText, &found) != 0 ||
          found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return Fail(ERROR_PATH_NOT_FOUND);
      }
      home = found->pw_dir;
    }
    written = std::snprintf(out->text, sizeof out->text, "%s/.local/share", home);
  }
  if (written < 0 || static_cast<size_t>(written) >= sizeof out->text) {
    return Fail(ERROR_FILENAME_EXCED_RANGE);
  }
  for (size_t n = static_cast<size_t>(written); n > 1 && out->text[n - 1] == '/'; --n) {
    out->text[n - 1] = '\0';
  }
  return true;
}

}  // namespace

namespace posix {

uint32_t WindowsErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return ERROR_SHARING_VIOLATION;
#endif
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case EFAULT: return ERROR_NOACCESS;
    case EIO: return ERROR_IO_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
#endif
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace posix

namespace {

FileHandle OpenForReadingAt(const Location& at) {
  UniqueFd fd(
      OpenAtRetrying(at.Dir(), at.name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | at.OpenFlags()));
  if (!fd) {
    FailAt(errno, at);
    return kInvalidFile;
  }
  struct stat st;
  if (!AdmitRegularFile(static_cast<int>(fd.Get()), &st) ||
      !LockWithoutWaiting(static_cast<int>(fd.Get()), LOCK_SH)) {
    return kInvalidFile;
  }
  return fd.Release();
}

}  // namespace

FileHandle OpenForReading(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return kInvalidFile;
  return OpenForReadingAt(at);
}

FileHandle OpenForReadingIn(FolderHandle folder, const OLECHAR* name, bool followLinks) {
  Location at;
  if (!LocateIn(folder, name, followLinks, &at)) return kInvalidFile;
  return OpenForReadingAt(at);
}

FileHandle OpenForWriting(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return kInvalidFile;
  const int noFollow = at.OpenFlags();
  // An existing file is opened without cutting it, so that a refusal (read-only, held open by
  // someone) leaves its contents alone; it is cut only once the exclusive lock is held.
  UniqueFd fd;
  bool created = false;
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    fd.Reset(OpenAtRetrying(at.Dir(), at.name, O_RDWR | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (fd) break;
    if (errno != ENOENT) {
      FailAt(errno, at);
      return kInvalidFile;
    }
    fd.Reset(OpenAtRetrying(at.Dir(), at.name,
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | noFollow, 0666));
    created = static_cast<bool>(fd);
    // EEXIST: someone created it between the two calls; open it as an existing file.
    if (!fd && errno != EEXIST) {
      FailAt(errno, at);
      return kInvalidFile;
    }
  }
  if (!fd) {
    Fail(ERROR_SHARING_VIOLATION);
    return kInvalidFile;
  }
  const int raw = static_cast<int>(fd.Get());
  struct stat st;
  if (!AdmitRegularFile(raw, &st)) return kInvalidFile;
  if (!created && IsReadOnlyMode(st.st_mode)) {
    Fail(ERROR_ACCESS_DENIED);
    return kInvalidFile;
  }
  if (!LockWithoutWaiting(raw, LOCK_EX)) return kInvalidFile;
  if (!created) {
    int rc;
    do {
      rc = ::ftruncate(raw, 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      FailErrno(errno);
      return kInvalidFile;
    }
  }
  return fd.Release();
}

FileHandle CreateNewForWriting(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return kInvalidFile;
  UniqueFd fd(OpenAtRetrying(at.Dir(), at.name,
                             O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) {
    FailAt(errno, at);
    return kInvalidFile;
  }
  if (!LockWithoutWaiting(static_cast<int>(fd.Get()), LOCK_EX)) return kInvalidFile;
  return fd.Release();
}

bool Read(FileHandle file, void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && count != 0) return Fail(ERROR_INVALID_PARAMETER);
  // A read of a local file may return less than asked when a signal arrives or the count exceeds
  // what one system call moves; it is resumed so that only the end of the file makes it short.
  auto* bytes = static_cast<char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    const ssize_t n = ::read(static_cast<int>(file), bytes + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(errno);
    }
    if (n == 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (done != nullptr) *done = total;
  return true;
}

bool Write(FileHandle file, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  if (buffer == nullptr && count != 0) return Fail(ERROR_INVALID_PARAMETER);
  // A partial write is resumed: it ends with every byte written or with the reason why not
  // (a full disk, the file-size limit), never as a short success.
  if (!WriteAll(static_cast<int>(file), static_cast<const char*>(buffer), count)) return false;
  if (done != nullptr) *done = count;
  return true;
}

bool Flush(FileHandle file) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  if (::fsync(static_cast<int>(file)) != 0) return FailErrno(errno);
  return true;
}

void Close(FileHandle file) {
  if (file != kInvalidFile) ::close(static_cast<int>(file));
}

bool GetFileSize(FileHandle file, uint64_t* size) {
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(static_cast<int>(file), &st) != 0) return FailErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SetFileSize(FileHandle file, uint64_t size) {
  if (file == kInvalidFile) return Fail(ERROR_INVALID_HANDLE);
  if (size > static_cast<uint64_t>(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  int rc;
  do {
    rc = ::ftruncate(static_cast<int>(file), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return FailErrno(errno);
  return true;
}

namespace {

// The attributes of what stands at `at`; withDevice marks what is neither a regular file, a
// folder nor a link with kAttributeDevice.
uint32_t AttributesAt(const Location& at, bool withDevice) {
  struct stat st;
  if (::fstatat(at.Dir(), at.name, &st, at.StatFlags()) != 0) {
    FailAt(errno, at);
    return kInvalidAttributes;
  }
  if (S_ISLNK(st.st_mode)) return kAttributeReparsePoint;
  uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  if (IsReadOnlyMode(st.st_mode)) attributes |= kAttributeReadOnly;
  if (withDevice && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= kAttributeDevice;
  return attributes == 0 ? kAttributeNormal : attributes;
}

}  // namespace

uint32_t GetAttributes(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return kInvalidAttributes;
  return AttributesAt(at, false);
}

uint32_t GetAttributesIn(FolderHandle folder, const OLECHAR* name, bool followLinks) {
  Location at;
  if (!LocateIn(folder, name, followLinks, &at)) return kInvalidAttributes;
  return AttributesAt(at, true);
}

FolderHandle OpenFolder(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return kInvalidFolder;
  const int fd =
      OpenAtRetrying(at.Dir(), at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | at.OpenFlags());
  if (fd < 0) {
    const int err = errno;
    // A file where the folder should be is no folder (ENOTDIR alone would read as a missing
    // path).
    struct stat st;
    if (err == ENOTDIR && ::fstatat(at.Dir(), at.name, &st, at.StatFlags()) == 0 &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      Fail(ERROR_DIRECTORY);
    } else {
      FailAt(err, at);
    }
    return kInvalidFolder;
  }
  return fd;
}

void CloseFolder(FolderHandle folder) {
  if (folder != kInvalidFolder) ::close(static_cast<int>(folder));
}

bool SetAttributes(const OLECHAR* path, uint32_t attributes, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return false;
  // The mode is changed through the file itself, opened without following a link, so that what
  // was looked at is what changes.
  UniqueFd fd(
      OpenAtRetrying(at.Dir(), at.name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | at.OpenFlags()));
  struct stat st;
  if (!fd) {
    // A file its owner may not read is judged and changed by name when links are followed.
    if (errno != EACCES || !at.follow) return FailAt(errno, at);
    if (::stat(at.native.text, &st) != 0) return FailErrno(errno, at.native.text);
  } else if (::fstat(static_cast<int>(fd.Get()), &st) != 0) {
    return FailErrno(errno);
  }
  // On Windows a folder's read-only bit keeps nobody from changing its contents; taking a
  // folder's write bits away would, so folders keep their mode.
  if (S_ISDIR(st.st_mode)) return true;
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted =
      (attributes & kAttributeReadOnly) != 0 ? (mode & ~kAllWriteBits) : (mode | S_IWUSR);
  if (wanted == mode) return true;
  if (!fd) {
    if (::chmod(at.native.text, wanted) != 0) return FailErrno(errno, at.native.text);
    return true;
  }
  if (!at.follow && st.st_nlink > 1) {
    if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SUPPORTED);
    return GiveOwnInode(at, static_cast<int>(fd.Get()), st, wanted);
  }
  if (::fchmod(static_cast<int>(fd.Get()), wanted) != 0) return FailErrno(errno);
  return true;
}

bool CopyFileNoOverwrite(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  NativePath from;
  Location to;
  if (!ToNative(source, &from) || !Locate(target, cchFollow, &to)) return false;
  UniqueFd in(OpenRetrying(from.text, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return FailErrno(errno, from.text);
  struct stat st;
  if (!AdmitRegularFile(static_cast<int>(in.Get()), &st) ||
      !LockWithoutWaiting(static_cast<int>(in.Get()), LOCK_SH)) {
    return false;
  }
  // Private until complete; the source's permissions are applied at the end.
  UniqueFd out(OpenAtRetrying(to.Dir(), to.name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return FailAt(errno, to);
  const int raw = static_cast<int>(out.Get());
  bool copied = LockWithoutWaiting(raw, LOCK_EX) && CopyContents(static_cast<int>(in.Get()), raw);
  if (copied && ::fchmod(raw, st.st_mode & 0777) != 0) copied = FailErrno(errno);
  if (copied) {
    // Like CopyFileExW, the copy keeps the source's modification time; a file system that cannot
    // set it loses no data, so that is not a failure.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(raw, times);
    // On the storage device before the caller gives it its final name: a copy renamed while its
    // blocks are still in memory can be found empty under that name after a power cut.
    if (::fsync(raw) != 0) copied = FailErrno(errno);
  }
  // A delayed write error (network file systems) shows up when the file is closed.
  if (::close(static_cast<int>(out.Release())) != 0 && copied) copied = FailErrno(errno);
  if (!copied) {
    const uint32_t error = t_lastError;
    ::unlinkat(to.Dir(), to.name, 0);
    t_lastError = error;
  }
  return copied;
}

bool ReplaceFile(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  NativePath from;
  Location to;
  if (!ToNative(source, &from) || !Locate(target, cchFollow, &to)) return false;
  UniqueFd held;
  if (!ClaimExistingTarget(to, ERROR_ACCESS_DENIED, &held)) return false;
  const char* fromName = to.follow ? from.text : LastComponent(from.text);
  if (::renameat(to.Dir(), fromName, to.Dir(), to.name) != 0) return FailErrno(errno, from.text);
  SyncFolderOf(to);
  return true;
}

bool RenameNoReplace(const OLECHAR* source, const OLECHAR* target, uint32_t cchFollow) {
  NativePath from;
  Location to;
  if (!ToNative(source, &from) || !Locate(target, cchFollow, &to)) return false;
  const char* fromName = to.follow ? from.text : LastComponent(from.text);
  if (::renameat2(to.Dir(), fromName, to.Dir(), to.name, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return FailErrno(errno, from.text);
    // A file system without the refusing rename: a new name refuses to replace as well, and the
    // old one is then taken away.
    if (::linkat(to.Dir(), fromName, to.Dir(), to.name, 0) != 0) return FailErrno(errno, from.text);
    ::unlinkat(to.Dir(), fromName, 0);
  }
  SyncFolderOf(to);
  return true;
}

bool DeleteFile(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return false;
  struct stat st;
  if (::fstatat(at.Dir(), at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailAt(errno, at);
  UniqueFd held;
  // A symbolic link is removed as a name; its target is not asked.
  if (!S_ISLNK(st.st_mode) && !ClaimExistingTarget(at, ERROR_SHARING_VIOLATION, &held)) {
    return false;
  }
  if (::unlinkat(at.Dir(), at.name, 0) != 0) return FailAt(errno, at);
  return true;
}

bool ListFolder(const OLECHAR* folder, uint32_t cchFollow, FolderVisitor visit, void* context) {
  if (visit == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  Location at;
  if (!Locate(folder, cchFollow, &at)) return false;
  const int fd =
      OpenAtRetrying(at.Dir(), at.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | at.OpenFlags());
  if (fd < 0) return FailAt(errno, at);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return FailErrno(err);
  }
  OLECHAR name[NAME_MAX + 1];
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (posix::Utf8ToUtf16(entry->d_name, name, NAME_MAX + 1) != 0) continue;
    uint32_t attributes = kAttributeNormal;
    if (S_ISLNK(st.st_mode)) {
      attributes = kAttributeReparsePoint;
    } else {
      attributes = S_ISDIR(st.st_mode) ? kAttributeDirectory : 0;
      if (IsReadOnlyMode(st.st_mode)) attributes |= kAttributeReadOnly;
      if (attributes == 0) attributes = kAttributeNormal;
    }
    const int64_t changed = st.st_mtim.tv_sec > st.st_ctim.tv_sec ? st.st_mtim.tv_sec
                                                                    : st.st_ctim.tv_sec;
    visit(context, FolderEntry{name, attributes, changed});
  }
  const int err = errno;
  ::closedir(dir);
  return err == 0 ? true : FailErrno(err);
}

bool CreateDirectory(const OLECHAR* path, uint32_t cchFollow) {
  Location at;
  if (!Locate(path, cchFollow, &at)) return false;
  if (::mkdirat(at.Dir(), at.name, 0777) == 0) return true;
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
  return FailErrno(errno);
}

bool PathExists(const OLECHAR* path) {
  NativePath native;
  if (!ToNative(path, &native)) return false;
  struct stat st;
  if (::stat(native.text, &st) != 0) return FailErrno(errno, native.text);
  return true;
}

bool GetRoamingDataFolder(OLECHAR* dest, uint32_t capacity) {
  if (dest == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  NativePath folder;
  if (!FindRoamingDataFolder(&folder) || !CreateFolders(folder.text)) return false;
  OLECHAR converted[PATH_MAX];
  const uint32_t error = posix::Utf8ToUtf16(folder.text, converted, PATH_MAX);
  if (error != ERROR_SUCCESS) return Fail(error);
  const size_t length = OleStrLen(converted);
  if (length >= capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(dest, converted, (length + 1) * sizeof(OLECHAR));
  return true;
}

const OLECHAR kPathSeparator = u'/';

void UsePlatformSeparators(OLECHAR* path, size_t cch) noexcept {
  if (path == nullptr) return;
  for (size_t i = 0; i < cch; ++i) {
    if (path[i] == u'\\') path[i] = u'/';
  }
}

bool IsReservedFileName(const OLECHAR*, size_t) noexcept { return false; }

uint32_t LastError() { return t_lastError; }

void SetLastError(uint32_t error) { t_lastError = error; }

}  // namespace qv::plat
