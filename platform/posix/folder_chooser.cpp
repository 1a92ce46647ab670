// The folder browser on POSIX desktops: zenity, else kdialog, as a child process.
//
// The program is started directly with an argument vector (posix_spawnp, no shell), so no text
// of ours is ever interpreted by a shell. It prints the chosen folder on its standard output and
// exits with 0, or exits with 1 when the user cancels; any other end is a failure. A GTK program
// that cannot reach the display also exits with 1; its standard error, which is read here
// rather than passed on to the host's, tells that apart from a cancellation.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/com/folder_chooser.h"
#include "platform/posix/posix_errors.h"
#include "platform/posix/posix_text.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"

extern char** environ;

namespace qv::plat {
namespace {

// More than any path the dialog can hand back; what goes beyond is read and dropped.
constexpr size_t kMaxOutputBytes = 64 * 1024;

// What GTK writes (untranslated) when it cannot open the display.
constexpr char kNoDisplayMessage[] = "cannot open display";

bool HasDisplay() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

// The user's home folder, where the browser starts (the desktop's counterpart); empty when
// unknown, and the program's own default applies.
std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return std::string();
}

// The owner window as X11 knows it: the 32 bits of the handle, unsigned.
std::string WindowId(LONG ownerWindow) {
  return std::to_string(static_cast<uint32_t>(ownerWindow));
}

std::vector<std::string> ZenityArguments(const std::string& title, const std::string& home,
                                         LONG ownerWindow) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory",
                                   "--title=" + title};
  // A trailing separator opens the folder rather than selecting it.
  if (!home.empty()) args.push_back("--filename=" + home + (home.back() == '/' ? "" : "/"));
  if (ownerWindow != 0) args.push_back("--attach=" + WindowId(ownerWindow));
  return args;
}

std::vector<std::string> KdialogArguments(const std::string& title, const std::string& home,
                                          LONG ownerWindow) {
  std::vector<std::string> args = {"kdialog", "--title", title, "--getexistingdirectory",
                                   home.empty() ? std::string("/") : home};
  if (ownerWindow != 0) {
    args.push_back("--attach");
    args.push_back(WindowId(ownerWindow));
  }
  return args;
}

struct ChildOutcome {
  int exitStatus = -1;  // the program's exit code, or -1 when it did not exit normally
  std::string output;   // what it printed, at most kMaxOutputBytes
  bool outputCut = false;
  std::string errors;   // its standard error, at most kMaxOutputBytes
};

// Appends at most up to kMaxOutputBytes; true when something had to be dropped.
bool AppendBounded(std::string* text, const char* bytes, size_t n) {
  size_t room = kMaxOutputBytes - text->size();
  text->append(bytes, n < room ? n : room);
  return n > room;
}

// Reads both pipes until the program has closed them, whichever it writes first.
void DrainChild(int outFd, int errFd, ChildOutcome* outcome) {
  struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int openPipes = 2;
  char chunk[4096];
  while (openPipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (struct pollfd& entry : fds) {
      if (entry.fd < 0 || entry.revents == 0) continue;
      ssize_t n = read(entry.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        entry.fd = -1;
        --openPipes;
        continue;
      }
      if (entry.fd == outFd) {
        outcome->outputCut |= AppendBounded(&outcome->output, chunk, static_cast<size_t>(n));
      } else {
        AppendBounded(&outcome->errors, chunk, static_cast<size_t>(n));
      }
    }
  }
}

// Starts the program with `args` and waits for it. ENOENT when it is not installed; another
// errno when it cannot be started or waited for; 0 with *outcome filled otherwise.
int RunChooser(const std::vector<std::string>& args, ChildOutcome* outcome) {
  int outFds[2];
  if (pipe2(outFds, O_CLOEXEC) != 0) return errno;
  posix::UniqueFd outRead(outFds[0]);
  posix::UniqueFd outWrite(outFds[1]);
  int errFds[2];
  if (pipe2(errFds, O_CLOEXEC) != 0) return errno;
  posix::UniqueFd errRead(errFds[0]);
  posix::UniqueFd errWrite(errFds[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ENOMEM;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), STDERR_FILENO);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t child = -1;
  int spawnError = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) return spawnError;
  outWrite.Reset();
  errWrite.Reset();
  DrainChild(outRead.Get(), errRead.Get(), outcome);

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  outcome->exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return 0;
}

// The folder the program printed: one line, an absolute path that fits the caller's buffer.
HRESULT ReadChosenPath(const ChildOutcome& outcome, OLECHAR (&path)[kChosenFolderChars]) {
  std::string line = outcome.output;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (outcome.outputCut || line.empty() || line[0] != '/' ||
      line.find('\0') != std::string::npos || line.find('\n') != std::string::npos) {
    return E_FAIL;
  }
  OLECHAR converted[kChosenFolderChars];
  if (posix::Utf8ToUtf16(line.c_str(), converted, kChosenFolderChars) != 0) return E_FAIL;
  for (uint32_t i = 0; i < kChosenFolderChars; ++i) {
    path[i] = converted[i];
    if (converted[i] == 0) break;
  }
  return S_OK;
}

}  // namespace

HRESULT ChooseFolder(LONG ownerWindow, const OLECHAR* title, OLECHAR (&path)[kChosenFolderChars],
                     bool* chosen) {
  if (chosen == nullptr) return E_POINTER;
  *chosen = false;
  if (!HasDisplay()) return kNoFolderChooser;

  std::string titleText;
  uint32_t error = posix::Utf16ToUtf8(std::u16string(title != nullptr ? title : u""), &titleText);
  if (error != 0) return HRESULT_FROM_WIN32(error);
  const std::string home = HomeFolder();

  const std::vector<std::string> candidates[] = {
      ZenityArguments(titleText, home, ownerWindow),
      KdialogArguments(titleText, home, ownerWindow),
  };
  for (const std::vector<std::string>& args : candidates) {
    ChildOutcome outcome;
    int err = RunChooser(args, &outcome);
    if (err == ENOENT) continue;
    if (err != 0) return HRESULT_FROM_WIN32(posix::WindowsErrorFromErrno(err));
    if (outcome.exitStatus == 1) {
      bool noDisplay = outcome.errors.find(kNoDisplayMessage) != std::string::npos;
      return noDisplay ? kNoFolderChooser : S_OK;
    }
    if (outcome.exitStatus != 0) return E_FAIL;
    HRESULT hr = ReadChosenPath(outcome, path);
    if (SUCCEEDED(hr)) *chosen = true;
    return hr;
  }
  return kNoFolderChooser;
}

}  // namespace qv::plat
