/*
 * Redraws one status line on standard error from a thread of its own while a large transfer runs.
 * The constructor starts the thread only above a size threshold and when ShowsProgress agrees; the
 * destructor stops it and clears the line. The writer reports nothing: Run learns the amount
 * written from the size of the temporary file beside the target.
 */
#include "tools/qvcfs/progress.h"

#include <cstdio>
#include <system_error>

#include "tools/qvcfs/client_text.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

std::string Mebibytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

bool IsComponentTemporary(const fs::path& name) {
  const std::string text = name.filename().u8string();
  // 15 is 3 for "~qv", 8 digits and 4 for ".tmp"; the digits themselves are not checked.
  return text.size() == 15 && text.rfind("~qv", 0) == 0 && text.compare(11, 4, ".tmp") == 0;
}

// The size of the largest temporary beside the target; -1 when there is none.
int64_t WrittenSoFar(const fs::path& target) {
  std::error_code error;
  int64_t largest = -1;
  // With an error code a folder that cannot be listed ends the search instead of throwing, which
  // on the progress thread would end the program.
  for (fs::directory_iterator it(target.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (!IsComponentTemporary(it->path())) continue;
    std::error_code sizeError;
    const uintmax_t size = it->file_size(sizeError);
    if (!sizeError && static_cast<int64_t>(size) > largest) largest = static_cast<int64_t>(size);
  }
  return largest;
}

void WriteLine(const std::string& text) {
  // Returns to the line's start and erases what a longer earlier text left behind; empty text
  // clears the line.
  const std::string line = "\r" + text + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string ProgressText(const std::string& stage, uint64_t total, int64_t written,
                         std::chrono::seconds elapsed) {
  std::string text = "qvcfs: " + ShownSentence(stage) + ": ";
  if (written >= 0) {
    const uint64_t done = static_cast<uint64_t>(written);
    text += "writing " + Mebibytes(done) + " of " + Mebibytes(total);
    // A total of 0 would divide by zero. 3 MiB of 12 MiB shows 25%.
    if (total > 0) text += " (" + std::to_string(done * 100 / total) + "%)";
  } else {
    text += "transferring " + Mebibytes(total);
  }
  return text + ", " + std::to_string(elapsed.count()) + " s";
}

bool ShowsProgress(const Invocation& in) {
  return !in.json && !in.quiet && StandardErrorIsTerminal();
}

Progress::Progress(const Invocation& in, std::string stage, uint64_t total, fs::path target)
    : stage_(std::move(stage)), total_(total), target_(std::move(target)) {
  if (total_ <= kProgressThreshold || !ShowsProgress(in)) return;
  thread_ = std::thread([this] { Run(); });
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  // Set before the join, as Run loops until it sees this.
  done_ = true;
  thread_.join();
  WriteLine("");
}

void Progress::Run() {
  const auto start = std::chrono::steady_clock::now();
  while (!done_) {
    const int64_t written = target_.empty() ? -1 : WrittenSoFar(target_);
    WriteLine(ProgressText(stage_, total_, written,
                           std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - start)));
    // Waits 250 ms between redraws in short steps, so that the destructor is not held up for the
    // whole pause.
    for (int i = 0; i < 5 && !done_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace qv::cli
