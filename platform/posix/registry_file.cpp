// The registry file on disk: its lock, reading it, and replacing it atomically.
#include "platform/posix/registry_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>

#include "platform/com/registry.h"
#include "platform/posix/registry_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"

namespace qv::plat::posix {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultLockWait{10000};
constexpr milliseconds kDefaultWaitNoticeDelay{1000};
std::atomic<long long> g_lockWaitMs{kDefaultLockWait.count()};
std::atomic<long long> g_waitNoticeDelayMs{kDefaultWaitNoticeDelay.count()};

constexpr char kWhatToSetPath[] =
    "Set QVCFILESVCS_REGISTRY to the path of a regular file (or remove what is in the way), then "
    "try again.";

// What stands at a path that is not a regular file, for people.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Rounds to tenths of a second and drops a zero tenth: 10000 ms gives "10 seconds", 1250 ms gives
// 13 tenths and "1.3 seconds", 1000 ms gives "1 second".
std::string SecondsText(milliseconds wait) {
  const long long tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (tenths == 10 ? " second" : " seconds");
}

HRESULT RefuseKind(HRESULT hr, const std::string& path, const char* kind) {
  return PublishRegistryFailure(
      hr, "The registry file " + Quoted(path) + " cannot be used: what is there is " + kind +
              ", and only a regular file is read or written. " + kWhatToSetPath);
}

HRESULT RefuseErrno(HRESULT hr, const std::string& doing, const std::string& path, int err) {
  return PublishRegistryFailure(hr, doing + " " + Quoted(path) + " failed: " + strerror(err) +
                                        ". Nothing was changed; correct the cause and try again.");
}

// Says on stderr, once, that a writer is still waiting for the lock: whoever started the
// program then knows why it does not go on, and what it waits for.
void SayWaiting(const std::string& path, const std::string& lockPath, milliseconds wait) {
  const std::string line = "Waiting to change the registry file " + Quoted(path) +
                           ": another program holds its lock " + Quoted(lockPath) +
                           " while changing it; waiting at most " + SecondsText(wait) + ".\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Takes the exclusive lock, waiting at most `wait` and saying so once the wait has lasted
// RegistryWaitNoticeDelay(). 0, EWOULDBLOCK when the wait ran out, or another errno.
int LockForWriting(int fd, milliseconds wait, const std::string& path,
                   const std::string& lockPath) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + wait;
  const auto noticeAt = start + RegistryWaitNoticeDelay();
  bool said = false;
  milliseconds pause{1};
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return EWOULDBLOCK;
    if (!said && now >= noticeAt) {
      SayWaiting(path, lockPath, wait);
      said = true;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, milliseconds{50});
  }
}

// Opens the lock file beside the registry file and takes its exclusive lock, for a writer.
// Readers take no lock: a commit replaces the file in one step, so what they read is whole, and
// they never wait for a writer.
HRESULT TakeWriterLock(const std::string& path, UniqueFd* lock) {
  const std::string lockPath = path + ".lock";
  OpenedFile opened = OpenRegularFile(lockPath, O_RDWR | O_CREAT, 0600, lock);
  if (opened.kind != nullptr) {
    return PublishRegistryFailure(
        REGDB_E_WRITEREGDB, "The lock file " + Quoted(lockPath) + " of the registry file cannot "
                            "be used: what is there is " + opened.kind + ". Remove it (it is "
                            "made again), then try again.");
  }
  if (opened.error != 0) {
    return RefuseErrno(REGDB_E_WRITEREGDB, "Opening the lock file", lockPath, opened.error);
  }
  const milliseconds wait = RegistryLockWait();
  const int err = LockForWriting(lock->Get(), wait, path, lockPath);
  if (err == EWOULDBLOCK) {
    lock->Reset();
    return PublishRegistryFailure(
        HRESULT_FROM_WIN32(ERROR_BUSY),
        "Changing the registry file " + Quoted(path) + " is not possible now: another program "
            "has held its lock (" + Quoted(lockPath) + ") for more than " + SecondsText(wait) +
            " while changing it. Nothing was changed; try again when that program has "
            "finished.");
  }
  if (err != 0) {
    lock->Reset();
    return RefuseErrno(REGDB_E_WRITEREGDB, "Locking the registry file's lock file", lockPath, err);
  }
  return S_OK;
}

// The whole file into *text; a missing file is an empty text.
HRESULT ReadWholeFile(const std::string& path, std::string* text) {
  text->clear();
  UniqueFd fd;
  const OpenedFile opened = OpenRegularFile(path, O_RDONLY, 0, &fd);
  if (opened.kind != nullptr) return RefuseKind(REGDB_E_READREGDB, path, opened.kind);
  if (opened.error == ENOENT) return S_OK;
  if (opened.error != 0) return RefuseErrno(REGDB_E_READREGDB, "Opening the registry file", path, opened.error);
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RefuseErrno(REGDB_E_READREGDB, "Reading the registry file", path, errno);
    if (n == 0) return S_OK;
    text->append(chunk, static_cast<size_t>(n));
  }
}

// Text that does not parse in full is refused instead of used in part: a later Commit writes only
// what the model holds, so skipped lines would be lost from the file.
HRESULT ReadModel(const std::string& path, RegistryModel* model) {
  model->Clear();
  std::string text;
  HRESULT hr = ReadWholeFile(path, &text);
  if (FAILED(hr)) return hr;
  size_t badLine = 0;
  if (ParseRegistryText(text, model, &badLine)) return S_OK;
  return PublishRegistryFailure(
      REGDB_E_READREGDB,
      "The registry file " + Quoted(path) + " cannot be read: line " + std::to_string(badLine) +
          " is not REGEDIT4 text of HKEY_CLASSES_ROOT that can be written back unchanged (or "
          "the file holds a NUL byte or text that is not UTF-8). The file is left as it is; "
          "correct that line or move the file away, then try again.");
}

// write may take fewer bytes than asked, so the loop goes on from what is done. An interrupted
// call is repeated.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates the folders of `path` that are missing.
int CreateParentFolders(const std::string& path) {
  // Starting at 1 skips the root slash, and the part after the last slash is the file itself, so
  // it is not created. For "/a/b/registry.reg" the folders are "/a" and "/a/b". EEXIST is accepted
  // because another process may create the same folder at that moment.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// "a/b.reg" gives "a", "/b.reg" gives "/" and "b.reg" gives ".", so the result can be opened as a
// folder in each case.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Writes text to a new file beside path and renames it over path.
HRESULT ReplaceFile(const std::string& path, const std::string& text) {
  // The copy lies in the same folder, since rename replaces a file in one step only within one
  // file system.
  const std::string temporary = path + ".new";
  // Left behind by a writer that did not finish; this writer holds the lock now.
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return RefuseErrno(REGDB_E_WRITEREGDB, "Removing the unfinished copy", temporary, errno);
  }
  int raw;
  do {
    // O_EXCL makes the open fail if the name exists again after the unlink, so the text goes into
    // a file that this call created.
    raw = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return RefuseErrno(REGDB_E_WRITEREGDB, "Creating the new copy", temporary, errno);
  UniqueFd fd(raw);
  int err = 0;
  // The data must be on disk before the rename; otherwise a crash could leave the new name on an
  // incomplete file. EIO stands in when no errno was set, because an err of 0 would let the rename
  // go ahead.
  if (!WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0) err = errno != 0 ? errno : EIO;
  // Release gives up ownership so that the descriptor is not closed twice. The result counts,
  // since some file systems report a failed write only at close.
  if (close(fd.Release()) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temporary.c_str());
    return RefuseErrno(REGDB_E_WRITEREGDB, "Writing the registry file", path, err);
  }
  // Syncing the folder makes the rename itself last through a crash. Its failure is ignored
  // because the new file is already in place.
  UniqueFd folder(open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) fsync(folder.Get());
  return S_OK;
}

// A null pointer and an empty string therefore name the same key or value.
RegistryText TextOf(const OLECHAR* psz) { return psz != nullptr ? RegistryText(psz) : RegistryText(); }

// Lets the setters refuse text with no UTF-8 form, such as an unpaired surrogate, at the edit
// itself instead of at Commit.
bool IsWritable(const RegistryText& text) {
  std::string utf8;
  return Utf16ToUtf8(text, &utf8) == 0;
}

// Edits a private copy of the registry. A writer's lock is held from before the file was read
// until the editor is destroyed, so other programs that take the lock cannot change the file
// between reading and Commit. Destroying the editor without Commit drops the edits. An editor
// opened for reading refuses every change with E_ACCESSDENIED, or with the error of an invalid
// value.
class FileRegistryEditor final : public RegistryEditor {
 public:
  FileRegistryEditor(std::string path, UniqueFd lock, RegistryModel model, bool writable)
      : path_(std::move(path)), lock_(std::move(lock)), model_(std::move(model)),
        writable_(writable) {}

  bool KeyExists(const OLECHAR* key) override { return model_.KeyExists(TextOf(key)); }

  HRESULT CreateKey(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    const RegistryText path = TextOf(key);
    if (!RegistryModel::IsValidPath(path) || !IsWritable(path)) return E_INVALIDARG;
    model_.CreateKey(path);
    return S_OK;
  }

  HRESULT SetStringValue(const OLECHAR* key, const OLECHAR* name, const OLECHAR* value) override {
    RegistryValue entry;
    entry.name = TextOf(name);
    entry.text = TextOf(value);
    // REGEDIT4 has one line per value: a line break cannot be written back.
    if (HasLineBreakOrNul(entry.text)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (!IsWritable(entry.text)) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    return Put(key, std::move(entry));
  }

  HRESULT SetDwordValue(const OLECHAR* key, const OLECHAR* name, DWORD value) override {
    RegistryValue entry;
    entry.name = TextOf(name);
    entry.kind = RegistryValue::Kind::kDword;
    entry.number = value;
    return Put(key, std::move(entry));
  }

  // A missing key and a missing value give the same error; a value of another kind gives
  // ERROR_INVALID_DATA. *value is emptied first, so no old text remains after a failure.
  HRESULT GetStringValue(const OLECHAR* key, const OLECHAR* name, Bstr* value) override {
    value->Reset();
    const RegistryKey* found = model_.FindKey(TextOf(key));
    const RegistryValue* entry = found != nullptr ? RegistryModel::FindValue(*found, TextOf(name)) : nullptr;
    if (entry == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (entry->kind != RegistryValue::Kind::kString) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    BSTR b = SysAllocStringLen(entry->text.data(), static_cast<UINT>(entry->text.size()));
    if (b == nullptr) return E_OUTOFMEMORY;
    value->Reset(b);
    return S_OK;
  }

  // A key or value that is already absent counts as success, so removal can be repeated.
  HRESULT DeleteValue(const OLECHAR* key, const OLECHAR* name) override {
    if (!writable_) return E_ACCESSDENIED;
    RegistryKey* found = model_.FindKey(TextOf(key));
    if (found != nullptr) RegistryModel::RemoveValue(found, TextOf(name));
    return S_OK;
  }

  HRESULT DeleteTree(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    model_.DeleteTree(TextOf(key));
    return S_OK;
  }

  // Only subkeys keep a key: it then stays and the result is S_FALSE, which SUCCEEDED accepts.
  // Values are not looked at, and a missing key gives S_OK.
  HRESULT DeleteKeyIfLeaf(const OLECHAR* key) override {
    if (!writable_) return E_ACCESSDENIED;
    const RegistryText path = TextOf(key);
    if (!model_.KeyExists(path)) return S_OK;
    if (model_.HasSubkeys(path)) return S_FALSE;
    model_.DeleteKey(path);
    return S_OK;
  }

  // Model and lock stay as they are, so more edits and another Commit may follow.
  HRESULT Commit() override {
    if (!writable_) return E_ACCESSDENIED;
    return ReplaceFile(path_, RegistryTextOf(model_));
  }

 private:
  // The common end of both setters. The key must exist already, so CreateKey comes first; a
  // missing key is an error and is not created here.
  HRESULT Put(const OLECHAR* key, RegistryValue entry) {
    if (!writable_) return E_ACCESSDENIED;
    if (HasLineBreakOrNul(entry.name)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (!IsWritable(entry.name)) return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    RegistryKey* found = model_.FindKey(TextOf(key));
    if (found == nullptr) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    RegistryModel::PutValue(found, std::move(entry));
    return S_OK;
  }

  std::string path_;
  UniqueFd lock_;  // held for the editor's whole life
  RegistryModel model_;
  bool writable_;
};

HRESULT NoPath(HRESULT hr) {
  return PublishRegistryFailure(
      hr, "The registry file has no place: none of QVCFILESVCS_REGISTRY, XDG_CONFIG_HOME and "
          "HOME is set (the last two must be absolute paths). Set one of them and try again.");
}

}  // namespace

// Reports one of three outcomes: kind set when something other than a regular file is there, error
// set to an errno, or neither, and only then does *fd hold the open file.
OpenedFile OpenRegularFile(const std::string& path, int flags, mode_t mode, UniqueFd* fd) {
  OpenedFile result;
  struct stat st;
  // Looking first avoids opening a device or FIFO, which can have effects of its own. A failing
  // stat is left to open, which creates the file or reports the errno.
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    result.kind = KindOf(st.st_mode);
    return result;
  }
  int raw;
  do {
    // Should a FIFO take the path's place after the stat, O_NONBLOCK keeps open from waiting for
    // its other end; O_NOCTTY does the same service for a terminal, which must not become the
    // controlling one.
    raw = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    result.error = errno;
    return result;
  }
  fd->Reset(raw);
  // Checks the file actually opened, since the path may have changed after the stat. O_NONBLOCK is
  // cleared below once the file is known to be regular.
  if (fstat(raw, &st) != 0) {
    result.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result.kind = KindOf(st.st_mode);
  } else if (fcntl(raw, F_SETFL, fcntl(raw, F_GETFL) & ~O_NONBLOCK) != 0) {
    result.error = errno;
  }
  if (result.error != 0 || result.kind != nullptr) fd->Reset();
  return result;
}

// The first usable variable wins. QVCFILESVCS_REGISTRY names the file itself and may be relative;
// the other two name folders and are skipped unless absolute. Empty when none fits, which callers
// must check.
std::string RegistryFilePath() {
  const char* explicitPath = getenv("QVCFILESVCS_REGISTRY");
  if (explicitPath != nullptr && explicitPath[0] != 0) return explicitPath;
  const char* config = getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/qvcfilesvcs/registry.reg";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qvcfilesvcs/registry.reg";
  return std::string();
}

milliseconds RegistryLockWait() { return milliseconds{g_lockWaitMs.load()}; }

void SetRegistryLockWait(milliseconds wait) { g_lockWaitMs.store(wait.count()); }

milliseconds RegistryWaitNoticeDelay() { return milliseconds{g_waitNoticeDelayMs.load()}; }

void SetRegistryWaitNoticeDelay(milliseconds delay) { g_waitNoticeDelayMs.store(delay.count()); }

HRESULT ReadRegistryFile(RegistryModel* model) {
  model->Clear();
  const std::string path = RegistryFilePath();
  if (path.empty()) return NoPath(REGDB_E_READREGDB);
  return ReadModel(path, model);
}

// Returns hr unchanged even when the description cannot be published, so callers can return this
// call's result directly.
HRESULT PublishRegistryFailure(HRESULT hr, const std::string& description) {
  RegistryText text;
  if (Utf8ToUtf16(description, &text) != 0) {
    // A path that is not UTF-8: its bytes are shown as '?'.
    std::string ascii(description);
    for (char& c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    Utf8ToUtf16(ascii, &text);
  }
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return hr;
  ComPtr<ICreateErrorInfo> spCreate(create);
  OLECHAR source[] = u"Registry file";
  spCreate->SetSource(source);
  spCreate->SetDescription(text.data());
  ComPtr<IErrorInfo> spInfo;
  if (SUCCEEDED(spCreate.As(IID_IErrorInfo, &spInfo))) SetErrorInfo(0, spInfo.Get());
  return hr;
}

}  // namespace qv::plat::posix

namespace qv::plat {

HRESULT OpenClassesRegistry(std::unique_ptr<RegistryEditor>* editor, RegistryAccess access) {
  editor->reset();
  const bool writing = access == RegistryAccess::kReadWrite;
  const HRESULT failed = writing ? REGDB_E_WRITEREGDB : REGDB_E_READREGDB;
  const std::string path = posix::RegistryFilePath();
  if (path.empty()) return posix::NoPath(failed);
  if (writing) {
    if (int err = posix::CreateParentFolders(path); err != 0) {
      return posix::RefuseErrno(failed, "Creating the folder of the registry file", path, err);
    }
  }
  posix::UniqueFd lock;
  if (writing) {
    const HRESULT hr = posix::TakeWriterLock(path, &lock);
    if (FAILED(hr)) return hr;
  }
  posix::RegistryModel model;
  const HRESULT hr = posix::ReadModel(path, &model);
  if (FAILED(hr)) return hr;
  editor->reset(new (std::nothrow)
                    posix::FileRegistryEditor(path, std::move(lock), std::move(model), writing));
  return *editor ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qv::plat
