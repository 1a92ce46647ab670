// Workspaces on a database server (the team host), where this build of the client has one.
#pragma once

#include <memory>
#include <string>

#include "hosts/core/host_workspace.h"
#include "platform/com/owners.h"

namespace qv::cli {

// Whether this build can open a workspace on a database server (every build with the team host:
// Linux, and Windows with the libpq.dll built beside the program).
bool CanOpenServerWorkspaces() noexcept;

// Where the client library reads a password from on this system, for messages:
// "~/.pgpass, PGPASSWORD or a service file".
std::string PasswordSources();

// Why a build that cannot open server workspaces refuses a server address, and what to do.
inline std::string ServerWorkspacesUnavailable() {
  return "This build of qvcfs cannot open server workspaces: it has no PostgreSQL client "
         "library. Name a workspace database file with --workspace, or use qvcfs on Linux for a "
         "team workspace.";
}

struct ServerWorkspace {
  ComPtr<hostcore::HostWorkspace> workspace;
  // The server, database and role, without credentials, for people.
  std::string label;
};

// Opens the team workspace in the database that `address` (a postgresql:// URI, handed to the
// client library as it is) names; `create` first sets one up in an empty database. Raises
// hostcore::HostFailure with the host's reasons (an unreachable server, an empty database without
// `create`, a database that holds something else). Only called when CanOpenServerWorkspaces().
ServerWorkspace OpenServerWorkspace(const std::string& address, bool create);

// The store of the team workspace that `address` names, for copying a whole workspace; `create`
// first sets one up in an empty database. Raises as OpenServerWorkspace does.
std::unique_ptr<hostcore::FileStore> OpenServerStore(const std::string& address, bool create);

// The owner's commands on a server workspace (`workspace` as OpenServerWorkspace gave it): make
// its group roles and rights, make an existing role a reader, member or administrator ("reader",
// "member", "admin"), take every right from one. They issue GRANT and REVOKE on the server and
// never ask for, set or keep a password. Raise hostcore::HostFailure with the server's reasons.
void SetUpTeam(hostcore::HostWorkspace& workspace);
void GrantTeamRight(hostcore::HostWorkspace& workspace, const hostcore::HostText& person,
                    const std::string& right);
void RevokeTeamRights(hostcore::HostWorkspace& workspace, const hostcore::HostText& person);

}  // namespace qv::cli
