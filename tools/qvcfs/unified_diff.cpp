#include "tools/qvcfs/unified_diff.h"

#include <dtl/dtl.hpp>

#include <algorithm>
#include <vector>

namespace qv::cli {
namespace {

constexpr long long kContext = 3;

// The lines of a text, each with its line feed; a last line without one is kept as it is, so
// that it differs from the same line with one, as diff has it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end + 1 - at));
    at = end + 1;
  }
  return lines;
}

enum class Kind { kCommon, kDelete, kAdd };

struct Step {
  Kind kind;
  const std::string* line;
};

// "a,b" of a hunk's range as diff writes it: the count is left out when it is 1, and an empty
// range names the line before it.
std::string Range(long long start, long long count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

void AppendLine(char mark, const std::string& line, std::string* out) {
  *out += mark;
  *out += line;
  if (line.empty() || line.back() != '\n') *out += "\n\\ No newline at end of file\n";
}

}  // namespace

bool LooksBinary(const std::string& bytes) {
  return bytes.find('\0', 0) < std::min<size_t>(bytes.size(), 8000);
}

std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeLabel, const std::string& afterLabel) {
  if (before == after) return std::string();
  const std::vector<std::string> a = Lines(before);
  const std::vector<std::string> b = Lines(after);
  dtl::Diff<std::string> diff(a, b);
  diff.compose();
  // The edit script, with each run of changes put as diff prints it: deletions, then additions.
  std::vector<Step> steps;
  std::vector<Step> deletes;
  std::vector<Step> adds;
  auto flush = [&] {
    steps.insert(steps.end(), deletes.begin(), deletes.end());
    steps.insert(steps.end(), adds.begin(), adds.end());
    deletes.clear();
    adds.clear();
  };
  // Held here: the steps point into it.
  const auto script = diff.getSes().getSequence();
  for (const auto& [line, info] : script) {
    if (info.type == dtl::SES_COMMON) {
      flush();
      steps.push_back({Kind::kCommon, &line});
    } else if (info.type == dtl::SES_DELETE) {
      deletes.push_back({Kind::kDelete, &line});
    } else {
      adds.push_back({Kind::kAdd, &line});
    }
  }
  flush();

  std::string out = "--- " + beforeLabel + "\n+++ " + afterLabel + "\n";
  const long long n = static_cast<long long>(steps.size());
  // The line numbers in each side at every step, for the hunks' ranges.
  std::vector<long long> lineA(n + 1, 1);
  std::vector<long long> lineB(n + 1, 1);
  for (long long i = 0; i < n; ++i) {
    lineA[i + 1] = lineA[i] + (steps[i].kind != Kind::kAdd ? 1 : 0);
    lineB[i + 1] = lineB[i] + (steps[i].kind != Kind::kDelete ? 1 : 0);
  }
  long long i = 0;
  while (i < n) {
    while (i < n && steps[i].kind == Kind::kCommon) ++i;
    if (i == n) break;
    // A hunk: context before the first change, then changes until a run of more than twice the
    // context of common lines (or the end), then context after the last change.
    const long long first = std::max(0LL, i - kContext);
    long long last = i;  // one past the last change
    long long j = i;
    while (j < n) {
      if (steps[j].kind != Kind::kCommon) {
        last = ++j;
        continue;
      }
      long long run = j;
      while (run < n && steps[run].kind == Kind::kCommon) ++run;
      if (run == n || run - j > 2 * kContext) break;
      j = run;
    }
    const long long end = std::min(n, last + kContext);
    long long countA = 0;
    long long countB = 0;
    for (long long k = first; k < end; ++k) {
      if (steps[k].kind != Kind::kAdd) ++countA;
      if (steps[k].kind != Kind::kDelete) ++countB;
    }
    out += "@@ -" + Range(lineA[first], countA) + " +" + Range(lineB[first], countB) + " @@\n";
    for (long long k = first; k < end; ++k) {
      const char mark = steps[k].kind == Kind::kCommon ? ' ' : steps[k].kind == Kind::kDelete ? '-' : '+';
      AppendLine(mark, *steps[k].line, &out);
    }
    i = end;
  }
  return out;
}

}  // namespace qv::cli
