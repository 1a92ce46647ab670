// A checkout tree of its own for each test, and a look at what a test left on disk.
//
// On Linux the roaming data folder is pointed (XDG_DATA_HOME) at a fresh folder a few levels
// below a temporary root, so that a name that climbs out of the tree lands inside the root, where
// the test sees it; the root goes when the test ends. On Windows the data folder is the user's
// own and shared with every test running at the same time: the scan root is the data folder, and
// a test removes only what lies under folders it made itself (its own workspace folder).
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/test_host.h"

namespace qv::testing {

class CheckoutTree {
 public:
  CheckoutTree();
  ~CheckoutTree();
  CheckoutTree(const CheckoutTree&) = delete;
  CheckoutTree& operator=(const CheckoutTree&) = delete;

  // The roaming data folder as the platform reports it, and the tree inside it.
  const qv::testhost::OleString& DataFolder() const { return dataFolder_; }
  qv::testhost::OleString Tree() const;
  // A workspace folder name of this tree's own, which no other test uses; what lies under it is
  // removed when the tree goes.
  const qv::testhost::OleString& OwnWorkspace() const { return ownWorkspace_; }
  // The expected checkout path of a workspace folder, OID and file name (none: the OID folder).
  qv::testhost::OleString PathOf(const qv::testhost::OleString& workspaceFolder, LONG OID,
                                 const OLECHAR* file) const;

  // Every file and folder below the scan root that was not there when the tree was made.
  std::set<std::filesystem::path> NewEntries() const;
  // The new entries that do not lie inside the checkout tree.
  std::set<std::filesystem::path> NewEntriesOutsideTree() const;
  // The new entries at or below `folder`.
  std::set<std::filesystem::path> NewEntriesUnder(const qv::testhost::OleString& folder) const;
  // Removes the new entries at or below `folder` (read-only ones included).
  void RemoveNewEntriesUnder(const qv::testhost::OleString& folder);

  static std::filesystem::path ToPath(const qv::testhost::OleString& text);

 private:
  std::set<std::filesystem::path> Scan() const;

  std::filesystem::path root_;      // removed at the end (Linux only)
  std::filesystem::path scanRoot_;  // the folder compared before and after
  std::set<std::filesystem::path> before_;
  qv::testhost::OleString dataFolder_;
  qv::testhost::OleString ownWorkspace_;
  std::string savedXdg_;
  bool hadXdg_ = false;
};

}  // namespace qv::testing
