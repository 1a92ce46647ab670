#include "tools/qvcfs/listing_commands.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/com/content_hash.h"
#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/default_workspace.h"
#include "tools/qvcfs/earlier_copies.h"
#include "tools/qvcfs/local_copy_guard.h"
#include "tools/qvcfs/team_commands.h"

namespace qv::cli {

namespace fs = std::filesystem;

Outcome ShowSummary(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid, "showing the summary of " + OidPhrase(in.oid));
  Outcome out;
  out.data = SummaryJson(summary);
  out.text = "OID          " + std::to_string(summary.oid) +
             "\nFilename     " + Shown(summary.filename) +
             "\nStored       " + (summary.isLinked ? "linked to " + Shown(summary.linkPath)
                                                   : std::string("embedded")) +
             "\nChecksum     " + std::to_string(summary.checksum) +
             "\nChecked out  " +
             (summary.checkoutOwner.empty() ? std::string("no")
                                            : "by " + Shown(summary.checkoutOwner));
  return out;
}

Outcome Mine(const Invocation& in, const Services& services) {
  const std::string name =
      in.name ? *in.name
              : services.ReadSummary(in.oid, "asking whether " + OidPhrase(in.oid) +
                                                 " is checked out to you")
                    .filename;
  Bstr bstrName = Bstr::Copy(ToOle(name, "file name").c_str());
  Bstr path;
  services.Call("asking whether " + OidPhrase(in.oid) + " is checked out to you", [&] {
    return services.Main()->IsFileCheckedOutToMe(in.oid, bstrName.Get(), services.Workspace(),
                                                 path.Receive());
  });
  Outcome out;
  const bool mine = path.Get() != nullptr;
  out.data["oid"] = in.oid;
  out.data["checkedOutToMe"] = mine;
  out.data["path"] = mine ? Json(TakeText(path)) : Json(nullptr);
  out.text = mine ? OidPhrase(in.oid) + " is checked out to you; your copy is " +
                        Shown(TakeText(path))
                  : OidPhrase(in.oid) + " is not checked out to you.";
  out.exitStatus = mine ? 0 : 1;
  return out;
}

namespace {

// The state of the user's local copy of one stored file, for the status view.
struct FileStatus {
  std::string path;
  std::string state;
  std::string problem;  // why the copy could not be read; empty otherwise
  std::string shown;    // what the status view shows of the file: its lines, or its JSON row
  Json row;
  // Of an embedded file's copy, when asked for: whether it holds edits, for a broken checkout's
  // way on. A copy that could not be read may hold them.
  CopyEdits edits = CopyEdits::kEdited;
};

// The line of the status view for one file, starting with its line break.
std::string StatusLine(const hostcore::StoredFile& file, const FileStatus& status,
                       const std::string& user) {
  const std::string owner = ToUtf8(file.checkoutOwner);
  return "\n" + std::to_string(file.oid) + "  " + Shown(ToUtf8(file.filename)) + "  " +
         (file.isLinked ? "linked" : "embedded") + "  " +
         (owner.empty() ? std::string("not checked out")
                        : owner == user ? std::string("checked out to you")
                                        : "checked out by " + Shown(owner)) +
         (file.checkedOutAt.empty() ? std::string() : " since " + ToUtf8(file.checkedOutAt)) +
         (file.checkoutComment.empty()
              ? std::string()
              : " (\"" + Shown(ToUtf8(file.checkoutComment)) + "\")") +
         "  " + status.state + "  " + Shown(status.path) +
         (status.problem.empty() ? std::string() : " (" + ShownSentence(status.problem) + ")");
}

// The stored version's SHA-256 as the listing gave it: 64 lowercase hexadecimal digits, or none
// (a file without contents, or a row written without a hash), when the checksum rule decides.
std::optional<std::string> ListedSha256(const hostcore::StoredFile& file) {
  if (!file.hasContents || file.sha256.size() != plat::kSha256HexChars) return std::nullopt;
  std::string hex = ToUtf8(file.sha256);
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return hex;
}

// Looks at one file's local copy. Touches nothing but the file system and the client's records,
// so the files of one status are looked at on several threads at once. The copy's record is read
// only when the copy's bytes do not settle its state. `copies` is the workspace's folder of the
// checkout tree, opened; null only when every file is linked. Whether the copy holds edits is
// told only `withEdits` (the holder of a broken checkout is told it).
FileStatus StatusOf(const hostcore::StoredFile& file, const CopiesFolder* copies,
                    const PlacedRecords& placed, const std::string& user, bool withEdits) {
  FileStatus status;
  try {
    if (file.isLinked) {
      status.path = ToUtf8(file.linkPath);
      const LocalFile local = ReadLocalFile(fs::u8path(status.path), LocalContents::kNone);
      status.state = local.exists && !local.isFolder ? "in place" : "missing";
      return status;
    }
    const fs::path relative = fs::path(std::to_string(file.oid)) / fs::u8path(ToUtf8(file.filename));
    status.path = (copies->Path() / relative).u8string();
    StoredVersion stored;
    stored.sha256 = ListedSha256(file);
    stored.checksum = file.checksum;
    const RecordOnDemand record([&] { return placed.Find(file.oid); });
    const LocalFile local = copies->Read(relative, ContentsToCompare(stored), record);
    status.state = CopyStateName(
        ClassifyCopy(local, stored, record, ToUtf8(file.checkoutOwner) == user));
    if (withEdits) {
      const std::optional<PlacedRecord>& placedRecord = record.Get();
      status.edits = EditsOf(local, stored,
                             placedRecord ? std::optional<std::string>(placedRecord->sha256)
                                          : std::nullopt);
    }
  } catch (const ClientFailure& failure) {
    status.state = "unreadable";
    status.problem = failure.Lines().empty() ? failure.Action()
                                             : failure.Lines().front().description;
  } catch (const std::exception& failure) {
    status.state = "unreadable";
    status.problem = failure.what();
  }
  return status;
}

// The break of a checkout of `file` since it was last taken, if any (a team workspace keeps
// breaks; the others have none to look up).
const WorkspaceBreak* BreakOf(const hostcore::StoredFile& file,
                              const std::map<int32_t, WorkspaceBreak>& breaks) {
  const auto found = file.checkoutOwner.empty() ? breaks.find(file.oid) : breaks.end();
  return found != breaks.end() ? &found->second : nullptr;
}

// What the status view shows of one file, built beside the look at its copy: its lines, or its
// JSON row. A broken checkout is told with whose it was, by whom, when and why; its holder is
// also told what the copy holds and the way on.
void ShowStatus(const hostcore::StoredFile& file, const std::string& user,
                const std::map<int32_t, WorkspaceBreak>& breaks, bool json, FileStatus* status) {
  const WorkspaceBreak* broken = BreakOf(file, breaks);
  if (json) {
    const std::string owner = ToUtf8(file.checkoutOwner);
    Json& row = status->row;
    row["oid"] = file.oid;
    row["filename"] = ToUtf8(file.filename);
    row["linked"] = file.isLinked;
    row["checkoutOwner"] = TextOrNull(owner);
    row["path"] = status->path;
    row["state"] = status->state;
    if (!status->problem.empty()) row["problem"] = status->problem;
    if (!owner.empty()) {
      row["checkedOutAt"] = TextOrNull(ToUtf8(file.checkedOutAt));
      row["checkoutComment"] = TextOrNull(ToUtf8(file.checkoutComment));
    }
    if (broken) {
      row["brokenCheckout"] = {{"holder", broken->holder}, {"by", broken->by},
                               {"at", broken->at}, {"reason", broken->reason}};
    }
    return;
  }
  std::string& text = status->shown;
  text = StatusLine(file, *status, user);
  if (broken && broken->holder == user) {
    text += "\n   " + BrokenCheckoutText(*broken, file.oid, status->path, status->edits);
  } else if (broken) {
    text += "\n   the checkout of " + Shown(broken->holder) + " was broken by " +
            Shown(broken->by) + " at " + broken->at + ": \"" + Shown(broken->reason) + "\"";
  }
}

// Looks at the copies of batches of files on a few threads while the caller reads the next
// batches from the workspace. Each look waits on the file system (a look, an open, a read), so
// the threads take the files 64 at a time from the oldest batch that has any left; the caller
// joins them whenever it waits. Several batches are under way at once, so that a thread that the
// system holds back with a chunk in hand delays only its own batch's turn to be shown.
class StatusLooker {
 public:
  // One batch: its files as the workspace listed them, and their statuses in the same order.
  struct Batch {
    std::vector<hostcore::StoredFile> files;
    const CopiesFolder* copies = nullptr;
    std::vector<FileStatus> statuses;
    size_t next = 0;  // the first file no thread has taken
    size_t left = 0;  // files not looked at yet
  };

  StatusLooker(const PlacedRecords& placed, const std::string& user,
               const std::map<int32_t, WorkspaceBreak>& breaks, bool json)
      : placed_(placed), user_(user), breaks_(breaks), json_(json) {}
  ~StatusLooker() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  StatusLooker(const StatusLooker&) = delete;
  StatusLooker& operator=(const StatusLooker&) = delete;

  // Starts on a batch of files; `copies` is the workspace's folder of the checkout tree, null
  // when every file is linked, and stays open until the batches are taken.
  void Start(std::vector<hostcore::StoredFile> files, const CopiesFolder* copies) {
    const std::lock_guard<std::mutex> lock(mutex_);
    Batch& batch = batches_.emplace_back();
    batch.files = std::move(files);
    batch.copies = copies;
    batch.statuses.resize(batch.files.size());
    batch.left = batch.files.size();
    const size_t wanted = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    const size_t threads =
        std::min(wanted, (batch.files.size() + kFilesPerThread - 1) / kFilesPerThread);
    // The caller is one of them while it waits.
    while (threads_.size() + 1 < threads) threads_.emplace_back([this] { Work(); });
    changed_.notify_all();
  }

  // Batches started and not taken yet.
  size_t Started() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return batches_.size();
  }

  // Takes the oldest batch, looked at; none when it is not done and `wait` is false, else it
  // helps and waits until it is.
  std::optional<Batch> Take(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (batches_.empty()) return std::nullopt;
    while (wait && batches_.front().left != 0) {
      if (!LookAtOneChunk(lock)) {
        changed_.wait(lock, [&] { return batches_.front().left == 0 || HasChunk(); });
      }
    }
    if (batches_.front().left != 0) return std::nullopt;
    std::optional<Batch> batch(std::move(batches_.front()));
    batches_.pop_front();
    return batch;
  }

 private:
  static constexpr size_t kFilesPerThread = 256;
  static constexpr size_t kChunkFiles = 64;

  bool HasChunk() const {
    return std::any_of(batches_.begin(), batches_.end(),
                       [](const Batch& b) { return b.next < b.files.size(); });
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || HasChunk(); });
      if (stop_) return;
      LookAtOneChunk(lock);
    }
  }

  // Takes a chunk of the oldest batch that has one and looks at it outside the lock; false when
  // no batch has one. A batch is taken from the queue only once every chunk of it is done, and a
  // deque keeps its other elements in place as batches come and go, so the chunk's batch stays
  // where it is meanwhile.
  bool LookAtOneChunk(std::unique_lock<std::mutex>& lock) {
    const auto found = std::find_if(batches_.begin(), batches_.end(),
                                    [](const Batch& b) { return b.next < b.files.size(); });
    if (found == batches_.end()) return false;
    Batch& batch = *found;
    const size_t from = batch.next;
    const size_t to = std::min(batch.files.size(), from + kChunkFiles);
    batch.next = to;
    lock.unlock();
    for (size_t at = from; at < to; ++at) {
      FileStatus& status = batch.statuses[at];
      const WorkspaceBreak* broken = BreakOf(batch.files[at], breaks_);
      status = StatusOf(batch.files[at], batch.copies, placed_, user_,
                        !json_ && broken != nullptr && broken->holder == user_);
      ShowStatus(batch.files[at], user_, breaks_, json_, &status);
    }
    lock.lock();
    batch.left -= to - from;
    if (batch.left == 0) changed_.notify_all();
    return true;
  }

  const PlacedRecords& placed_;
  const std::string& user_;
  const std::map<int32_t, WorkspaceBreak>& breaks_;
  const bool json_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  std::deque<Batch> batches_;
  bool stop_ = false;
};

// Which workspace a listing read, for scripts: its name (a database file's path, a team
// workspace's identifier), the identity that names its folder in the checkout tree, where it was
// named and, for a team workspace, its server without credentials (null for a database file).
void DescribeWorkspace(const WorkspaceSession& session, Outcome* out) {
  out->data["workspace"] = session.Name();
  out->data["identity"] = session.Identifier();
  out->data["workspaceFrom"] = WorkspaceOriginName(session.Choice().origin);
  if (session.Choice().origin == WorkspaceOrigin::kConfigFile) {
    out->data["configFile"] = session.Choice().originFile.u8string();
  }
  out->data["server"] = session.Server() ? Json(*session.Server()) : Json(nullptr);
  out->data["user"] = session.User();
}

// The same for people: "Workspace <name> (user alice)", with the server after the name for a
// team workspace, and where the workspace was named unless the command line named it.
std::string WorkspaceHeading(const WorkspaceSession& session) {
  const std::string origin = WorkspaceOriginPhrase(session.Choice());
  return "Workspace " + Shown(session.Name()) +
         (session.Server() ? ", " + ShownSentence(*session.Server()) : std::string()) + " (user " +
         Shown(session.User()) + (origin.empty() ? std::string() : "; " + ShownSentence(origin)) +
         ")";
}

// Tells of the folders of the checkout tree that hold copies of the workspace's files (of `oids`,
// or all when none is named) under an earlier identity, and of the command that brings them
// over.
void NoteEarlierCopies(const WorkspaceSession& session, const std::vector<int32_t>& oids,
                       Outcome* out) {
  Json found = Json::array();
  for (const EarlierCopies& copies : FindEarlierCopies(session, oids)) {
    const std::string command = MoveCopiesCommand(session, copies);
    std::string oids;
    for (int32_t oid : copies.oids) oids += (oids.empty() ? "" : ", ") + std::to_string(oid);
    found.push_back({{"folder", copies.folder},
                     {"path", copies.path.u8string()},
                     {"identity", copies.identity},
                     {"oids", copies.oids},
                     {"command", command}});
    out->text += "\nLocal copies of " + std::string(copies.oids.size() == 1 ? "OID " : "OIDs ") +
                 oids + " are filed under an earlier identity of this workspace, in " +
                 Shown(copies.path.u8string()) + "; to move them here (nothing is replaced), "
                 "run: " + command +
                 (session.File() ? std::string() : std::string(" (with the same --workspace)"));
  }
  out->data["earlierCopies"] = found;
}

}  // namespace

Outcome Status(const Invocation& in, const WorkspaceSession& session) {
  const PlacedRecords placed(session.Identifier());
  const std::string user = session.User();
  Outcome out;
  DescribeWorkspace(session, &out);
  Json rows = Json::array();
  std::optional<CopiesFolder> copies;
  // Read once for the whole listing; a workspace file keeps none.
  const std::map<int32_t, WorkspaceBreak> breaks = LastBreaks(session);
  // The files are looked at a batch at a time, as the workspace hands them over, so that a large
  // workspace's records are never all held: a few batches are looked at while the next is read.
  // Only the form that is printed is built, its text a piece per batch, joined once at the end.
  constexpr size_t kBatchFiles = 2048;
  constexpr size_t kBatchesUnderWay = 4;
  std::vector<hostcore::StoredFile> batch;
  std::vector<std::string> pieces;
  size_t shown = 0;
  StatusLooker looker(placed, user, breaks, in.json);
  auto show = [&](StatusLooker::Batch done) {
    shown += done.statuses.size();
    if (in.json) {
      for (FileStatus& status : done.statuses) rows.push_back(std::move(status.row));
      return;
    }
    size_t size = 0;
    for (const FileStatus& status : done.statuses) size += status.shown.size();
    std::string& piece = pieces.emplace_back();
    piece.reserve(size);
    for (const FileStatus& status : done.statuses) piece += status.shown;
  };
  auto start = [&] {
    if (batch.empty()) return;
    const bool anyEmbedded = std::any_of(batch.begin(), batch.end(),
                                         [](const hostcore::StoredFile& f) { return !f.isLinked; });
    if (anyEmbedded && !copies) copies.emplace(WorkspaceCheckoutFolder(session.Identifier()));
    looker.Start(std::move(batch), copies ? &*copies : nullptr);
    batch = {};
    while (std::optional<StatusLooker::Batch> done =
               looker.Take(looker.Started() >= kBatchesUnderWay)) {
      show(std::move(*done));
    }
  };
  if (!in.oids.empty()) {
    std::vector<hostcore::StoredFile> files = session.ListFiles();
    for (int32_t oid : in.oids) {
      const auto found = std::find_if(files.begin(), files.end(),
                                      [&](const hostcore::StoredFile& f) { return f.oid == oid; });
      if (found == files.end()) {
        FailClient("showing the status of " + OidPhrase(oid), E_INVALIDARG,
                   "There is no file with " + OidPhrase(oid) + " in this workspace; " +
                       Command("list") + " shows the stored files.");
      }
      batch.push_back(*found);
    }
  } else {
    session.ForEachFile([&](const hostcore::StoredFile& file) {
      batch.push_back(file);
      if (batch.size() == kBatchFiles) start();
    });
  }
  start();
  while (std::optional<StatusLooker::Batch> done = looker.Take(true)) show(std::move(*done));
  out.data["files"] = std::move(rows);
  const std::string heading = WorkspaceHeading(session);
  if (shown == 0) {
    out.text = heading + "\nNo stored files.";
  } else {
    size_t size = heading.size();
    for (const std::string& piece : pieces) size += piece.size();
    out.text = heading;
    // With room for the line break the report ends the text with, so that it is never copied.
    out.text.reserve(size + 1);
    for (std::string& piece : pieces) {
      out.text += piece;
      std::string().swap(piece);
    }
  }
  NoteEarlierCopies(session, in.oids, &out);
  return out;
}

Outcome MoveCopies(const Invocation& in, const WorkspaceSession& session) {
  const MovedCopies moved = MoveEarlierCopies(session, in.folder.u8string());
  Outcome out;
  DescribeWorkspace(session, &out);
  out.data["folder"] = moved.folder;
  Json done = Json::array();
  std::string text;
  for (const auto& [oid, path] : moved.moved) {
    done.push_back({{"oid", oid}, {"path", path.u8string()}});
    text += "\nMoved the local copy of " + OidPhrase(oid) + " to " + Shown(path.u8string());
  }
  Json left = Json::array();
  for (const auto& [oid, reason] : moved.refused) {
    left.push_back({{"oid", oid}, {"reason", reason}});
    text += "\nLeft the local copy of " + OidPhrase(oid) + " where it is: " + ShownSentence(reason);
  }
  out.data["moved"] = done;
  out.data["left"] = left;
  out.text = text.empty() ? text : text.substr(1);
  out.exitStatus = moved.refused.empty() ? 0 : 1;
  return out;
}

// list --removed: the removed files a team workspace keeps, with who removed each, when and why.
Outcome ListRemoved(const WorkspaceSession& workspace) {
  Outcome out;
  DescribeWorkspace(workspace, &out);
  Json rows = Json::array();
  out.text = WorkspaceHeading(workspace);
  for (const hostcore::StoredFile& file : workspace.ListRemovedFiles()) {
    const std::string by = ToUtf8(file.removedBy);
    const std::string at = ToUtf8(file.removedAt);
    const std::string reason = ToUtf8(file.removedReason);
    Json row;
    row["oid"] = file.oid;
    row["filename"] = ToUtf8(file.filename);
    row["linked"] = file.isLinked;
    row["removedBy"] = TextOrNull(by);
    row["removedAt"] = TextOrNull(at);
    row["removedReason"] = TextOrNull(reason);
    rows.push_back(std::move(row));
    out.text += "\n" + std::to_string(file.oid) + "  " + Shown(ToUtf8(file.filename)) +
                "  removed by " + Shown(by) + " at " + at +
                (reason.empty() ? std::string() : " (\"" + Shown(reason) + "\")");
  }
  if (rows.empty()) out.text += "\nNo removed files.";
  out.data["files"] = std::move(rows);
  return out;
}

Outcome List(const Invocation& in, const WorkspaceSession& workspace) {
  if (in.onlyRemoved) return ListRemoved(workspace);
  const std::string user = workspace.User();
  Outcome out;
  DescribeWorkspace(workspace, &out);
  Json rows = Json::array();
  out.text = WorkspaceHeading(workspace);
  size_t shown = 0;
  // Only the form that is printed is built, a row as the workspace hands it over: a long
  // listing spends its time there.
  std::string owner;
  std::string filename;
  std::string linkPath;
  workspace.ForEachFile([&](const hostcore::StoredFile& file) {
    ToUtf8Into(file.checkoutOwner, &owner);
    if (in.onlyMine && owner != user) return;
    if (in.onlyCheckedOut && owner.empty()) return;
    ++shown;
    ToUtf8Into(file.filename, &filename);
    ToUtf8Into(file.linkPath, &linkPath);
    if (in.json) {
      Json row;
      row["oid"] = file.oid;
      row["filename"] = filename;
      row["linked"] = file.isLinked;
      row["linkPath"] = TextOrNull(linkPath);
      row["checksum"] = file.checksum;
      row["size"] = file.hasContents ? Json(file.contentsSize) : Json(nullptr);
      row["checkoutOwner"] = TextOrNull(owner);
      rows.push_back(std::move(row));
      return;
    }
    std::string& text = out.text;
    text += '\n';
    text += std::to_string(file.oid);
    text += "  ";
    text += Shown(filename);
    if (file.isLinked) {
      text += "  linked to ";
      text += Shown(linkPath);
    } else {
      text += "  embedded, ";
      text += std::to_string(file.contentsSize);
      text += " bytes";
    }
    if (!owner.empty()) {
      text += ", checked out by ";
      text += Shown(owner);
    }
  });
  if (shown == 0) {
    out.text += in.onlyMine ? "\nNo files are checked out to you."
                : in.onlyCheckedOut ? "\nNo files are checked out."
                                    : "\nNo stored files.";
  }
  out.data["files"] = std::move(rows);
  return out;
}

Outcome Log(const Invocation& in, const WorkspaceSession& workspace) {
  const std::vector<hostcore::StoredVersion> versions = workspace.ListVersions(in.oid);
  Outcome out;
  out.data["oid"] = in.oid;
  Json rows = Json::array();
  std::string text;
  for (const hostcore::StoredVersion& version : versions) {
    const std::string by = ToUtf8(version.storedBy);
    const std::string at = ToUtf8(version.storedAt);
    const std::string sha256 = ToUtf8(version.sha256);
    // A size past the largest signed one is a negative number in the workspace: a damaged row,
    // shown as the workspace holds it and never as a huge size.
    const bool sizeDamaged = version.size > static_cast<uint64_t>(INT64_MAX);
    const std::string size = sizeDamaged
                                 ? "size " + std::to_string(static_cast<int64_t>(version.size)) +
                                       " (damaged: the workspace's record of this version is "
                                       "wrong; its contents may still be whole)"
                                 : std::to_string(version.size) + " bytes";
    Json row;
    row["version"] = version.version;
    row["storedBy"] = TextOrNull(by);
    row["storedAt"] = TextOrNull(at);
    row["size"] = sizeDamaged ? Json(nullptr) : Json(version.size);
    if (sizeDamaged) row["sizeRecorded"] = static_cast<int64_t>(version.size);
    row["checksum"] = version.checksum;
    row["sha256"] = TextOrNull(sha256);
    const std::string comment = ToUtf8(version.comment);
    row["comment"] = TextOrNull(comment);
    rows.push_back(row);
    if (!text.empty()) text += "\n";
    text += "version " + std::to_string(version.version) + "  " +
            (at.empty() ? std::string("(time not recorded)") : at) + "  " +
            (by.empty() ? std::string("(user not recorded)") : Shown(by)) + "  " +
            size + "  checksum " +
            std::to_string(version.checksum) + "  sha256 " +
            (sha256.empty() ? std::string("(not recorded)") : sha256) +
            (comment.empty() ? std::string() : "  \"" + Shown(comment) + "\"");
  }
  out.data["versions"] = rows;
  const std::string versionsText =
      text.empty() ? OidPhrase(in.oid) + " stores no contents, so it has no versions." : text;
  // What else was done to the file: broken checkouts, removal, restoring, purging, renames.
  Json events = Json::array();
  std::string eventsText;
  for (const hostcore::WorkspaceEvent& event : workspace.ListEvents(in.oid)) {
    const std::string kind = ToUtf8(event.kind);
    const std::string by = ToUtf8(event.actor);
    const std::string at = ToUtf8(event.at);
    const std::string reason = ToUtf8(event.reason);
    const std::string holder = ToUtf8(event.holder);
    Json row;
    row["kind"] = kind;
    row["by"] = by;
    row["at"] = at;
    row["reason"] = TextOrNull(reason);
    if (kind == "checkout_broken") {
      row["holder"] = holder;
      row["heldSince"] = TextOrNull(ToUtf8(event.heldSince));
      row["holderComment"] = TextOrNull(ToUtf8(event.holderComment));
    }
    row["detail"] = TextOrNull(ToUtf8(event.detail));
    const bool renamed = event.kind == hostcore::kRenamedEvent;
    const std::string from = ToUtf8(event.oldName);
    const std::string to = ToUtf8(event.newName);
    if (renamed) {
      row["from"] = from;
      row["to"] = to;
    }
    events.push_back(std::move(row));
    eventsText += "\n" + at + "  " +
                  (kind == "checkout_broken" ? "checkout of " + Shown(holder) + " broken"
                                             : kind) +
                  " by " + (by.empty() ? std::string("(user not recorded)") : Shown(by)) +
                  (renamed ? " from " + Shown(from) + " to " + Shown(to) : std::string()) +
                  (reason.empty() ? std::string() : ": \"" + Shown(reason) + "\"");
  }
  out.data["events"] = std::move(events);
  out.text = versionsText + eventsText;
  return out;
}

}  // namespace qv::cli
