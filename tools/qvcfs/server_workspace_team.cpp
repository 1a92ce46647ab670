// The team host over PostgreSQL, linked into builds that have libpq.
#include "tools/qvcfs/server_workspace.h"

#include "hosts/teamworkspace/pq_loader.h"
#include "hosts/teamworkspace/team_file_store.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {

bool CanOpenServerWorkspaces() noexcept { return true; }

// QV_PQ_PASSWORD_FILE must be a string literal, since it is joined to the next literal at compile
// time.
std::string PasswordSources() { return QV_PQ_PASSWORD_FILE ", PGPASSWORD or a service file"; }

ServerWorkspace OpenServerWorkspace(const std::string& address, bool create) {
  ComPtr<team::TeamWorkspace> spTeam = team::TeamWorkspace::Open(address, create);
  ServerWorkspace opened;
  opened.label = ToUtf8(spTeam->ServerLabel());
  // spTeam gives up its reference when this function returns, so the result needs its own, held as
  // the base type the rest of the client uses.
  opened.workspace = ComPtr<hostcore::HostWorkspace>::Copy(spTeam.Get());
  return opened;
}

std::unique_ptr<hostcore::FileStore> OpenServerStore(const std::string& address, bool create) {
  // Only create chooses between the two: Create sets up an empty database, Open expects a
  // workspace to be there.
  return create ? team::TeamFileStore::Create(address) : team::TeamFileStore::Open(address);
}

namespace {

team::TeamWorkspace& Team(hostcore::HostWorkspace& workspace) {
  // The pointer form of dynamic_cast gives null for another kind of workspace, which becomes a
  // refusal instead of std::bad_cast. The returned reference is borrowed and lives only as long as
  // workspace.
  auto* team = dynamic_cast<team::TeamWorkspace*>(&workspace);
  if (team == nullptr) {
    hostcore::Refuse(E_NOTIMPL, OLESTR("A workspace database file has no roles to set up: its "
                                       "rights are the file's. Use a team workspace for that."));
  }
  return *team;
}

}  // namespace

void SetUpTeam(hostcore::HostWorkspace& workspace) { Team(workspace).SetUpTeam(); }

void GrantTeamRight(hostcore::HostWorkspace& workspace, const hostcore::HostText& person,
                    const std::string& right) {
  // The starting value already stands for "member", so the last branch below only rejects. The
  // comparison is exact: "Admin" is refused.
  team::TeamRight kind = team::TeamRight::kMember;
  if (right == "reader") {
    kind = team::TeamRight::kReader;
  } else if (right == "admin") {
    kind = team::TeamRight::kAdmin;
  } else if (right != "member") {
    hostcore::Refuse(E_INVALIDARG, OLESTR("A right is reader, member or admin."));
  }
  // The right is checked before the workspace, so a wrong word gives E_INVALIDARG even for a
  // database file.
  Team(workspace).GrantRight(person, kind);
}

void RevokeTeamRights(hostcore::HostWorkspace& workspace, const hostcore::HostText& person) {
  Team(workspace).RevokeRights(person);
}

}  // namespace qv::cli
