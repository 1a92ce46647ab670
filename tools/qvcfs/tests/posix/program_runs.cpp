#include "tools/qvcfs/tests/posix/program_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace qv::cli::testing {
namespace {

// A file that collects one output stream of a child, removed when done.
class Capture {
 public:
  Capture() {
    char name[] = "/tmp/qvcfs-capture-XXXXXX";
    fd_ = mkstemp(name);
    if (fd_ < 0) throw std::runtime_error("cannot make a capture file");
    path_ = name;
  }
  ~Capture() {
    close(fd_);
    unlink(path_.c_str());
  }
  int Fd() const { return fd_; }
  std::string Text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// In the child: waits at the gate (when there is one), then becomes the program. Only
// async-signal-safe calls happen between fork and exec, apart from the environment changes,
// which touch only this process's copy.
[[noreturn]] void BecomeProgram(const ProgramStart& start, const Capture& out, const Capture& err,
                                int gate) {
  if (gate >= 0) {
    char go = 0;
    if (read(gate, &go, 1) != 1) _exit(126);
    close(gate);
  }
  dup2(out.Fd(), 1);
  dup2(err.Fd(), 2);
  if (!start.folder.empty() && chdir(start.folder.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : start.environment) {
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  std::vector<char*> argv;
  std::string program = start.program.string();
  argv.push_back(program.data());
  std::vector<std::string> arguments = start.arguments;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int WaitFor(pid_t child, long* peakKib) {
  int status = 0;
  struct rusage usage {};
  while (wait4(child, &status, 0, &usage) < 0) {
  }
  *peakKib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun RunProgram(const ProgramStart& start) { return RunTogether({start})[0]; }

ProgramRun RunProgramSignalled(const ProgramStart& start, const std::function<bool(pid_t)>& ready,
                               int signal, bool* signalled) {
  *signalled = false;
  Capture out, err;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot fork");
  if (child == 0) BecomeProgram(start, out, err, -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (std::chrono::steady_clock::now() < deadline && ready(child)) {
      *signalled = kill(child, signal) == 0;
      while (waitpid(child, &status, 0) < 0) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ProgramRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = out.Text();
  run.err = err.Text();
  return run;
}

std::vector<ProgramRun> RunTogether(const std::vector<ProgramStart>& starts) {
  int gate[2];
  if (pipe(gate) != 0) throw std::runtime_error("cannot make the gate");
  std::vector<std::unique_ptr<Capture>> outs, errs;
  std::vector<pid_t> children;
  for (const ProgramStart& start : starts) {
    outs.push_back(std::make_unique<Capture>());
    errs.push_back(std::make_unique<Capture>());
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
      close(gate[1]);
      BecomeProgram(start, *outs.back(), *errs.back(), gate[0]);
    }
    children.push_back(child);
  }
  close(gate[0]);
  // One write wakes every waiting child at once.
  const std::string go(starts.size(), 'g');
  if (write(gate[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) {
    close(gate[1]);
    throw std::runtime_error("cannot open the gate");
  }
  close(gate[1]);
  std::vector<ProgramRun> runs;
  for (size_t i = 0; i < children.size(); ++i) {
    ProgramRun run;
    run.status = WaitFor(children[i], &run.peakKib);
    run.out = outs[i]->Text();
    run.err = errs[i]->Text();
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace qv::cli::testing
