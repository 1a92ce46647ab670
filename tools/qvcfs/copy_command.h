// The subcommand that copies a whole workspace into a new one: a database file to a team
// workspace on a server, a server's to a file, a file to another file.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

// copy-workspace FROM TO (hostcore::CopyWorkspace). A database file named by TO must not exist:
// the copy is made under a temporary name in its folder and given the name only when whole and
// checked. A server's database named by TO must hold no workspace yet, or an empty one.
Outcome CopyWorkspaceCommand(const Invocation& in);

}  // namespace qv::cli
