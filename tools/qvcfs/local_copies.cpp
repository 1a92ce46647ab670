#include "tools/qvcfs/local_copies.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <sstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/state_files.h"
#include "wire/checkout_tree.h"
#include "wire/checksum.h"

namespace qv::cli {
namespace {

namespace fs = std::filesystem;

OleText OlePath(const fs::path& path) {
  OleText text;
  if (!FromUtf8(path.u8string(), &text)) {
    FailClient("reading '" + path.u8string() + "'", E_INVALIDARG,
               "The path is not valid UTF-8.");
  }
  return text;
}

// The system's reason for the last failed file call, as a status code and its words.
HRESULT LastFileError() { return HRESULT_FROM_WIN32(plat::LastError()); }

[[noreturn]] void FailOnFile(const std::string& action, const fs::path& file, HRESULT hr) {
  FailClient(action + " '" + file.u8string() + "'", hr,
             "'" + file.u8string() + "': " + SystemMessage(hr));
}

std::string DigestHex(plat::Sha256& hash) {
  uint8_t digest[plat::kSha256Bytes];
  if (!hash.Final(digest)) return {};
  OLECHAR hex[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(digest, hex);
  return ToUtf8(hex, plat::kSha256HexChars);
}

// A file whose name holds a backslash, where the platform's own paths do not separate folders
// with it: the component and the file seam read it as a separator on every platform, so such a
// file is never found under its name, and is explained rather than called missing.
void RefuseBackslashName(const fs::path& file) {
  if (BackslashSeparatesPaths() || file.u8string().find('\\') == std::string::npos) return;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return;
  FailClient("reading '" + file.u8string() + "'", HRESULT_FROM_WIN32(ERROR_INVALID_NAME),
             "'" + file.u8string() + "' has a backslash in its path, and the workspace's "
             "component reads a backslash as a folder separator on every platform, so it cannot "
             "reach this file. Rename it (or copy it) to a name without a backslash and use that.");
}

// What stands at a path that is not a regular file, for people; null for a regular file.
const char* SpecialKind(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (error) return nullptr;
  switch (status.type()) {
    case fs::file_type::socket: return "a socket";
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::block:
    case fs::file_type::character: return "a device";
    default: return nullptr;
  }
}

// A socket, FIFO or device has no contents to store or compare: it is refused before it is
// opened, since opening a FIFO could wait for a writer.
void RefuseSpecialFile(const fs::path& file) {
  const char* kind = SpecialKind(file);
  if (kind == nullptr) return;
  FailClient("reading '" + file.u8string() + "'", E_INVALIDARG,
             "'" + file.u8string() + "' is " + kind + ", not a regular file: only a regular "
             "file's contents can be stored or compared. Name a regular file.");
}

}  // namespace

std::string WorkspaceFolderName(const std::string& identifier) {
  std::string folder;
  wire::EscapeWorkspaceFolder(
      identifier.data(), identifier.size(), [&](char c) { folder += c; },
      [&](const char* ascii) { folder += ascii; });
  return folder;
}

fs::path CheckoutTree() {
  OLECHAR dataFolder[1024];
  if (!plat::GetRoamingDataFolder(dataFolder, 1024)) {
    FailClient("finding the checkout tree", LastFileError(),
               "The user's data folder cannot be found (" + DataFolderSource() + ").");
  }
  return fs::u8path(ToUtf8(dataFolder)) / wire::kCheckoutTreeFolderUtf8;
}

fs::path WorkspaceCheckoutFolder(const std::string& identifier) {
  return CheckoutTree() / fs::u8path(WorkspaceFolderName(identifier));
}

fs::path CheckoutPathOf(const std::string& identifier, int32_t oid, const std::string& filename) {
  return WorkspaceCheckoutFolder(identifier) / std::to_string(oid) / fs::u8path(filename);
}

std::string Sha256Hex(const void* data, size_t size) {
  plat::Sha256 hash;
  if (!hash.Update(data, size)) return {};
  return DigestHex(hash);
}

// State shared by the feeding thread and the hashing threads, guarded by mutex. Buffer contents
// and digest slots are the exception: whoever holds a buffer or has taken a job uses them without
// the lock. One condition variable serves waits for a job, for a free buffer and for the end of
// the work, so wakers must use notify_all.
struct PieceDigest::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::unique_ptr<uint8_t[]>> buffers;  // every buffer made so far
  std::vector<uint8_t*> free;
  struct Job {
    uint8_t* buffer;
    uint32_t count;
    uint8_t* digest;
  };
  std::deque<Job> jobs;
  // Jobs point into these elements, so the container must not move them as it grows; a vector
  // would.
  std::deque<std::array<uint8_t, plat::kSha256Bytes>> digests;  // stable under push_back
  // Finish needs this as well as the queue: an empty queue can still leave pieces being hashed.
  size_t running = 0;  // jobs taken but not finished
  bool stop = false;
  bool failed = false;
  uint64_t length = 0;
  std::vector<std::thread> threads;
};

namespace {

// Threads that hash pieces: a few, so that a shared machine keeps its other work going.
unsigned PieceThreads() {
  static const unsigned threads = [] {
    // One core is left free, with a floor of 1 and a ceiling of 4: 8 cores give 4 threads, 4 give
    // 3, and an unknown count, reported as 0, gives 1.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u);
  }();
  return threads;
}

bool HashPiece(const uint8_t* bytes, uint32_t count, uint8_t* digest) {
  plat::Sha256 hash;
  return hash.Update(bytes, count) && hash.Final(digest);
}

}  // namespace

PieceDigest::PieceDigest() : shared_(std::make_unique<Shared>()) {}

// Also runs when a read fails halfway and the exception unwinds. Queued pieces are dropped, while
// pieces in progress are finished before the join returns. The lock is released first, because a
// worker needs it to see stop and leave.
PieceDigest::~PieceDigest() {
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->changed.notify_all();
  for (std::thread& thread : shared_->threads) thread.join();
}

// Lends a buffer that the caller gives back through Hash. With 4 threads at most 9 buffers exist,
// which bounds memory however large the file is; after that the caller waits until a worker frees
// one. Keeping buffers without passing them to Hash would make that wait endless.
uint8_t* PieceDigest::Next() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // Two buffers a thread keep every thread fed while the next piece is read.
  if (shared_->free.empty() && shared_->buffers.size() < 2 * PieceThreads() + 1) {
    // Left uninitialised: a read fills what is hashed, and a small file touches little.
    shared_->buffers.emplace_back(new uint8_t[kPieceBytes]);
    return shared_->buffers.back().get();
  }
  shared_->changed.wait(lock, [&] { return !shared_->free.empty(); });
  uint8_t* buffer = shared_->free.back();
  shared_->free.pop_back();
  return buffer;
}

void PieceDigest::Hash(uint8_t* buffer, uint32_t count) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The empty read that ends a file of whole pieces is no piece of its own.
  if (count == 0 && !shared_->digests.empty()) {
    shared_->free.push_back(buffer);
    return;
  }
  shared_->length += count;
  // The slot is taken in call order, so the digests stand in file order even when the threads
  // finish out of order.
  uint8_t* digest = shared_->digests.emplace_back().data();
  // A file of one piece is hashed here, without threads.
  if (shared_->threads.empty() && shared_->digests.size() == 1 && count < kPieceBytes) {
    if (!HashPiece(buffer, count, digest)) shared_->failed = true;
    shared_->free.push_back(buffer);
    return;
  }
  shared_->jobs.push_back(Shared::Job{buffer, count, digest});
  // Threads start with the first piece that needs them and serve until destruction. They block on
  // the mutex until it is released below.
  if (shared_->threads.empty()) {
    for (unsigned i = 0; i < PieceThreads(); ++i) shared_->threads.emplace_back([this] { Work(); });
  }
  lock.unlock();
  shared_->changed.notify_all();
}

void PieceDigest::Work() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  for (;;) {
    shared_->changed.wait(lock, [&] { return shared_->stop || !shared_->jobs.empty(); });
    // Tested before the queue, so destruction does not wait for the remaining jobs.
    if (shared_->stop) return;
    const Shared::Job job = shared_->jobs.front();
    shared_->jobs.pop_front();
    ++shared_->running;
    // Hashing runs unlocked; holding the mutex here would let only one piece be hashed at a time.
    lock.unlock();
    const bool hashed = HashPiece(job.buffer, job.count, job.digest);
    lock.lock();
    --shared_->running;
    if (!hashed) shared_->failed = true;
    shared_->free.push_back(job.buffer);
    // Wakes both a reader waiting in Next for a buffer and Finish waiting for the last job.
    shared_->changed.notify_all();
  }
}

namespace {

// The start of the piece digest: the SHA-256 of the length, to which every piece's SHA-256 is
// added in order.
void StartPieceDigest(uint64_t length, plat::Sha256* hash) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  hash->Update(bytes, sizeof bytes);
}

}  // namespace

std::string PieceDigest::Finish() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->changed.wait(lock, [&] { return shared_->jobs.empty() && shared_->running == 0; });
  if (shared_->failed) return {};
  plat::Sha256 hash;
  StartPieceDigest(shared_->length, &hash);
  for (const auto& digest : shared_->digests) hash.Update(digest.data(), digest.size());
  return DigestHex(hash);
}

namespace {

// The hexadecimal SHA-256 and piece digest of a file of one piece, from that piece's SHA-256.
void OnePieceHashes(const uint8_t (&digest)[plat::kSha256Bytes], uint32_t count,
                    LocalFile* local) {
  OLECHAR hex[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(digest, hex);
  local->sha256 = ToUtf8(hex, plat::kSha256HexChars);
  plat::Sha256 whole;
  StartPieceDigest(count, &whole);
  whole.Update(digest, sizeof digest);
  local->pieces = DigestHex(whole);
}

// Reads the open file from its start to its end once: its size, its piece digest, its checksum
// when asked for, and its SHA-256 unless, once the file proves longer than one piece,
// piecesOnly() answers that the piece digest alone will do. Most copies are one piece, read into
// a buffer of the thread's own and hashed once for both digests (its SHA-256 is the file's).
// Returns whether the SHA-256 was computed.
template <typename PiecesOnly>
bool ReadContents(plat::FileHandle handle, const fs::path& file, bool withChecksum,
                  const PiecesOnly& piecesOnly, LocalFile* local) {
  thread_local std::unique_ptr<uint8_t[]> first(new uint8_t[PieceDigest::kPieceBytes]);
  uint32_t done = 0;
  if (!plat::Read(handle, first.get(), PieceDigest::kPieceBytes, &done)) {
    FailOnFile("reading", file, LastFileError());
  }
  plat::Sha256 hash;
  wire::FileChecksum checksum;
  if (withChecksum) checksum.Update(first.get(), done);
  if (done < PieceDigest::kPieceBytes) {
    local->size = done;
    if (withChecksum) local->checksum = checksum.Value();
    uint8_t digest[plat::kSha256Bytes];
    // A failed hash provider leaves both hashes empty, as DigestHex answers then.
    if (hash.Update(first.get(), done) && hash.Final(digest)) OnePieceHashes(digest, done, local);
    return true;
  }
  const bool withSha256 = withChecksum || !piecesOnly();
  PieceDigest pieces;
  uint64_t length = 0;
  // A read fills its piece unless the file ends, so every piece but the last is whole.
  for (uint8_t* piece = nullptr;;) {
    if (piece == nullptr) {
      piece = pieces.Next();
      std::memcpy(piece, first.get(), done);
    } else {
      piece = pieces.Next();
      if (!plat::Read(handle, piece, PieceDigest::kPieceBytes, &done)) {
        FailOnFile("reading", file, LastFileError());
      }
      if (withChecksum) checksum.Update(piece, done);
    }
    if (withSha256) hash.Update(piece, done);
    pieces.Hash(piece, done);
    length += done;
    if (done < PieceDigest::kPieceBytes) break;
  }
  local->size = length;
  local->pieces = pieces.Finish();
  if (withSha256) local->sha256 = DigestHex(hash);
  if (withChecksum) local->checksum = checksum.Value();
  return withSha256;
}

}  // namespace

namespace {

// Where ReadLocalFile looks: a whole path, or a relative one beneath an opened folder; `file`
// names it in failures either way.
struct LocalPlace {
  const fs::path& file;
  plat::FolderHandle folder = plat::kInvalidFolder;
  OleText text;  // the path, or the relative path beneath the folder

  uint32_t Attributes() const {
    return folder == plat::kInvalidFolder ? plat::GetAttributes(text.c_str())
                                          : plat::GetAttributesIn(folder, text.c_str(), true);
  }
  plat::FileHandle Open() const {
    return folder == plat::kInvalidFolder ? plat::OpenForReading(text.c_str())
                                          : plat::OpenForReadingIn(folder, text.c_str(), true);
  }
};

template <typename Record>
LocalFile ReadLocalFileAt(const LocalPlace& place, LocalContents contents, const Record& placed) {
  const fs::path& file = place.file;
  LocalFile local;
  const uint32_t attributes = place.Attributes();
  if (attributes == plat::kInvalidAttributes) {
    const uint32_t error = plat::LastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      RefuseBackslashName(file);
      return local;
    }
    FailOnFile("reading", file, HRESULT_FROM_WIN32(error));
  }
  local.exists = true;
  local.isFolder = (attributes & plat::kAttributeDirectory) != 0;
  local.writable = (attributes & plat::kAttributeReadOnly) == 0;
  if (local.isFolder) return local;
  // The opened folder's look tells a special file apart, so only such a file is looked at again
  // for the words of its refusal; the path form always looks.
  if (place.folder == plat::kInvalidFolder || (attributes & plat::kAttributeDevice) != 0) {
    RefuseSpecialFile(file);
  }
  UniqueResource<plat::FileHandleTraits> handle(place.Open());
  if (!handle) FailOnFile("reading", file, LastFileError());
  if (contents == LocalContents::kNone) {
    if (!plat::GetFileSize(handle.Get(), &local.size)) FailOnFile("reading", file, LastFileError());
    return local;
  }
  const bool withChecksum = contents == LocalContents::kSha256AndChecksum;
  const std::optional<PlacedRecord>* record = nullptr;
  // The record is asked for only for a file of more than one piece, and only where the checksum
  // is not wanted: a file of one piece is hashed once for both digests anyway.
  const auto piecesOnly = [&] {
    record = &placed();
    return *record && !(*record)->pieces.empty();
  };
  if (ReadContents(handle.Get(), file, withChecksum, piecesOnly, &local)) return local;
  if (local.pieces == (*record)->pieces) {
    local.sha256 = (*record)->sha256;
    return local;
  }
  // Another file now: read it again from its start, for its SHA-256 this time.
  handle.Reset(place.Open());
  if (!handle) FailOnFile("reading", file, LastFileError());
  ReadContents(handle.Get(), file, withChecksum, [] { return false; }, &local);
  return local;
}

}  // namespace

LocalFile ReadLocalFile(const fs::path& file, LocalContents contents,
                        const std::optional<PlacedRecord>& placed) {
  return ReadLocalFileAt(LocalPlace{file, plat::kInvalidFolder, OlePath(file)}, contents,
                         [&]() -> const std::optional<PlacedRecord>& { return placed; });
}

LocalFile ReadLocalFile(const fs::path& file, LocalContents contents,
                        const RecordOnDemand& placed) {
  return ReadLocalFileAt(LocalPlace{file, plat::kInvalidFolder, OlePath(file)}, contents,
                         [&]() -> const std::optional<PlacedRecord>& { return placed.Get(); });
}

CopiesFolder::CopiesFolder(fs::path folder) : path_(std::move(folder)) {
  OleText text;
  if (FromUtf8(path_.u8string(), &text)) folder_.Reset(plat::OpenFolder(text.c_str()));
}

LocalFile CopiesFolder::Read(const fs::path& relative, LocalContents contents,
                             const RecordOnDemand& placed) const {
  const fs::path file = path_ / relative;
  if (!folder_) return ReadLocalFile(file, contents, placed);
  return ReadLocalFileAt(LocalPlace{file, folder_.Get(), OlePath(relative)}, contents,
                         [&]() -> const std::optional<PlacedRecord>& { return placed.Get(); });
}

const char* CopyStateName(CopyState state) {
  switch (state) {
    case CopyState::kMissing: return "missing";
    case CopyState::kCurrent: return "current";
    case CopyState::kModified: return "modified";
    case CopyState::kStale: return "stale";
    case CopyState::kWritableWithoutCheckout: return "writable without a checkout";
  }
  return "unknown";
}

namespace {

// The folder of a workspace's records beneath the state folder.
fs::path RecordsFolder(const std::string& identifier) {
  return fs::path("copies") / Sha256Hex(identifier.data(), identifier.size());
}

// A record as the client writes it: the SHA-256, then (since the client keeps one) a blank and
// the piece digest. None for anything else.
std::optional<PlacedRecord> ParseRecord(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  PlacedRecord record;
  if (!(in >> record.sha256) || record.sha256.size() != plat::kSha256HexChars) {
    return std::nullopt;
  }
  // A record from before the piece digest holds the SHA-256 alone.
  if (!(in >> record.pieces) || record.pieces.size() != plat::kSha256HexChars) {
    record.pieces.clear();
  }
  return record;
}

}  // namespace

PlacedRecords::PlacedRecords(const std::string& identifier)
    : files_(RecordsFolder(identifier)) {}

std::optional<PlacedRecord> PlacedRecords::Find(int32_t oid) const {
  return ParseRecord(files_.Read(std::to_string(oid)));
}

PlacedCopies::PlacedCopies(const std::string& identifier) : folder_(RecordsFolder(identifier)) {}

std::optional<std::string> PlacedCopies::Find(int32_t oid) const {
  const std::optional<PlacedRecord> record = FindRecord(oid);
  if (!record) return std::nullopt;
  return record->sha256;
}

std::optional<PlacedRecord> PlacedCopies::FindRecord(int32_t oid) const {
  return ParseRecord(ReadStateFile(folder_ / std::to_string(oid)));
}

void PlacedCopies::Record(int32_t oid, const fs::path& copy) const {
  LocalFile local;
  try {
    local = ReadLocalFile(copy, LocalContents::kSha256);
  } catch (const ClientFailure&) {
  }
  Record(oid, local);
}

void PlacedCopies::Record(int32_t oid, const LocalFile& copy) const {
  const fs::path record = folder_ / std::to_string(oid);
  if (!copy.exists || copy.isFolder || copy.sha256.empty()) {
    RemoveStateFile(record);
    return;
  }
  std::string text = copy.sha256;
  if (!copy.pieces.empty()) text += " " + copy.pieces;
  text += "\n";
  try {
    WriteStateFile(record, text);
  } catch (const ClientFailure&) {
    // Without the record later answers are less precise, never wrong: the copy is then
    // compared with the stored version alone.
  }
}

void PlacedCopies::RecordStored(int32_t oid, const std::string& sha256) const {
  LocalFile copy;
  copy.exists = true;
  copy.sha256 = sha256;
  Record(oid, copy);
}

void PlacedCopies::Keep(int32_t oid, const PlacedRecord& record) const {
  std::string text = record.sha256;
  if (!record.pieces.empty()) text += " " + record.pieces;
  WriteStateFile(folder_ / std::to_string(oid), text + "\n");
}

void PlacedCopies::Forget(int32_t oid) const { RemoveStateFile(folder_ / std::to_string(oid)); }

bool HoldsStoredVersion(const LocalFile& local, const StoredVersion& stored,
                        const std::optional<std::string>& placed) {
  if (!local.exists || local.isFolder) return false;
  // The stored SHA-256 settles it alone. Without one, the checksum must match and so must the
  // record, if there is one, since different contents can share a checksum. For that case local
  // must have been read with kSha256AndChecksum.
  if (stored.sha256) return local.sha256 == *stored.sha256;
  return local.checksum == stored.checksum && (!placed || *placed == local.sha256);
}

CopyEdits EditsOf(const LocalFile& local, const StoredVersion& stored,
                  const std::optional<std::string>& placed) {
  if (!local.exists || local.isFolder) return CopyEdits::kNoCopy;
  if (HoldsStoredVersion(local, stored, placed) || (placed && *placed == local.sha256)) {
    return CopyEdits::kUnchanged;
  }
  return CopyEdits::kEdited;
}

namespace {

// ClassifyCopy with the SHA-256 of the placed copy from `placed()`, called only once the copy's
// bytes leave the state open.
template <typename Placed>
CopyState ClassifyCopyWith(const LocalFile& local, const StoredVersion& stored, const Placed& placed,
                           bool checkedOutToMe) {
  if (!local.exists || local.isFolder) return CopyState::kMissing;
  if (local.writable && !checkedOutToMe) return CopyState::kWritableWithoutCheckout;
  if (stored.sha256 && local.sha256 == *stored.sha256) return CopyState::kCurrent;
  const std::optional<std::string>& record = placed();
  const bool unchanged = record && *record == local.sha256;
  if (stored.sha256) return unchanged ? CopyState::kStale : CopyState::kModified;
  // Without the strong hash the checksum decides between the stored version and another one;
  // the record tells an unchanged old copy from an edited one.
  if (local.checksum == stored.checksum) return unchanged || !record ? CopyState::kCurrent
                                                                    : CopyState::kModified;
  return unchanged ? CopyState::kStale : CopyState::kModified;
}

}  // namespace

CopyState ClassifyCopy(const LocalFile& local, const StoredVersion& stored,
                       const std::optional<std::string>& placed, bool checkedOutToMe) {
  return ClassifyCopyWith(
      local, stored, [&]() -> const std::optional<std::string>& { return placed; },
      checkedOutToMe);
}

CopyState ClassifyCopy(const LocalFile& local, const StoredVersion& stored,
                       const RecordOnDemand& placed, bool checkedOutToMe) {
  std::optional<std::string> sha256;
  return ClassifyCopyWith(
      local, stored,
      [&]() -> const std::optional<std::string>& {
        const std::optional<PlacedRecord>& record = placed.Get();
        if (record) sha256 = record->sha256;
        return sha256;
      },
      checkedOutToMe);
}

fs::path KeepBackup(const fs::path& file, int32_t oid) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#if defined(_WIN32)
  gmtime_s(&utc, &now);
#else
  gmtime_r(&now, &utc);
#endif
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n < 1000; ++n) {
    const std::string name = std::to_string(oid) + "-" + stamp + "-" + std::to_string(n) + "-" +
                             file.filename().u8string();
    try {
      return CopyIntoStateFolder(file, fs::path("backups") / fs::u8path(ShortenedStateName(name)));
    } catch (const ClientFailure& failure) {
      if (failure.Result() != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) throw;
    }
  }
  FailClient("keeping a backup of '" + file.u8string() + "'", E_FAIL,
             "Too many backups of this second in '" + (StateFolder() / "backups").u8string() +
                 "'. Nothing was replaced; try again in a second.");
}

}  // namespace qv::cli
