// Concurrent editing (hosts/sampleworkspace/tests/posix/concurrent_edits.h) over the team host:
// one database of the throwaway server, each process on connections of its own.
#include <gtest/gtest.h>

#include "hosts/sampleworkspace/tests/posix/concurrent_edits.h"
#include "hosts/teamworkspace/team_workspace.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

TEST(TeamConcurrentEditsTest, EightProcessesLoseNoUpdateAndGetNoStaleCopy) {
  testing::TestDatabase database;
  const std::string conninfo = database.Conninfo();
  sample::EditedWorkspace workspace;
  workspace.createStore = [&] { return TeamFileStore::Create(conninfo); };
  workspace.openWorkspace = [&] {
    ComPtr<TeamWorkspace> spTeam = TeamWorkspace::Open(conninfo, false);
    return ComPtr<hostcore::HostWorkspace>::Copy(spTeam.Get());
  };
  workspace.openStore = [&] { return TeamFileStore::Open(conninfo); };
  workspace.runTime = std::chrono::seconds(12);
  sample::RunConcurrentEdits(workspace);
}

}  // namespace
}  // namespace qv::team
