#include "hosts/teamworkspace/team_file_store.h"

#include <utility>

namespace qv::team {
namespace {

sample::StoredFile ToCore(const StoredFile& file) {
  sample::StoredFile core;
  core.oid = file.oid;
  core.filename = file.filename;
  core.linkPath = file.linkPath;
  core.checksum = file.checksum;
  core.isLinked = file.isLinked;
  core.checkoutOwner = file.checkoutOwner;
  core.hasContents = file.hasContents;
  core.version = file.version;
  core.contentsSize = file.contentsSize;
  core.sha256 = file.sha256;
  return core;
}

ContentsSink AppendTo(std::vector<uint8_t>& bytes) {
  return [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  };
}

}  // namespace

TeamFileStore::TeamFileStore(std::unique_ptr<TeamStore> store) noexcept
    : store_(std::move(store)) {}

TeamFileStore::~TeamFileStore() = default;

std::unique_ptr<TeamFileStore> TeamFileStore::Open(const std::string& conninfo,
                                                   const TeamStoreOptions& options) {
  return std::make_unique<TeamFileStore>(TeamStore::Open(conninfo, options));
}

std::unique_ptr<TeamFileStore> TeamFileStore::Create(const std::string& conninfo,
                                                     const TeamStoreOptions& options) {
  return std::make_unique<TeamFileStore>(TeamStore::Create(conninfo, options));
}

void TeamFileStore::BeginTransaction(Transaction::Kind kind) {
  const bool writing = kind == Transaction::Kind::kWrite;
  transaction_.emplace(*store_, writing ? TeamStore::Transaction::Kind::kWrite
                                        : TeamStore::Transaction::Kind::kRead);
  writing_ = writing;
}

void TeamFileStore::CommitTransaction() {
  // The transaction is over whether or not the server confirms it.
  struct Ending {
    std::optional<TeamStore::Transaction>& transaction;
    ~Ending() { transaction.reset(); }
  } ending{transaction_};
  transaction_->Commit();
}

void TeamFileStore::RollbackTransaction() noexcept { transaction_.reset(); }

std::optional<sample::StoredFile> TeamFileStore::FindFile(int32_t oid) {
  std::optional<StoredFile> file = store_->FindFile(oid, writing_);
  if (!file) return std::nullopt;
  return ToCore(*file);
}

std::vector<uint8_t> TeamFileStore::ReadContents(int32_t oid) {
  std::vector<uint8_t> bytes;
  store_->ReadContents(oid, AppendTo(bytes));
  return bytes;
}

std::vector<sample::StoredFile> TeamFileStore::ListFiles() {
  std::vector<sample::StoredFile> files;
  for (const StoredFile& file : store_->ListFiles()) files.push_back(ToCore(file));
  return files;
}

int32_t TeamFileStore::InsertFile(const sample::NewFile& file) {
  NewFile team;
  team.filename = file.filename;
  team.linkPath = file.linkPath;
  team.checksum = file.checksum;
  team.isLinked = file.isLinked;
  team.contents = file.contents;
  team.storedBy = file.storedBy;
  return store_->InsertFile(team);
}

void TeamFileStore::SetCheckoutOwner(int32_t oid, const HostText& owner) {
  store_->SetCheckoutOwner(oid, owner);
}

void TeamFileStore::StoreContents(int32_t oid, const std::vector<uint8_t>& contents,
                                  uint32_t checksum, const HostText& storedBy,
                                  const HostText& /*sha256*/) {
  store_->StoreContents(oid, contents, checksum, storedBy);
}

std::vector<sample::StoredVersion> TeamFileStore::ListVersions(int32_t oid) {
  std::vector<sample::StoredVersion> versions;
  for (const StoredVersion& version : store_->ListVersions(oid)) {
    versions.push_back(sample::StoredVersion{version.version, version.storedBy, version.storedAt,
                                             version.size, version.checksum, version.sha256});
  }
  return versions;
}

std::optional<std::vector<uint8_t>> TeamFileStore::ReadVersion(int32_t oid, int32_t version) {
  std::vector<uint8_t> bytes;
  if (!store_->ReadVersionContents(oid, version, AppendTo(bytes))) return std::nullopt;
  return bytes;
}

void TeamFileStore::SetLinked(int32_t oid, bool isLinked) { store_->SetLinked(oid, isLinked); }

void TeamFileStore::EraseFile(int32_t oid) { store_->EraseFile(oid); }

}  // namespace qv::team
