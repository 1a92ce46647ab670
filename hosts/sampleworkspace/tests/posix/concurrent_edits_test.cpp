// Concurrent editing (concurrent_edits.h) over the reference host: one database file.
#include <gtest/gtest.h>

#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "hosts/sampleworkspace/tests/posix/concurrent_edits.h"
#include "hosts/sampleworkspace/tests/test_support.h"

namespace qv::sample {

using hostcore::HostText;
using hostcore::HostWorkspace;
namespace {

// The creator may make the database, while every later open demands an existing file, so a wrong
// path fails instead of quietly starting an empty workspace.
TEST(ConcurrentEditsTest, EightProcessesLoseNoUpdateAndGetNoStaleCopy) {
  testing::ScratchFolder folder;
  const HostText database = folder.File("ws.db");
  EditedWorkspace workspace;
  workspace.createStore = [&] { return WorkspaceStore::Open(database, OpenMode::kCreateIfMissing); };
  // The process number becomes the user name, so process 3 acts as user3 and holders can be told
  // apart.
  workspace.openWorkspace = [&](int process) {
    ComPtr<SampleWorkspace> spSample = SampleWorkspace::Open(database, OpenMode::kOpenExisting);
    spSample->SetCurrentUser(hostcore::FromUtf8("user" + std::to_string(process), OLESTR("user")));
    // The local pointer gives up its reference on return, so the result must carry one of its own.
    return ComPtr<HostWorkspace>::Copy(spSample.Get());
  };
  workspace.openStore = [&] { return WorkspaceStore::Open(database, OpenMode::kOpenExisting); };
  RunConcurrentEdits(workspace);
}

}  // namespace
}  // namespace qv::sample
