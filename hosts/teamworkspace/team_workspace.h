// The team host's workspace object: the host core's workspace and command objects over a
// PostgreSQL database, so a team's clients run the same commands as the reference host's.
#pragma once

#include <string>

#include "hosts/core/host_workspace.h"
#include "hosts/teamworkspace/team_file_store.h"

namespace qv::team {

// The source of the records this host raises itself; the server's own messages keep theirs
// ("PostgreSQL").
inline const OLECHAR* const kTeamWorkspaceSource = OLESTR("TeamWorkspace");

class TeamWorkspace : public hostcore::HostWorkspace {
 public:
  // A workspace over the database that `conninfo` names (TeamStore::Open), or (with `create`)
  // over a workspace set up in it first when it holds none (TeamStore::Create). Its current user
  // is the role that logged in, and no other can be set (SetCurrentUser refuses any other
  // name). Raises HostFailure when the server or database refuses.
  static ComPtr<TeamWorkspace> Open(const std::string& conninfo, bool create,
                                    const TeamStoreOptions& options = {});

  // The server and database the workspace was opened on, without credentials (for people:
  // "database 'projectx' on db1.example:5432 as alice").
  const HostText& ServerLabel() const noexcept { return serverLabel_; }

  // The owner's set-up of roles and rights (TeamStore::SetUpTeam, GrantRight, RevokeRights).
  void SetUpTeam();
  void GrantRight(const HostText& person, TeamRight right);
  void RevokeRights(const HostText& person);

 protected:
  TeamWorkspace() : HostWorkspace(kTeamWorkspaceSource) {}
  ~TeamWorkspace() override = default;

  // Opens (or with `create` sets up) the workspace as Open does, replacing any store this object
  // had; for objects that exist before their database is named (the class for scripts).
  void OpenServer(const std::string& conninfo, bool create, const TeamStoreOptions& options = {});

  // Any name but the role's is refused, saying why.
  void RequireUsableUser(const HostText& user) const override;

 private:
  HostText serverLabel_;
  // The store the workspace owns (HostWorkspace's), for the owner's commands.
  TeamStore* team_ = nullptr;
};

}  // namespace qv::team
