// Stored files too large for any response of the component: a workspace written before the
// workspaces limited what they store (plat::kLargestStoredFileBytes) may hold versions above it,
// whose text no automation string can carry. `get` and `checkout` fetch such a version from the
// host itself, which the client runs in its own process, piece by piece (about 1 MiB each):
// memory stays small whatever the size. Every other file goes through the component as before.
//
// The bytes are checked against the version's recorded size, checksum and SHA-256 as they pass
// (HostWorkspace::StreamVersion) and written to a temporary made exclusively in the target's
// folder ("~qv", eight hexadecimal digits, ".tmp", as the component's own), never through a
// link: in the checkout tree nothing below the roaming data folder is followed, elsewhere only
// the folders the user named. The temporary is flushed to the storage device and only then
// takes the target's name, replacing a link there as a name; a failure at any step leaves the
// target as it was and no temporary. Temporaries of those names that a killed fetch left in the
// folder (untouched for 15 minutes, held open by nobody) are removed first, as the component
// removes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "hosts/core/file_store.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/workspace_session.h"

namespace qv::cli {

// Removes from `folder` the temporaries of copies (~qv, eight hexadecimal digits, .tmp) that
// nothing has made, written or changed for 15 minutes before `nowSeconds` (seconds since 1970,
// UTC) and that nobody holds open: plain files only, never a folder or a link of such a name.
// cchFollow as for the copy's path. Returns how many were removed.
uint32_t RemoveStaleTemporaries(const std::filesystem::path& folder, uint32_t cchFollow,
                                int64_t nowSeconds);

// True when the component could not return the file's current contents: more bytes than any
// workspace stores now.
bool NeedsDirectFetch(const hostcore::StoredFile& file);

// The record of `oid` when its current version is to be fetched directly (NeedsDirectFetch);
// none for every other file, and for a linked, removed or missing one.
std::optional<hostcore::StoredFile> DirectlyFetched(const WorkspaceSession& session, int32_t oid);

struct DirectFetch {
  std::filesystem::path target;
  // In the checkout tree the OID's folders are made as the component makes them; elsewhere the
  // folder is the user's, made when missing.
  bool inCheckoutTree = true;
  bool writable = false;
  // What the client is doing, for failures ("checkout of OID 3").
  std::string action;
  // What stands at the target, when it is known to hold the stored version already: then
  // nothing travels unless a link stands there, and only its write state is set.
  const LocalFile* current = nullptr;
};

// Fetches the file's current version (file.version) to fetch.target, replacing what stands there.
// `beforePlacing` runs once the copy is whole, checked and on the storage device, just before it
// takes the target's name: what it raises leaves the target as it was. Returns what now stands at
// the target (size, write state, SHA-256 and piece digest), for the client's record. Raises
// ClientFailure with the host's reasons when the stored contents are damaged or cannot be read,
// and naming the file when it cannot be written; the target is then as it was.
LocalFile FetchDirectly(const WorkspaceSession& session, const hostcore::StoredFile& file,
                        const DirectFetch& fetch,
                        const std::function<void()>& beforePlacing = nullptr);

}  // namespace qv::cli
