/*
 * Puts a PostgreSQL store under the host core's workspace object and ties that object to the role
 * that logged in. OpenServer opens the store, then sets the label, the team pointer and the
 * current user from it before handing it to the base class. The owner's commands go through that
 * pointer, so they need a successful OpenServer first.
 */
#include "hosts/teamworkspace/team_workspace.h"

#include "hosts/teamworkspace/pq_loader.h"

namespace qv::team {

ComPtr<TeamWorkspace> TeamWorkspace::Open(const std::string& conninfo, bool create,
                                          const TeamStoreOptions& options) {
  ComPtr<TeamWorkspace> spWorkspace = ComPtr<TeamWorkspace>::Copy(new ComObject<TeamWorkspace>());
  spWorkspace->OpenServer(conninfo, create, options);
  return spWorkspace;
}

void TeamWorkspace::OpenServer(const std::string& conninfo, bool create,
                               const TeamStoreOptions& options) {
  AsThisHost([&] {
    std::unique_ptr<TeamFileStore> store = create ? TeamFileStore::Create(conninfo, options)
                                                  : TeamFileStore::Open(conninfo, options);
    serverLabel_ = store->Store().ServerLabel();
    // Does not own the store: the move below hands ownership to the base class but leaves the
    // store at the same address, so this pointer stays good.
    team_ = &store->Store();
    SetUserOfHost(store->Store().Role());
    SetStore(std::move(store));
  });
}

void TeamWorkspace::RequireUsableUser(const HostText& user) const {
  // Before a store is opened there is no role to compare with, so any name passes.
  if (team_ == nullptr || user == team_->Role()) return;
  hostcore::Refuse(E_ACCESSDENIED,
                 HostText(OLESTR("On a team workspace the user is the database role that logged "
                                 "in, ")) +
                     team_->Role() + OLESTR(", and nobody else: '") + user +
                     OLESTR("' would be another person. To act as ") + user +
                     OLESTR(", log in with that role (its own password in " QV_PQ_PASSWORD_FILE ")."));
}

void TeamWorkspace::SetUpTeam() {
  AsThisHost([&] { team_->SetUpTeam(); });
}

void TeamWorkspace::GrantRight(const HostText& person, TeamRight right) {
  AsThisHost([&] { team_->GrantRight(person, right); });
}

void TeamWorkspace::RevokeRights(const HostText& person) {
  AsThisHost([&] { team_->RevokeRights(person); });
}

}  // namespace qv::team
