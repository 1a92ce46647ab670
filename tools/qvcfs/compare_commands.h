// The subcommand that compares a file's contents: a local copy with a stored version, or two
// stored versions.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

// diff OID [--version N [--version M]]: exit status 0 when the contents are equal, 1 when they
// differ, 2 on trouble (the row's failure status), as diff has it.
Outcome Diff(const Invocation& in, const WorkspaceSession& session);

// Why a diff line cannot run (more than two --version), or empty.
std::string CheckDiff(const Invocation& in);

}  // namespace qv::cli
