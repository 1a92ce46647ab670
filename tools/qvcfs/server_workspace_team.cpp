// The team host over PostgreSQL, linked into builds that have libpq.
#include "tools/qvcfs/server_workspace.h"

#include "hosts/teamworkspace/pq_loader.h"
#include "hosts/teamworkspace/team_file_store.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "tools/qvcfs/client_text.h"

namespace qv::cli {

bool CanOpenServerWorkspaces() noexcept { return true; }

std::string PasswordSources() { return QV_PQ_PASSWORD_FILE ", PGPASSWORD or a service file"; }

ServerWorkspace OpenServerWorkspace(const std::string& address, bool create) {
  ComPtr<team::TeamWorkspace> spTeam = team::TeamWorkspace::Open(address, create);
  ServerWorkspace opened;
  opened.label = ToUtf8(spTeam->ServerLabel());
  opened.workspace = ComPtr<hostcore::HostWorkspace>::Copy(spTeam.Get());
  return opened;
}

std::unique_ptr<hostcore::FileStore> OpenServerStore(const std::string& address, bool create) {
  return create ? team::TeamFileStore::Create(address) : team::TeamFileStore::Open(address);
}

}  // namespace qv::cli
