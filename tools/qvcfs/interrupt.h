// What an interrupt (Ctrl-C) leaves: the program ends at once with status 130, after one line on
// standard error that says what state the command left ("nothing was stored; OID 3 is still
// checked out to you"), so that nobody has to guess whether to run it again.
#pragma once

#include <string>

namespace qv::cli {

// The status of a program ended by an interrupt, as shells report one ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

// Makes an interrupt end the program with kExitInterrupted after the line; called once, first.
void EndOnInterrupt();

// While it lives, an interrupt says "qvcfs: interrupted while <doing>: <state>." Notes nest: the
// one made last is said, and the one before it again once that is gone. Without one an interrupt
// says only "qvcfs: interrupted."
class InterruptNote {
 public:
  InterruptNote(const std::string& doing, const std::string& state);
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;

 private:
  std::string previous_;
};

// The line an interrupt writes now (without the line break); for the platform's handler and for
// tests.
const char* InterruptLine();

}  // namespace qv::cli
