// Support for tests that interrupt transfers: contents and their responses, a look at a folder,
// and a child process that runs one transfer and reports its result.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "platform/com/com.h"
#include "tests/support/test_host.h"

namespace qv::reliability {

using qv::testhost::OleString;

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(n, '\0');
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = random();
    for (int k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(word >> (8 * k));
  }
  for (; i < n; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// Base64 of the bytes with padding, written independently of the component's codec.
inline OleString Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  OleString text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    auto byte = [&](size_t k) -> uint32_t {
      return k < bytes.size() ? static_cast<uint8_t>(bytes[k]) : 0u;
    };
    const uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    text += static_cast<OLECHAR>(kAlphabet[(group >> 18) & 63]);
    text += static_cast<OLECHAR>(kAlphabet[(group >> 12) & 63]);
    text += static_cast<OLECHAR>(i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=');
    text += static_cast<OLECHAR>(i + 2 < bytes.size() ? kAlphabet[group & 63] : '=');
  }
  return text;
}

// A response that carries contents: a header line, a carriage return and their base64.
inline OleString Base64Response(const std::string& bytes) {
  return OLESTR("GetFile Filename='f.bin'\r") + Base64(bytes);
}

// A file's bytes, or empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::string();
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The names in a folder; a temporary file left behind shows here.
inline std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// The component's temporary names: "~qv", eight lower-case hexadecimal digits, ".tmp".
inline bool IsOwnTemporaryName(const std::string& name) {
  if (name.size() != 15 || name.compare(0, 3, "~qv") != 0 || name.compare(11, 4, ".tmp") != 0) {
    return false;
  }
  for (size_t i = 3; i < 11; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// How a child's transfer ended.
struct ChildResult {
  bool reported = false;  // the child sent its HRESULT
  HRESULT hr = static_cast<HRESULT>(0xdeadbeef);
  bool killed = false;  // ended by SIGKILL
  int status = 0;       // its wait status
  std::string Show() const {
    return "reported " + std::to_string(reported) + ", killed " + std::to_string(killed) +
           ", wait status " + std::to_string(status);
  }
};

// True once the child has ended (it is not reaped).
inline bool HasEnded(pid_t child) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Runs `body` in a forked child and sends its HRESULT back; `watch`, if given, runs in this
// process meanwhile (it may kill the child). The child ends with _exit, running no destructor.
inline ChildResult RunInChild(const std::function<HRESULT()>& body,
                              const std::function<void(pid_t)>& watch = {}) {
  ChildResult result;
  int channel[2];
  if (pipe(channel) != 0) return result;
  const pid_t child = fork();
  if (child == -1) return result;
  if (child == 0) {
    close(channel[0]);
    HRESULT hr = body();
    const ssize_t sent = write(channel[1], &hr, sizeof hr);
    _exit(sent == static_cast<ssize_t>(sizeof hr) ? 0 : 2);
  }
  close(channel[1]);
  if (watch) watch(child);
  HRESULT hr = 0;
  size_t got = 0;
  while (got < sizeof hr) {
    const ssize_t n = read(channel[0], reinterpret_cast<char*>(&hr) + got, sizeof hr - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(channel[0]);
  if (got == sizeof hr) {
    result.reported = true;
    result.hr = hr;
  }
  while (waitpid(child, &result.status, 0) == -1 && errno == EINTR) {
  }
  result.killed = WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGKILL;
  return result;
}

// Where a kill falls: after a delay from the child's start, or once a number of bytes of the
// temporary file are on disk.
struct KillPlan {
  bool byBytes = false;
  long delayMicros = 0;
  long long bytes = 0;

  // Alternately by time and by bytes, uniformly over a whole transfer (and a little past its
  // measured time, so that some kills fall around its last steps).
  static KillPlan Random(int point, long wholeMicros, long long wholeBytes, std::mt19937& random) {
    KillPlan plan;
    plan.byBytes = point % 2 == 1;
    const long latest = wholeMicros + wholeMicros / 4;
    plan.delayMicros = std::uniform_int_distribution<long>(0, latest)(random);
    plan.bytes = std::uniform_int_distribution<long long>(0, wholeBytes)(random);
    return plan;
  }
  std::string Show() const {
    return byBytes ? "killed once " + std::to_string(bytes) + " bytes were on disk"
                   : "killed after " + std::to_string(delayMicros) + " us";
  }
};

// The size of the first file in the folder other than the target and those left behind earlier;
// -1 while there is none.
inline long long TemporarySize(const std::filesystem::path& folder, const std::string& targetName,
                               const std::set<std::string>& leftBehind) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == targetName || leftBehind.count(name) != 0) continue;
    struct stat st;
    if (::stat(it->path().c_str(), &st) == 0) return static_cast<long long>(st.st_size);
  }
  return -1;
}

inline void SleepMicroseconds(long us) {
  struct timespec pause = {us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&pause, &pause) != 0) {
  }
}

// Kills the child with SIGKILL as the plan says (at once if it ends first). True when a new
// temporary file was beside the target at that moment.
inline bool KillDuring(pid_t child, const std::filesystem::path& folder,
                       const std::string& targetName, const std::set<std::string>& leftBehind,
                       const KillPlan& plan) {
  if (!plan.byBytes) {
    SleepMicroseconds(plan.delayMicros);
  } else {
    while (TemporarySize(folder, targetName, leftBehind) < plan.bytes && !HasEnded(child)) {
      SleepMicroseconds(20);
    }
  }
  const bool sawTemporary = TemporarySize(folder, targetName, leftBehind) >= 0;
  kill(child, SIGKILL);
  return sawTemporary;
}

}  // namespace qv::reliability
