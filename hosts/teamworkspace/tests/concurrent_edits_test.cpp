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
  // One person (a role of its own, a member of the workspace) per editing process.
  std::vector<std::string> people;
  for (int process = 0; process < 8; ++process) {
    people.push_back(database.MakePerson("user" + std::to_string(process)));
  }
  sample::EditedWorkspace workspace;
  workspace.createStore = [&] {
    std::unique_ptr<TeamFileStore> store = TeamFileStore::Create(conninfo);
    database.SetUpTeam(people);
    return store;
  };
  workspace.openWorkspace = [&](int process) {
    ComPtr<TeamWorkspace> spTeam =
        TeamWorkspace::Open(database.ConninfoAs(people[static_cast<size_t>(process)]), false);
    return ComPtr<hostcore::HostWorkspace>::Copy(spTeam.Get());
  };
  workspace.openStore = [&] { return TeamFileStore::Open(conninfo); };
  workspace.runTime = std::chrono::seconds(12);
  sample::RunConcurrentEdits(workspace);
}

}  // namespace
}  // namespace qv::team
