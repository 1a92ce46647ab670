// One progress line on a terminal while a long transfer runs.
//
// The component's operations report nothing while they run, so the line is driven by what the
// client can see: the time, and, where the component writes a copy, the growth of the temporary
// file it writes beside the target ("~qv" and eight hexadecimal digits, ".tmp") before renaming
// it over the target.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "tools/qvcfs/commands.h"

namespace qv::cli {

// Transfers above this many bytes show a progress line.
inline constexpr uint64_t kProgressThreshold = 16ull << 20;

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

// True when `in` may show a progress line: standard error is a terminal and neither --json nor
// --quiet was given.
bool ShowsProgress(const Invocation& in);

// The text of one progress line: the stage, the bytes written of the total when a written copy
// can be watched (written is then not negative), and the time so far.
std::string ProgressText(const std::string& stage, uint64_t total, int64_t written,
                         std::chrono::seconds elapsed);

class Progress {
 public:
  // Shows the line, updated four times a second, from now until destruction, when the
  // transfer is over kProgressThreshold bytes, standard error is a terminal, and neither --json
  // nor --quiet was given; does nothing otherwise. `target` is the copy being written (empty
  // when nothing local is written).
  Progress(const Invocation& in, std::string stage, uint64_t total,
           std::filesystem::path target);
  // Stops the updates and clears the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void Run();

  std::string stage_;
  uint64_t total_;
  std::filesystem::path target_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace qv::cli
