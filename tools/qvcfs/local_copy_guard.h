// Local copies that a subcommand is about to have the component replace: what they hold next to
// the stored version, the refusal (or the backup, with --force) that keeps edits from being lost,
// and the client's record of what was placed there afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/qvcfs/command_support.h"

namespace qv::cli {

// One local copy about to be replaced by the component, and what it is compared with.
struct Replaced {
  std::filesystem::path path;
  bool inCheckoutTree = true;
  LocalFile local;
  StoredVersion stored;
  std::optional<PlacedRecord> record;
  std::optional<std::string> placed;  // the record's SHA-256
};

// What of a local copy's contents tells it apart from the stored version: the strong hash
// where the workspace offers it; the checksum too where it does not.
LocalContents ContentsToCompare(const StoredVersion& stored);

Replaced ReadReplaced(const Services& services, int32_t oid, const std::filesystem::path& path,
                      bool inCheckoutTree, uint32_t storedChecksum);

// Refuses to let `in.command` replace a local copy that is writable or holds edits, unless
// --force asked for it; then keeps a backup and returns its path. A copy that holds the stored
// version already loses nothing and needs neither.
std::optional<std::filesystem::path> GuardReplacement(const Invocation& in,
                                                      const std::string& action,
                                                      const Replaced& replaced);

// Brings the client's record up to what the component left at a replaced copy's place.
void RecordPlaced(const Services& services, int32_t oid, const Replaced& replaced);

// Records the copy that the component has just put at `copy` for oid without reading it again:
// the record is the stored version's SHA-256 as the workspace gives it after the call. The
// component checks a fetched copy against that SHA-256 as it writes it, and an added copy is
// the file it has just sent; a copy that does not hold that version all the same (a file
// changed during the call) shows as modified afterwards, never as current, since every state
// is decided by the bytes a copy holds when it is looked at. For a call after which the stored
// version is the one the copy was made from: an add, a checkin, a checkout (which holds the
// file).
// Without a SHA-256 to go by (a workspace that records none, or that does not answer now) the
// copy is read instead.
void RecordStoredCopy(const Services& services, int32_t oid, const std::filesystem::path& copy);

// The same after a call during which another user's checkin may have landed (get, latest):
// the workspace's answer counts only when it is still `before`, the SHA-256 it gave before the
// call; otherwise the copy is read.
void RecordFetchedCopy(const Services& services, int32_t oid, const std::filesystem::path& copy,
                       const std::optional<std::string>& before);

// Names the backup GuardReplacement kept, if any, in the outcome.
void NoteBackup(const std::optional<std::filesystem::path>& backup, Outcome* out);

}  // namespace qv::cli
