/*
 * Each command here takes the same path: refuse an empty user, open a writing transaction, check
 * the file, change it through the store, and commit last. A refusal leaves the function as a
 * raised failure, so Commit is not reached. The record is read inside the same transaction that
 * changes it, so a check and the change it permits belong together. Holding, releasing, removing
 * and renaming check the file here with the Require helpers; breaking, restoring and purging leave
 * the checks to the store.
 */
#include "hosts/core/workspace_upkeep.h"

#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"

namespace qv::hostcore {
namespace {

using Kind = FileStore::Transaction::Kind;

HostText Label(int32_t oid) { return HostText(OLESTR("File ")) + SignedDecimal(oid); }

void RequireUser(const HostText& user) {
  if (user.empty()) {
    Refuse(E_FAIL, OLESTR("The workspace has no current user; set one before this command."));
  }
}

// FindFile can hand back a removed file's record, so the IsRemoved test is needed as well as the
// null test. The result is a copy, so a later change in the store does not show in it.
StoredFile RequireFile(FileStore& store, int32_t oid) {
  std::optional<StoredFile> file = store.FindFile(oid);
  if (!file) {
    Refuse(E_INVALIDARG, HostText(OLESTR("There is no file with OID ")) + SignedDecimal(oid) +
                             OLESTR(" in this workspace."));
  }
  if (file->IsRemoved()) Refuse(E_INVALIDARG, RemovedFileText(*file));
  return *file;
}

// An empty owner passes, and so does the user's own checkout. HasAdministrators affects the
// wording of the refusal, not the decision.
void RequireNotHeldByOther(const FileStore& store, const StoredFile& file,
                           const HostText& user) {
  if (!file.checkoutOwner.empty() && file.checkoutOwner != user) {
    Refuse(E_ACCESSDENIED, HeldByOtherText(file, store.HasAdministrators()));
  }
}

StoredFile RequireLinked(FileStore& store, int32_t oid) {
  StoredFile file = RequireFile(store, oid);
  if (!file.isLinked) {
    Refuse(E_FAIL, Label(oid) + OLESTR(" is embedded; its checkout goes through CheckoutFile."));
  }
  return file;
}

}  // namespace

void HoldLinkedFile(FileStore& store, const HostText& user, int32_t oid) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  const StoredFile file = RequireLinked(store, oid);
  RequireNotHeldByOther(store, file, user);
  // When the user holds the file already, nothing is written and the commit changes nothing.
  if (file.checkoutOwner.empty()) store.SetCheckoutOwner(oid, user);
  transaction.Commit();
}

void ReleaseLinkedFile(FileStore& store, const HostText& user, int32_t oid) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  const StoredFile file = RequireLinked(store, oid);
  // This comes before the holder check because that check lets an empty owner pass; without it,
  // releasing a file nobody holds would succeed silently.
  if (file.checkoutOwner.empty()) Refuse(E_FAIL, Label(oid) + OLESTR(" is not checked out."));
  RequireNotHeldByOther(store, file, user);
  store.SetCheckoutOwner(oid, HostText());
  transaction.Commit();
}

void RemoveStoredFile(FileStore& store, const HostText& user, int32_t oid) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  RequireNotHeldByOther(store, RequireFile(store, oid), user);
  store.EraseFile(oid);
  transaction.Commit();
}

void RenameStoredFile(FileStore& store, const HostText& user, int32_t oid,
                      const HostText& newName,
                      const std::function<void(const StoredFile& before)>& beforeCommit) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  const StoredFile file = RequireFile(store, oid);
  RequireNotHeldByOther(store, file, user);
  if (file.isLinked) {
    Refuse(E_FAIL, Label(oid) + OLESTR(" is a linked file: its name is that of the file its link "
                                       "path names, '") +
                       file.linkPath +
                       OLESTR("'. Rename that file and add it again, or make the file embedded "
                              "first (qvcfs embed ") +
                       SignedDecimal(oid) + OLESTR(")."));
  }
  RequireCarriableName(newName, file.linkPath);
  if (newName == file.filename) {
    Refuse(E_INVALIDARG, Label(oid) + OLESTR(" is named '") + newName + OLESTR("' already."));
  }
  store.RenameFile(oid, newName, user);
  // `file` was copied before the rename, so its filename is still the old one. Keep anything that
  // may refuse above this call: once it returns, the caller has done its own part.
  if (beforeCommit) beforeCommit(file);
  transaction.Commit();
}

// The store checks the right first and then the file's state (no such file, not checked out,
// not removed), so that a person without the right learns that, whatever the file's state.
void BreakCheckout(FileStore& store, const HostText& user, int32_t oid, const HostText& reason) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  store.BreakCheckout(oid, reason);
  transaction.Commit();
}

void RestoreFile(FileStore& store, const HostText& user, int32_t oid, const HostText& reason) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  // RequireFile must not be called first here or in PurgeFile: it refuses removed files, which are
  // the ones these commands work on.
  store.RestoreFile(oid, reason);
  transaction.Commit();
}

void PurgeFile(FileStore& store, const HostText& user, int32_t oid, const HostText& reason) {
  RequireUser(user);
  FileStore::Transaction transaction(store, Kind::kWrite);
  store.PurgeFile(oid, reason);
  transaction.Commit();
}

}  // namespace qv::hostcore
