#include "hosts/teamworkspace/team_workspace.h"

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
    SetStore(std::move(store));
  });
}

}  // namespace qv::team
