/*
 * Makes the workspace object first, then opens or sets up its store inside AsThisHost and hands
 * that store to the base.
 */
#include "hosts/teamworkspace/team_workspace.h"

namespace qv::team {

ComPtr<TeamWorkspace> TeamWorkspace::Open(const std::string& conninfo, bool create,
                                          const TeamStoreOptions& options) {
  ComPtr<TeamWorkspace> spWorkspace = ComPtr<TeamWorkspace>::Copy(new ComObject<TeamWorkspace>());
  spWorkspace->AsThisHost([&] {
    std::unique_ptr<TeamFileStore> store = create ? TeamFileStore::Create(conninfo, options)
                                                  : TeamFileStore::Open(conninfo, options);
    // Read before the move on the next line, which leaves `store` empty.
    spWorkspace->serverLabel_ = store->Store().ServerLabel();
    spWorkspace->SetStore(std::move(store));
  });
  return spWorkspace;
}

}  // namespace qv::team
