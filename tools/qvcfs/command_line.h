// The client's command line.
#pragma once

#include <cstdint>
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
// A command line that cannot be run is answered as text, or, when the arguments hold --json, as
// {"ok":false,"command":null,"action":"reading the command line","hr":"E_INVALIDARG",
// "errors":[...]}; invocation->json then tells which.
int ParseCommandLine(const std::vector<std::string>& arguments, Invocation* invocation,
                     std::string* message);

// Reads an OID: decimal digits with an optional minus sign, no leading zeros (so "010" and
// "0x10" are refused rather than read as 8 or 16), within 32 bits. False with a reason for
// people otherwise.
bool ParseOid(const std::string& text, int32_t* oid, std::string* reason);

}  // namespace qv::cli
