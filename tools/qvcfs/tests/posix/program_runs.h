// Running the client as a separate process, as a person or a script does, and reading what it
// printed and how it ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv::cli::testing {

// One start of a program: its arguments (without the program name), the environment variables
// to set on top of the test's own (an empty value removes the variable), and its folder.
struct ProgramStart {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  std::filesystem::path folder;
};

struct ProgramRun {
  // The exit status; -1 when the program did not exit normally (a signal).
  int status = -1;
  std::string out;
  std::string err;
  // The most memory the program held at once (its peak resident set), in KiB; 0 when unknown.
  long peakKib = 0;
};

// Runs the program to its end.
ProgramRun RunProgram(const ProgramStart& start);

// Runs the program, and sends it `signal` as soon as `ready` (asked every millisecond with the
// child's process id) answers true; a program that ends first, or is not ready within 60
// seconds, gets no signal. *signalled says whether it got one.
ProgramRun RunProgramSignalled(const ProgramStart& start, const std::function<bool(pid_t)>& ready,
                               int signal, bool* signalled);

// Starts every program, holds them all at one gate until the last is ready, opens the gate at
// once, and waits for all of them: as close to simultaneous as two processes get.
std::vector<ProgramRun> RunTogether(const std::vector<ProgramStart>& starts);

}  // namespace qv::cli::testing
