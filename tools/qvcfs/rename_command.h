// The subcommand that gives a stored file another name, and takes the user's own local copy of
// it along in the checkout tree.
#pragma once

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

// rename OID NEWNAME (hostcore::RenameStoredFile). The workspace refuses while another user
// holds the file, and a name a header line cannot carry, as add does. The user's local copy,
// <tree>/<workspace>/<OID>/<old name>, becomes .../<OID>/<new name> before the rename is
// committed: never through a link and never over anything standing at the new name (then the
// rename is refused and nothing changes). When the workspace fails to commit after the copy
// moved, the copy is moved back; where even that fails, the refusal says where the copy is.
Outcome Rename(const Invocation& in, const WorkspaceSession& session);

}  // namespace qv::cli
