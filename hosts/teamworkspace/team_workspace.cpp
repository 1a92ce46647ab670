#include "hosts/teamworkspace/team_workspace.h"

namespace qv::team {

ComPtr<TeamWorkspace> TeamWorkspace::Open(const std::string& conninfo, bool create,
                                          const TeamStoreOptions& options) {
  ComPtr<TeamWorkspace> spWorkspace = ComPtr<TeamWorkspace>::Copy(new ComObject<TeamWorkspace>());
  spWorkspace->SetStore(create ? TeamFileStore::Create(conninfo, options)
                               : TeamFileStore::Open(conninfo, options));
  return spWorkspace;
}

}  // namespace qv::team
