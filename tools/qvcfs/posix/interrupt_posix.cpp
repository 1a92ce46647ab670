// The end at an interrupt on POSIX: a SIGINT handler that writes the line and exits.
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "tools/qvcfs/interrupt.h"

namespace qv::cli {
namespace {

bool g_terminal = false;

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Only what may run in a signal handler: write and _exit.
void OnInterrupt(int) {
  // A progress line may stand on the terminal: the line takes its place.
  if (g_terminal) WriteAll("\r\x1b[K", 4);
  const char* line = InterruptLine();
  WriteAll(line, std::strlen(line));
  WriteAll("\n", 1);
  _exit(kExitInterrupted);
}

}  // namespace

void EndOnInterrupt() {
  g_terminal = isatty(STDERR_FILENO) == 1;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace qv::cli
