// The subcommands of a workspace's people rather than of the component: breaking a checkout,
// restoring and purging removed files (an administrator's), setting up a team workspace's roles
// and rights (its owner's), and what the history says to the holder of a broken checkout.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/qvcfs/commands.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

// unlock OID --force --reason TEXT: breaks whoever's checkout; refused without both, saying that
// the holder's own checkout ends with undo.
Outcome Unlock(const Invocation& in, const WorkspaceSession& session);
// restore OID [-m TEXT] and purge OID --reason TEXT.
Outcome Restore(const Invocation& in, const WorkspaceSession& session);
Outcome Purge(const Invocation& in, const WorkspaceSession& session);
// setup-team, add-member ROLE, add-admin ROLE, add-reader ROLE, drop-member ROLE.
Outcome TeamRights(const Invocation& in, const WorkspaceSession& session);

// The last break of a checkout of `oid`: whose it was, who broke it, when and why. None where the
// workspace keeps no breaks (a database file) or the file's checkout was never broken.
struct WorkspaceBreak {
  std::string holder;
  std::string by;
  std::string at;
  std::string reason;
};
std::optional<WorkspaceBreak> LastBreak(const WorkspaceSession& session, int32_t oid);
// The last break of every file nobody holds now, by OID, read at once (for a listing).
std::map<int32_t, WorkspaceBreak> LastBreaks(const WorkspaceSession& session);
// What the old holder is told: who broke the checkout, when and why, what the local copy at
// `copy` still holds (`edits`), and how to take the file again (keeping the edits, if any).
std::string BrokenCheckoutText(const WorkspaceBreak& broken, int32_t oid, const std::string& copy,
                               CopyEdits edits);

}  // namespace qv::cli
