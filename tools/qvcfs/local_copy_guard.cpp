#include "tools/qvcfs/local_copy_guard.h"

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"

namespace qv::cli {

namespace fs = std::filesystem;

LocalContents ContentsToCompare(const StoredVersion& stored) {
  return stored.sha256 ? LocalContents::kSha256 : LocalContents::kSha256AndChecksum;
}

Replaced ReadReplaced(const Services& services, int32_t oid, const fs::path& path,
                      bool inCheckoutTree, uint32_t storedChecksum) {
  Replaced replaced;
  replaced.path = path;
  replaced.inCheckoutTree = inCheckoutTree;
  replaced.stored.sha256 = services.Session().StoredSha256(oid);
  replaced.stored.checksum = storedChecksum;
  if (inCheckoutTree) replaced.record = services.Placed().FindRecord(oid);
  if (replaced.record) replaced.placed = replaced.record->sha256;
  replaced.local = ReadLocalFile(path, ContentsToCompare(replaced.stored), replaced.record);
  return replaced;
}

std::optional<fs::path> GuardReplacement(const Invocation& in, const std::string& action,
                                         const Replaced& replaced) {
  const LocalFile& local = replaced.local;
  if (!local.exists) return std::nullopt;
  if (local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
               Quoted(replaced.path) + " is a folder, where the copy of the file should be; " +
                   "move it away and run " + Command(in.command + " " + std::to_string(in.oid)) +
                   " again.");
  }
  if (HoldsStoredVersion(local, replaced.stored, replaced.placed)) return std::nullopt;
  const bool modified = !replaced.placed || *replaced.placed != local.sha256;
  if (!local.writable && !modified) return std::nullopt;
  if (in.force) return KeepBackup(replaced.path, in.oid);
  const std::string id = std::to_string(in.oid);
  const std::string why =
      local.writable
          ? Quoted(replaced.path) + " is writable and may hold edits, which " + in.command +
                " would replace."
          : Quoted(replaced.path) + " differs from the version the workspace last gave it: " +
                "it holds edits, which " + in.command + " would replace.";
  throw ClientFailure(
      action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
      {ErrorLine{why, "qvcfs", {}},
       ErrorLine{"Keep the edits by checking them in (" + Command("checkin " + id) +
                     " while you hold the checkout) or by copying the file elsewhere; or run " +
                     Command(in.command + " " + id + " --force") +
                     " to replace it, keeping a backup of the old bytes.",
                 "qvcfs", {}}});
}

namespace {

// The stored version's SHA-256 as the workspace gives it now; none when it records none or
// cannot be asked: the call it follows has succeeded, and only the record depends on it.
std::optional<std::string> StoredSha256Now(const Services& services, int32_t oid) {
  try {
    return services.Session().StoredSha256(oid);
  } catch (const ClientFailure&) {
    return std::nullopt;
  }
}

}  // namespace

void RecordStoredCopy(const Services& services, int32_t oid, const fs::path& copy) {
  const std::optional<std::string> stored = StoredSha256Now(services, oid);
  if (!stored) return services.Placed().Record(oid, copy);
  services.Placed().RecordStored(oid, *stored);
}

void RecordFetchedCopy(const Services& services, int32_t oid, const fs::path& copy,
                       const std::optional<std::string>& before) {
  const std::optional<std::string> stored = before ? StoredSha256Now(services, oid) : std::nullopt;
  if (!stored || *stored != *before) return services.Placed().Record(oid, copy);
  services.Placed().RecordStored(oid, *stored);
}

// A copy that held the stored version was left as it was, since the component fetches nothing
// then, or (had it been changed in the meantime) replaced by the stored version: either way the
// hash just read stands and the copy is not read again; a record without a piece digest gets
// the one that read computed. Any other copy was replaced by the stored version, which the
// component checked as it wrote it.
void RecordPlaced(const Services& services, int32_t oid, const Replaced& replaced) {
  if (!HoldsStoredVersion(replaced.local, replaced.stored, replaced.placed)) {
    return RecordFetchedCopy(services, oid, replaced.path, replaced.stored.sha256);
  }
  const PlacedRecord& record = replaced.record.value_or(PlacedRecord{});
  if (record.sha256 != replaced.local.sha256 || record.pieces != replaced.local.pieces) {
    services.Placed().Record(oid, replaced.local);
  }
}

void NoteBackup(const std::optional<fs::path>& backup, Outcome* out) {
  out->data["backup"] = backup ? Json(backup->u8string()) : Json(nullptr);
  if (backup) out->text += "\nThe previous local copy is kept at " + Shown(backup->u8string());
}

}  // namespace qv::cli
