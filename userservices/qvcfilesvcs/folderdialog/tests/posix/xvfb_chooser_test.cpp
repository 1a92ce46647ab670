// ShowDialog with the real zenity on a virtual X server (Xvfb), driven by xdotool as a user
// would: a folder typed into the browser and confirmed, then a browser cancelled with Escape.
// A screenshot of the open browser is saved in the build tree (folder_chooser_dialog.png).
//
// Skipped, with the reason, when Xvfb, zenity or xdotool is missing.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::Bstr;
using qv::ComPtr;
using qv::IQVCCheckoutFolderDlg;
using qv::testing::ScopedEnv;
using OleString = std::basic_string<OLECHAR>;

constexpr char kTitle[] = "Choose a checkout folder";

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  if (path == nullptr) return false;
  std::string folders = path;
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    fs::path candidate = fs::path(folders.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a tool to its end and returns what it printed (its exit code in *status).
std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string output;
  if (rc == 0) {
    char chunk[1024];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, n);
    int waited = 0;
    waitpid(pid, &waited, 0);
    if (status != nullptr) *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  } else if (status != nullptr) {
    *status = -1;
  }
  close(fds[0]);
  return output;
}

// The first line written to `fd`, without its newline; empty when the writer closes its end or
// `wait` passes before a whole line has arrived.
std::string ReadLine(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::string();
    struct pollfd ready = {fd, POLLIN, 0};
    int polled = poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled != 1) return std::string();
    char chunk[16];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();
    line.append(chunk, static_cast<size_t>(n));
    const size_t end = line.find('\n');
    if (end != std::string::npos) return line.substr(0, end);
  }
}

// A virtual X server for the test's lifetime. It takes a display number of its own, derived from
// the process id and claimed by the server's listening socket, rather than the lowest free one: a
// server of another test program that is shutting down on a low number can otherwise take the
// socket of a new server on the same number with it.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    const int first = 100 + static_cast<int>(getpid() % 800);
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt) {
      Start(first + attempt);
    }
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N", or empty when the server did not come up.
  const std::string& Name() const { return display_; }

 private:
  // Starts a server on display `number`; display_ is set once it accepts connections. A number
  // that another server holds makes this server exit at once.
  void Start(int number) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets when its last running client leaves, and drops any
    // client still setting up its connection then; xdotool's short connections come and go while
    // the browser connects, which would otherwise now and then end the browser at its start.
    std::vector<std::string> args = {"Xvfb", ":" + std::to_string(number),
                                     "-displayfd", fd,
                                     "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp",
                                     "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number and then a newline, in two writes, once it accepts
    // connections, and closes the pipe unwritten when it cannot take the number. It exits when the
    // newline finds the pipe closed, so the pipe stays open until the whole line has arrived.
    const std::string announced = pid > 0 ? ReadLine(fds[0], 15s) : std::string();
    if (!announced.empty()) {
      display_ = ":" + announced;
      pid_ = pid;
    } else if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
  }

  pid_t pid_ = -1;
  std::string display_;
};

class XvfbChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "zenity", "xdotool"}) {
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    display_.emplace();
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
    env_.emplace_back("DISPLAY", display_->Name());
    env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
    env_.emplace_back("HOME", (temp_.Path() / "home").string());
    // No session bus or settings daemon on the virtual display: keep GTK quiet and local.
    env_.emplace_back("GSETTINGS_BACKEND", std::string("memory"));
    env_.emplace_back("NO_AT_BRIDGE", std::string("1"));
    fs::create_directories(temp_.Path() / "home");
    fs::create_directories(temp_.Path() / "work" / "check outs" / "project");
    ASSERT_EQ(S_OK, qv::QVCCheckoutFolderDlg::CreateInstance(
                        nullptr, qv::IID_IQVCCheckoutFolderDlg, spDialog_.ReceiveVoid()));
  }

  // A ShowDialog running on another thread, as the modal call it is. Should the test stop
  // before the browser closes, the display goes away, which ends the browser and the call.
  class BrowserCall {
   public:
    BrowserCall(XvfbChooserTest* test, std::future<std::pair<HRESULT, VARIANT_BOOL>> call)
        : test_(test), call_(std::move(call)) {}
    ~BrowserCall() {
      if (call_.valid() && call_.wait_for(0s) != std::future_status::ready) {
        test_->display_.reset();
        call_.wait();
      }
    }
    BrowserCall(const BrowserCall&) = delete;
    BrowserCall& operator=(const BrowserCall&) = delete;
    bool Ends(std::chrono::milliseconds wait = 30s) {
      return call_.wait_for(wait) == std::future_status::ready;
    }
    std::pair<HRESULT, VARIANT_BOOL> Result() { return call_.get(); }

   private:
    XvfbChooserTest* test_;
    std::future<std::pair<HRESULT, VARIANT_BOOL>> call_;
  };

  std::unique_ptr<BrowserCall> ShowInBackground() {
    IQVCCheckoutFolderDlg* dialog = spDialog_.Get();
    return std::make_unique<BrowserCall>(this, std::async(std::launch::async, [dialog] {
      VARIANT_BOOL ok = 0x5a5a;
      HRESULT hr = dialog->ShowDialog(nullptr, 0, &ok);
      return std::make_pair(hr, ok);
    }));
  }

  // The browser's window, once it is mapped; empty after 60 seconds without one, or when the
  // call has ended without showing one (its result is then reported).
  std::string WaitForBrowser(BrowserCall* call) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      if (call->Ends(0ms)) {
        auto [hr, ok] = call->Result();
        ADD_FAILURE() << "ShowDialog ended without a browser: 0x" << std::hex
                      << static_cast<uint32_t>(hr) << ", " << ok;
        return std::string();
      }
      std::string ids = RunTool({"xdotool", "search", "--onlyvisible", "--name", kTitle});
      if (!ids.empty()) {
        // Let the browser finish laying itself out before keys arrive.
        std::this_thread::sleep_for(1s);
        return ids.substr(0, ids.find('\n'));
      }
    }
    return std::string();
  }

  void Keys(const std::string& window, const std::vector<std::string>& keys) {
    RunTool({"xdotool", "windowfocus", "--sync", window});
    std::vector<std::string> args = {"xdotool", "key", "--delay", "100"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunTool(args);
  }

  void Type(const std::string& text) { RunTool({"xdotool", "type", "--delay", "40", text}); }

  OleString Selected() {
    Bstr bstrSelection;
    EXPECT_EQ(S_OK, spDialog_->get_SelectedFolder(bstrSelection.Receive()));
    return OleString(bstrSelection.Text());
  }

  qv::testing::TempFolder temp_;
  std::optional<VirtualDisplay> display_;
  std::list<ScopedEnv> env_;
  ComPtr<IQVCCheckoutFolderDlg> spDialog_;
};

TEST_F(XvfbChooserTest, ChooseAFolderThenCancel) {
  const fs::path wanted = temp_.Path() / "work" / "check outs" / "project";

  auto chosen = ShowInBackground();
  const std::string window = WaitForBrowser(chosen.get());
  ASSERT_FALSE(window.empty()) << "no browser appeared";
  if (OnPath("import")) {
    const fs::path shot = fs::path(QV_SCREENSHOT_DIR) / "folder_chooser_dialog.png";
    int status = -1;
    RunTool({"import", "-window", "root", shot.string()}, &status);
    EXPECT_EQ(0, status) << "screenshot " << shot;
    std::cout << "screenshot: " << shot.string() << "\n";
  }
  // The location field takes a typed path; Return confirms it.
  Keys(window, {"ctrl+l"});
  Type(wanted.string());
  std::this_thread::sleep_for(500ms);
  Keys(window, {"Return"});
  ASSERT_TRUE(chosen->Ends()) << "the browser did not close";
  auto [hr, ok] = chosen->Result();
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ(wanted.u16string(), Selected());

  // Escape cancels: no failure, no choice, and the earlier folder stays.
  auto cancelled = ShowInBackground();
  const std::string second = WaitForBrowser(cancelled.get());
  ASSERT_FALSE(second.empty()) << "no browser appeared the second time";
  Keys(second, {"Escape"});
  ASSERT_TRUE(cancelled->Ends()) << "Escape did not close it";
  auto [hrCancel, okCancel] = cancelled->Result();
  EXPECT_EQ(S_OK, hrCancel);
  EXPECT_EQ(VARIANT_FALSE, okCancel);
  EXPECT_EQ(wanted.u16string(), Selected());
}

}  // namespace
