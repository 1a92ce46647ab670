// Whether the client's output goes to a terminal.
#include <unistd.h>

#include "tools/qvcfs/progress.h"

namespace qv::cli {

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace qv::cli
