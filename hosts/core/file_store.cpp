/*
 * Supplies the parts of a workspace store that need no storage of their own. The transaction guard
 * drives the derived store's begin, commit and rollback, and the whole-contents readers gather the
 * pieces its streaming methods hand over. Administration, renaming and import default to a refusal
 * with E_NOTIMPL, so a store overrides what it supports.
 */
#include "hosts/core/file_store.h"

#include <algorithm>
#include <cstring>

namespace qv::hostcore {

FileStore::Transaction::Transaction(FileStore& store, Kind kind) : store_(store) {
  // If this raises, the constructor never completes and the destructor does not run, so no
  // rollback follows a failed begin.
  store_.BeginTransaction(kind);
  open_ = true;
}

FileStore::Transaction::~Transaction() {
  if (open_) store_.RollbackTransaction();
}

void FileStore::Transaction::Commit() {
  // When this raises, open_ stays true and the destructor still rolls back.
  store_.CommitTransaction();
  open_ = false;
}

namespace {

// The sink keeps a reference, so `bytes` must outlive it.
ContentsSink AppendTo(std::vector<uint8_t>& bytes) {
  return [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  };
}

}  // namespace

size_t BytesSource::Read(uint8_t* out, size_t capacity) {
  // Ten bytes read with capacity 4 come as 4, 4, 2, then 0; at_ never passes the size, so the
  // subtraction cannot wrap.
  const size_t count = std::min(capacity, bytes_.size() - at_);
  if (count > 0) std::memcpy(out, bytes_.data() + at_, count);
  at_ += count;
  return count;
}

// The result may point into *bytes, which must then stay alive and unchanged while it is read.
ContentsSource* SourceOf(const NewFile& file, std::optional<BytesSource>* bytes) {
  if (file.source != nullptr) return file.source;
  if (file.contents == nullptr) return nullptr;
  return &bytes->emplace(*file.contents);
}

std::vector<uint8_t> FileStore::ReadContents(int32_t oid) {
  std::vector<uint8_t> bytes;
  StreamContents(oid, AppendTo(bytes));
  return bytes;
}

void FileStore::ForEachFile(const std::function<void(const StoredFile&)>& sink) {
  for (const StoredFile& file : ListFiles()) sink(file);
}

std::optional<std::vector<uint8_t>> FileStore::ReadVersion(int32_t oid, int32_t version) {
  std::vector<uint8_t> bytes;
  // Keeps a missing version (nullopt) distinct from an empty one (an empty vector).
  if (!StreamVersion(oid, version, AppendTo(bytes))) return std::nullopt;
  return bytes;
}

namespace {

[[noreturn]] void RefuseAdministration() {
  Refuse(E_NOTIMPL, OLESTR("This workspace has no administrators: whoever can write its database "
                           "file can change it. Breaking a checkout, restoring and purging a "
                           "file need a team workspace; here the holder ends a checkout with "
                           "undo."));
}

}  // namespace

void FileStore::BreakCheckout(int32_t, const HostText&) { RefuseAdministration(); }
void FileStore::RestoreFile(int32_t, const HostText&) { RefuseAdministration(); }
void FileStore::PurgeFile(int32_t, const HostText&) { RefuseAdministration(); }

void FileStore::RenameFile(int32_t, const HostText&, const HostText&) {
  Refuse(E_NOTIMPL, OLESTR("This kind of workspace keeps no history of renames, so it does not "
                           "rename its files."));
}

namespace {

// Being [[noreturn]] lets LastOid and IsEmpty call it without returning a value.
[[noreturn]] void RefuseImport() {
  Refuse(E_NOTIMPL, OLESTR("This kind of workspace cannot be copied to or from."));
}

}  // namespace

int32_t FileStore::LastOid() { RefuseImport(); }
bool FileStore::IsEmpty() { RefuseImport(); }
void FileStore::ImportIdentity(const HostText&) { RefuseImport(); }
void FileStore::ImportFile(const StoredFile&) { RefuseImport(); }
void FileStore::ImportVersion(int32_t, const StoredVersion&,
                              const std::function<void(const ContentsSink&)>&) {
  RefuseImport();
}
void FileStore::ImportEvent(const WorkspaceEvent&) { RefuseImport(); }
void FileStore::ImportLastOid(int32_t) { RefuseImport(); }

}  // namespace qv::hostcore
