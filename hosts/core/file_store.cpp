#include "hosts/core/file_store.h"

namespace qv::hostcore {

FileStore::Transaction::Transaction(FileStore& store, Kind kind) : store_(store) {
  store_.BeginTransaction(kind);
  open_ = true;
}

FileStore::Transaction::~Transaction() {
  if (open_) store_.RollbackTransaction();
}

void FileStore::Transaction::Commit() {
  store_.CommitTransaction();
  open_ = false;
}

namespace {

ContentsSink AppendTo(std::vector<uint8_t>& bytes) {
  return [&bytes](const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
  };
}

}  // namespace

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
  if (!StreamVersion(oid, version, AppendTo(bytes))) return std::nullopt;
  return bytes;
}

}  // namespace qv::hostcore
