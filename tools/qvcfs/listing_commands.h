// The subcommands that only read: what the workspace stores about files and their versions
// (summary, mine, list, log) and the state of the user's local copies (status). None changes
// the workspace or a local file.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

Outcome ShowSummary(const Invocation& in, const Services& services);
Outcome Mine(const Invocation& in, const Services& services);
Outcome Status(const Invocation& in, const WorkspaceSession& session);
Outcome List(const Invocation& in, const WorkspaceSession& workspace);
// Brings over the local copies that status found filed under an earlier identity.
Outcome MoveCopies(const Invocation& in, const WorkspaceSession& session);
Outcome Log(const Invocation& in, const WorkspaceSession& workspace);

}  // namespace qv::cli
