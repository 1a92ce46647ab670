// A whole workspace copied into another one that holds nothing, over the stores' export and
// import methods (FileStore::LastOid ... ImportLastOid), whatever keeps either: every OID (gaps
// and the highest OID ever handed out included), every file's record, every version with its
// bytes, size, checksum, SHA-256, author, time and comment, removed files and the history the
// source keeps, and the workspace's identity, so that every user's local copies are still found.
//
// The facts carried are the fields of StoredFile, StoredVersion and WorkspaceEvent
// (file_store.h): a new fact is a field there, which each store's export reads and its import
// writes; CarriedFacts below compares them, field by field, in one place, for every file, version
// and event the destination keeps.
//
// Everything is written in one writing transaction on the destination, committed only once
// every version read back from the destination has been checked against the source's size,
// checksum and SHA-256: a copy that fails or is killed at any point leaves the destination as it
// was. Contents pass piece by piece (about 1 MiB); no file is held whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/core/file_store.h"

namespace qv::hostcore {

struct CopyCounts {
  uint64_t files = 0;         // records copied, removed ones included
  uint64_t removed = 0;
  uint64_t linked = 0;
  uint64_t checkedOut = 0;
  uint64_t versions = 0;
  uint64_t bytes = 0;         // of every version
  uint64_t events = 0;
  int32_t lastOid = 0;
  // Facts the source records that the destination's kind cannot keep ("checkout comments"),
  // one phrase each; the copy is made without them.
  std::vector<std::string> notKept;
};

// What the copy will hold when done, for a progress line: the counts so far and in all.
using CopyProgress = std::function<void(const CopyCounts& done, const CopyCounts& total)>;

// Copies `from` into `to`. Refuses (E_FAIL) a destination that has ever stored a file; raises
// the stores' failures, and E_FAIL naming the file and version when contents read back from the
// destination differ from the source's. `keeps` says which facts the destination's kind records
// (FactsKept).
struct FactsKept {
  bool checkoutTimes = true;
  bool checkoutComments = true;
  bool versionComments = true;
  bool removedFiles = true;
  // Events other than renames (broken checkouts, removals, restorings, purges).
  bool events = true;
  bool renames = true;
};
CopyCounts CopyWorkspace(FileStore& from, FileStore& to, const FactsKept& keeps,
                         const CopyProgress& progress = nullptr);

// The differences between two files' carried facts, one phrase each ("the holder"); none when
// equal. Facts the destination does not keep are not compared.
std::vector<std::string> CarriedFacts(const StoredFile& a, const StoredFile& b,
                                      const FactsKept& keeps);
std::vector<std::string> CarriedFacts(const StoredVersion& a, const StoredVersion& b,
                                      const FactsKept& keeps);
std::vector<std::string> CarriedFacts(const WorkspaceEvent& a, const WorkspaceEvent& b,
                                      const FactsKept& keeps);

// Whether the destination keeps `event` (FactsKept::renames for a rename, ::events otherwise).
bool KeepsEvent(const FactsKept& keeps, const WorkspaceEvent& event);

}  // namespace qv::hostcore
