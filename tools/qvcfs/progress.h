// One progress line on a terminal while a long transfer runs.
//
// The component's operations report nothing while they run, so the line is driven by what the
// client can see: the time; where the component writes a copy, the growth of the temporary file
// it writes beside the target ("~qv" and eight hexadecimal digits, ".tmp") before renaming it
// over the target; where it reads a local file to send, the position of the descriptor it reads
// it through (ReadPositionOf); and where the workspace is a database file of this machine, how
// much that file and its journal have grown while the contents are stored.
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

// The text of one progress line: the stage, what is being done ("writing", "reading",
// "storing") with the bytes done of the total when they can be watched (done is then not
// negative), and the time so far. Without a known count it says the total it transfers.
std::string ProgressText(const std::string& stage, const std::string& doing, uint64_t total,
                         int64_t done, std::chrono::seconds elapsed);
// The same for a copy being written: "writing" the bytes written.
std::string ProgressText(const std::string& stage, uint64_t total, int64_t written,
                         std::chrono::seconds elapsed);

// The position of the furthest read of this process on an open descriptor of `file` (the same
// file, by device and inode); -1 when no descriptor of this process holds it open, or where the
// platform does not tell (Windows).
int64_t ReadPositionOf(const std::filesystem::path& file);

// What a progress line watches, each part empty when it does not apply.
struct ProgressWatch {
  std::filesystem::path written;  // the copy the component writes
  std::filesystem::path read;     // the local file the component reads to send
  std::filesystem::path store;    // the workspace's database file, which grows as it stores
};

class Progress {
 public:
  // Shows the line, updated four times a second, from now until destruction, when the
  // transfer is over kProgressThreshold bytes, standard error is a terminal, and neither --json
  // nor --quiet was given; does nothing otherwise. `target` is the copy being written (empty
  // when nothing local is written).
  Progress(const Invocation& in, std::string stage, uint64_t total,
           std::filesystem::path target);
  // The same, watching what `watch` names: while the component reads the local file, how much
  // of it it has read; then, while the workspace stores it, how much its database file has
  // grown; while a copy is written, how much of it is written.
  Progress(const Invocation& in, std::string stage, uint64_t total, ProgressWatch watch);
  // Stops the updates and clears the line.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

 private:
  void Run();

  std::string stage_;
  uint64_t total_;
  ProgressWatch watch_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace qv::cli
