// Builds without a PostgreSQL client library: server addresses are refused before anything runs.
#include "tools/qvcfs/server_workspace.h"

#include "hosts/core/host_failure.h"

namespace qv::cli {

// Callers ask this before OpenServerWorkspace; with false they can refuse a server address
// themselves.
bool CanOpenServerWorkspaces() noexcept { return false; }

std::string PasswordSources() {
  return "the client library's password file, PGPASSWORD or a service file";
}

// Refuse raises and does not return, which is why no ServerWorkspace is made. The parameters stay
// unnamed because the answer does not depend on the address or on create.
ServerWorkspace OpenServerWorkspace(const std::string&, bool) {
  hostcore::Refuse(E_NOTIMPL, OLESTR("This build of qvcfs cannot open server workspaces."));
}

std::unique_ptr<hostcore::FileStore> OpenServerStore(const std::string&, bool) {
  hostcore::Refuse(E_NOTIMPL, OLESTR("This build of qvcfs cannot open server workspaces."));
}

namespace {

// Shared by the three team commands below: with OpenServerWorkspace refusing, the workspace they
// receive is not a server one.
[[noreturn]] void NoTeam() {
  hostcore::Refuse(E_NOTIMPL, OLESTR("A workspace database file has no roles to set up: its "
                                     "rights are the file's. Use a team workspace for that."));
}

}  // namespace

void SetUpTeam(hostcore::HostWorkspace&) { NoTeam(); }
void GrantTeamRight(hostcore::HostWorkspace&, const hostcore::HostText&, const std::string&) {
  NoTeam();
}
void RevokeTeamRights(hostcore::HostWorkspace&, const hostcore::HostText&) { NoTeam(); }

}  // namespace qv::cli
