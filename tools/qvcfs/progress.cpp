#include "tools/qvcfs/progress.h"

#include <algorithm>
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

// The bytes of the database file and its journals; what they grow by is what was stored.
uint64_t StoreBytes(const fs::path& store) {
  uint64_t bytes = 0;
  for (const char* suffix : {"", "-wal", "-journal"}) {
    std::error_code error;
    const uintmax_t size = fs::file_size(store.string() + suffix, error);
    if (!error) bytes += size;
  }
  return bytes;
}

void WriteLine(const std::string& text) {
  // Returns to the line's start and erases what a longer earlier text left behind; empty text
  // clears the line.
  const std::string line = "\r" + text + "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string ProgressText(const std::string& stage, const std::string& doing, uint64_t total,
                         int64_t done, std::chrono::seconds elapsed) {
  std::string text = "qvcfs: " + ShownSentence(stage) + ": ";
  if (done >= 0) {
    const uint64_t bytes = std::min(static_cast<uint64_t>(done), total);
    text += doing + " " + Mebibytes(bytes) + " of " + Mebibytes(total);
    if (total > 0) text += " (" + std::to_string(bytes * 100 / total) + "%)";
  } else {
    text += "transferring " + Mebibytes(total);
  }
  return text + ", " + std::to_string(elapsed.count()) + " s";
}

std::string ProgressText(const std::string& stage, uint64_t total, int64_t written,
                         std::chrono::seconds elapsed) {
  return ProgressText(stage, "writing", total, written, elapsed);
}

bool ShowsProgress(const Invocation& in) {
  return !in.json && !in.quiet && StandardErrorIsTerminal();
}

Progress::Progress(const Invocation& in, std::string stage, uint64_t total, fs::path target)
    : Progress(in, std::move(stage), total, ProgressWatch{std::move(target), {}, {}}) {}

Progress::Progress(const Invocation& in, std::string stage, uint64_t total, ProgressWatch watch)
    : stage_(std::move(stage)), total_(total), watch_(std::move(watch)) {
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
  std::error_code error;
  const bool watchesStore = !watch_.store.empty() && fs::is_regular_file(watch_.store, error);
  const uint64_t storeBefore = watchesStore ? StoreBytes(watch_.store) : 0;
  int64_t lastRead = -1;
  // The stages are looked at every 50 ms and the line is written every 250 ms with the last one
  // seen: a stage shorter than the line's interval (the component's read of a file it hashes
  // before it sends it) still shows, however the two fall.
  for (int look = 0; !done_; ++look) {
    std::string doing = "writing";
    int64_t done = watch_.written.empty() ? -1 : WrittenSoFar(watch_.written);
    if (!watch_.read.empty()) {
      // The component reads the file (once or twice) and sends it; the workspace stores it;
      // after an add the component copies the file into the checkout tree.
      const int64_t position = ReadPositionOf(watch_.read);
      const uint64_t store = watchesStore ? StoreBytes(watch_.store) : 0;
      const uint64_t stored = store > storeBefore ? store - storeBefore : 0;
      if (position >= 0) {
        doing = stored > 0 ? "copying into the checkout tree" : "reading";
        done = lastRead = position;
      } else if (stored > 0) {
        doing = "storing";
        done = static_cast<int64_t>(stored);
      } else {
        doing = "reading";
        done = lastRead;
      }
    }
    if (look % 5 == 0) {
      WriteLine(ProgressText(stage_, doing, total_, done,
                             std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qv::cli
