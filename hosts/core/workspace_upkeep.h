// What a workspace host does beyond the nine commands of System.FileServices, for its own
// tools (the qvcfs client calls these directly, not through the component).
//
// Linked files: the component hands out a linked file's path without asking the workspace, so a
// checkout of one is recorded here, exclusively, as for embedded files. Removal: a stored file
// that nobody else has checked out can be taken out of the workspace, or renamed. Each runs in one writing
// transaction and raises HostFailure on refusal:
//   E_INVALIDARG    an unknown OID
//   E_ACCESSDENIED  a file checked out to another user
//   E_FAIL          no current user, an embedded file given as linked, a file not checked out
#pragma once

#include <cstdint>
#include <functional>

#include "hosts/core/file_store.h"

namespace qv::hostcore {

// Records the linked file `oid` as checked out to `user`; a checkout the user holds already is
// kept.
void HoldLinkedFile(FileStore& store, const HostText& user, int32_t oid);

// Ends the user's checkout of the linked file `oid`.
void ReleaseLinkedFile(FileStore& store, const HostText& user, int32_t oid);

// Removes the stored file `oid` unless another user has it checked out.
void RemoveStoredFile(FileStore& store, const HostText& user, int32_t oid);

// Gives the stored file `oid` the name `newName` and records the rename in its history, unless
// another user has it checked out. The name must be one a header line can carry, as AddFile
// takes it (RequireCarriableName: E_INVALIDARG), and differ from the file's name; a linked file
// is refused (E_FAIL), since its name is that of the file its link path names. `beforeCommit`
// runs once the store has taken the rename and before it is committed, with the file's record
// as it was: what it raises rolls the rename back, so a caller can make its own part of the
// rename (a local copy's move) and have both or neither.
void RenameStoredFile(FileStore& store, const HostText& user, int32_t oid,
                      const HostText& newName,
                      const std::function<void(const StoredFile& before)>& beforeCommit);

// An administrator's commands, for stores that have administrators (FileStore::
// HasAdministrators; the others refuse with E_NOTIMPL): break anyone's checkout, put a removed
// file back, and delete a removed file with every version. The store checks the right and
// records who did it, when and why.
void BreakCheckout(FileStore& store, const HostText& user, int32_t oid, const HostText& reason);
void RestoreFile(FileStore& store, const HostText& user, int32_t oid, const HostText& reason);
void PurgeFile(FileStore& store, const HostText& user, int32_t oid, const HostText& reason);

}  // namespace qv::hostcore
