// The end at an interrupt on Windows: a console control handler (it runs on a thread of its own)
// that writes the line and ends the process.
#include <windows.h>

#include <cstring>

#include "tools/qvcfs/interrupt.h"

namespace qv::cli {
namespace {

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  const char* line = InterruptLine();
  DWORD written = 0;
  ::WriteFile(stream, "\r", 1, &written, nullptr);
  ::WriteFile(stream, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  ::WriteFile(stream, "\n", 1, &written, nullptr);
  ::ExitProcess(kExitInterrupted);
}

}  // namespace

void EndOnInterrupt() { ::SetConsoleCtrlHandler(OnControl, TRUE); }

}  // namespace qv::cli
