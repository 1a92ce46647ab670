#include "hosts/core/file_store.h"

namespace qv::sample {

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

}  // namespace qv::sample
