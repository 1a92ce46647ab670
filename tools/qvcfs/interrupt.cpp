#include "tools/qvcfs/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "tools/qvcfs/client_text.h"

namespace qv::cli {
namespace {

// Two fixed lines, so that a handler reads a whole one while the other is written: a switch of
// the index publishes the line just written.
constexpr size_t kLineBytes = 1024;
char g_lines[2][kLineBytes] = {"qvcfs: interrupted.", "qvcfs: interrupted."};
std::atomic<int> g_current{0};
std::string g_text = "qvcfs: interrupted.";  // the current line, for nesting

void Publish(const std::string& text) {
  g_text = text;
  const int next = 1 - g_current.load();
  // A line too long for its room is cut where a character begins.
  size_t length = std::min(text.size(), kLineBytes - 1);
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::memcpy(g_lines[next], text.data(), length);
  g_lines[next][length] = 0;
  g_current.store(next);
}

}  // namespace

InterruptNote::InterruptNote(const std::string& doing, const std::string& state)
    : previous_(g_text) {
  Publish("qvcfs: interrupted while " + ShownSentence(doing) + ": " + ShownSentence(state) + ".");
}

InterruptNote::~InterruptNote() { Publish(previous_); }

const char* InterruptLine() { return g_lines[g_current.load()]; }

}  // namespace qv::cli
