// Local copies that a workspace's earlier identity left in the checkout tree.
//
// A workspace's folder in the checkout tree is named after its identity. A workspace moved
// before it kept its identity inside it (a database file moved, then opened by a client that
// records the path it was opened at) has its users' copies in the folder of its old path,
// where nothing finds them. Such a folder is recognised by its name and by what the client
// recorded when it placed the copies: a folder of the tree, other than the workspace's own,
// whose name stands for an absolute path where no file is any more, holds a copy of this
// workspace's file when <folder>/<OID>/<stored name> is a file and the client's record of the
// copy it placed there, filed under that path, names the SHA-256 of one of the stored versions
// of that OID. A folder of another workspace's copies has no such record (or records other
// contents), and a path where a database file still is names a workspace that still uses its
// copies, so only copies nothing else finds are offered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

// One folder of the checkout tree holding copies of the workspace's files under an earlier
// identity.
struct EarlierCopies {
  std::string folder;                 // its name in the checkout tree
  std::filesystem::path path;         // where it is
  std::string identity;               // the earlier identity it was filed under
  std::vector<int32_t> oids;          // the OIDs whose copies it holds, in order
};

// The folders holding copies of the session's workspace's files (of `oids`, or of all when it
// is empty) under an earlier identity, in the order of their names. Folders that cannot be read
// are passed over. The workspace is asked for its files only when a folder of the tree may hold
// such copies.
std::vector<EarlierCopies> FindEarlierCopies(const WorkspaceSession& session,
                                             const std::vector<int32_t>& oids);

// What MoveEarlierCopies did.
struct MovedCopies {
  std::string folder;
  std::vector<std::pair<int32_t, std::filesystem::path>> moved;   // OID and its copy's new path
  std::vector<std::pair<int32_t, std::string>> refused;          // OID and why it stayed
};

// Moves the copies that the folder `folder` of the checkout tree holds of the workspace's files
// (as FindEarlierCopies finds them) into the workspace's own folder, with the client's records of
// them, one OID folder at a time. An OID whose folder exists in the workspace's own folder
// already stays where it is (listed in `refused`): nothing is replaced. Raises ClientFailure
// when `folder` is no folder of the tree or holds no copy of the workspace's files.
MovedCopies MoveEarlierCopies(const WorkspaceSession& session, const std::string& folder);

// The command line that moves the copies of `copies` into the session's workspace folder.
std::string MoveCopiesCommand(const WorkspaceSession& session, const EarlierCopies& copies);

}  // namespace qv::cli
