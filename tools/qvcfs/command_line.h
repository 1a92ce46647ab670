// The client's command line.
#pragma once

#include <string>
#include <vector>

#include "tools/qvcfs/commands.h"

namespace qv::cli {

// Exit statuses: success, a refused or failed operation, and a command line that cannot be run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Reads the arguments (without the program name) into *invocation. Returns -1 when the
// invocation is to run; otherwise the exit status to end with (kExitSuccess after --help,
// kExitUsage for a command line that cannot be run), with what to print in *message.
int ParseCommandLine(const std::vector<std::string>& arguments, Invocation* invocation,
                     std::string* message);

}  // namespace qv::cli
