// Eight processes editing three files of one workspace through the component for a bounded time:
// check out, edit, check in, undo, get. Every version names the version it was made from, so the
// stored history of each file can be walked back from its final contents: an accepted check-in
// missing from that walk is a lost update. A copy a checkout hands out that is not the stored
// version at that moment (read straight from the store while the checkout is held) is stale.
//
// The same run serves every host: each one says how its workspace is made and reached.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "hosts/core/file_store.h"
#include "hosts/core/host_workspace.h"
#include "platform/com/owners.h"

namespace qv::sample {

using hostcore::FileStore;
using hostcore::HostWorkspace;

struct EditedWorkspace {
  // Makes the new, empty workspace the run sets up its files in (in the test's process, and
  // closed before the editing processes start).
  std::function<std::unique_ptr<FileStore>()> createStore;
  // Reach the workspace afresh, in an editing process: the workspace object the component works
  // on, acting for the process's own user (one per process, 0 to 7), and a store of its own that
  // reads what is stored while a checkout is held.
  std::function<ComPtr<HostWorkspace>(int process)> openWorkspace;
  std::function<std::unique_ptr<FileStore>()> openStore;
  // How long the processes edit.
  std::chrono::seconds runTime{20};
};

// Runs the eight processes and fails the current test on a lost update, a stale copy, a failed
// command, or a run in which no check-in was accepted or no checkout ever contended.
void RunConcurrentEdits(const EditedWorkspace& workspace);

}  // namespace qv::sample
