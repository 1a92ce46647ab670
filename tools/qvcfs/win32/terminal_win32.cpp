// Whether the client's standard error is a console that can show the progress line.
#include <windows.h>

#include "tools/qvcfs/progress.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace qv::cli {

// The line is redrawn with escape sequences (carriage return, erase to end of line), which a
// console follows only with virtual-terminal processing on: a console that cannot turn it on
// gets no progress line rather than a screen of stray characters. A pipe or file is no console.
bool StandardErrorIsTerminal() {
  const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  if (::GetFileType(stream) != FILE_TYPE_CHAR) return false;
  DWORD mode = 0;
  if (!::GetConsoleMode(stream, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(stream, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows tells no other code's file positions; the line then says what it transfers.
int64_t ReadPositionOf(const std::filesystem::path&) { return -1; }

}  // namespace qv::cli
