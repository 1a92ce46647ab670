#include "tools/qvcfs/listing_commands.h"

#include <algorithm>
#include <optional>

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/local_copy_guard.h"
#include "tools/qvcfs/team_commands.h"

namespace qv::cli {

namespace fs = std::filesystem;

Outcome ShowSummary(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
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
  const std::string name = in.name ? *in.name : services.ReadSummary(in.oid).filename;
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
};

FileStatus StatusOf(const sample::StoredFile& file, const WorkspaceSession& session,
                    const PlacedCopies& placed) {
  FileStatus status;
  const std::string filename = ToUtf8(file.filename);
  try {
    if (file.isLinked) {
      status.path = ToUtf8(file.linkPath);
      const LocalFile local = ReadLocalFile(fs::u8path(status.path), LocalContents::kNone);
      status.state = local.exists && !local.isFolder ? "in place" : "missing";
      return status;
    }
    const fs::path copy = CheckoutPathOf(session.Identifier(), file.oid, filename);
    status.path = copy.u8string();
    StoredVersion stored;
    stored.sha256 = session.StoredSha256(file.oid);
    stored.checksum = file.checksum;
    const std::optional<PlacedRecord> record = placed.FindRecord(file.oid);
    const std::optional<std::string> placedSha256 =
        record ? std::optional<std::string>(record->sha256) : std::nullopt;
    const LocalFile local = ReadLocalFile(copy, ContentsToCompare(stored), record);
    status.state = CopyStateName(ClassifyCopy(local, stored, placedSha256,
                                              ToUtf8(file.checkoutOwner) == session.User()));
  } catch (const ClientFailure& failure) {
    status.state = "unreadable";
    status.problem = failure.Lines().empty() ? failure.Action()
                                             : failure.Lines().front().description;
  }
  return status;
}

// Which workspace a listing read, for scripts: its identifier and, for a team workspace, its
// server without credentials (null for a database file).
void DescribeWorkspace(const WorkspaceSession& session, Outcome* out) {
  out->data["workspace"] = session.Identifier();
  out->data["server"] = session.Server() ? Json(*session.Server()) : Json(nullptr);
  out->data["user"] = session.User();
}

// The same for people: "Workspace <identifier> (user alice)", with the server after the
// identifier for a team workspace.
std::string WorkspaceHeading(const WorkspaceSession& session) {
  return "Workspace " + Shown(session.Identifier()) +
         (session.Server() ? ", " + ShownSentence(*session.Server()) : std::string()) + " (user " +
         Shown(session.User()) + ")";
}

}  // namespace

Outcome Status(const Invocation& in, const WorkspaceSession& session) {
  std::vector<sample::StoredFile> files = session.ListFiles();
  if (!in.oids.empty()) {
    std::vector<sample::StoredFile> named;
    for (int32_t oid : in.oids) {
      const auto found = std::find_if(files.begin(), files.end(),
                                      [&](const sample::StoredFile& f) { return f.oid == oid; });
      if (found == files.end()) {
        FailClient("showing the status of " + OidPhrase(oid), E_INVALIDARG,
                   "There is no file with " + OidPhrase(oid) + " in this workspace; " +
                       Command("list") + " shows the stored files.");
      }
      named.push_back(*found);
    }
    files = std::move(named);
  }
  const PlacedCopies placed(session.Identifier());
  const std::string user = session.User();
  Outcome out;
  DescribeWorkspace(session, &out);
  Json rows = Json::array();
  std::string text = WorkspaceHeading(session);
  for (const sample::StoredFile& file : files) {
    const FileStatus status = StatusOf(file, session, placed);
    const std::string owner = ToUtf8(file.checkoutOwner);
    Json row;
    row["oid"] = file.oid;
    row["filename"] = ToUtf8(file.filename);
    row["linked"] = file.isLinked;
    row["checkoutOwner"] = TextOrNull(owner);
    row["path"] = status.path;
    row["state"] = status.state;
    if (!status.problem.empty()) row["problem"] = status.problem;
    const std::string since = ToUtf8(file.checkedOutAt);
    const std::string comment = ToUtf8(file.checkoutComment);
    if (!owner.empty()) {
      row["checkedOutAt"] = TextOrNull(since);
      row["checkoutComment"] = TextOrNull(comment);
    }
    // A checkout broken since it was last taken: whose, by whom, when and why.
    std::optional<WorkspaceBreak> broken;
    if (owner.empty()) broken = LastBreak(session, file.oid);
    if (broken) {
      row["brokenCheckout"] = {{"holder", broken->holder}, {"by", broken->by},
                               {"at", broken->at}, {"reason", broken->reason}};
    }
    rows.push_back(row);
    text += "\n" + std::to_string(file.oid) + "  " + Shown(ToUtf8(file.filename)) + "  " +
            (file.isLinked ? "linked" : "embedded") + "  " +
            (owner.empty() ? std::string("not checked out")
                           : owner == user ? std::string("checked out to you")
                                           : "checked out by " + Shown(owner)) +
            (since.empty() ? std::string() : " since " + since) +
            (comment.empty() ? std::string() : " (\"" + Shown(comment) + "\")") + "  " +
            status.state + "  " + Shown(status.path) +
            (status.problem.empty() ? std::string() : " (" + ShownSentence(status.problem) + ")");
    if (broken && broken->holder == user) {
      text += "\n   " + BrokenCheckoutText(*broken, file.oid, status.path);
    } else if (broken) {
      text += "\n   the checkout of " + Shown(broken->holder) + " was broken by " +
              Shown(broken->by) + " at " + broken->at + ": \"" + Shown(broken->reason) + "\"";
    }
  }
  out.data["files"] = rows;
  out.text = files.empty() ? text + "\nNo stored files." : text;
  return out;
}

// list --removed: the removed files a team workspace keeps, with who removed each, when and why.
Outcome ListRemoved(const WorkspaceSession& workspace) {
  Outcome out;
  DescribeWorkspace(workspace, &out);
  Json rows = Json::array();
  out.text = WorkspaceHeading(workspace);
  for (const sample::StoredFile& file : workspace.ListRemovedFiles()) {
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
  workspace.ForEachFile([&](const sample::StoredFile& file) {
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
  const std::vector<sample::StoredVersion> versions = workspace.ListVersions(in.oid);
  Outcome out;
  out.data["oid"] = in.oid;
  Json rows = Json::array();
  std::string text;
  for (const sample::StoredVersion& version : versions) {
    const std::string by = ToUtf8(version.storedBy);
    const std::string at = ToUtf8(version.storedAt);
    const std::string sha256 = ToUtf8(version.sha256);
    Json row;
    row["version"] = version.version;
    row["storedBy"] = TextOrNull(by);
    row["storedAt"] = TextOrNull(at);
    row["size"] = version.size;
    row["checksum"] = version.checksum;
    row["sha256"] = TextOrNull(sha256);
    const std::string comment = ToUtf8(version.comment);
    row["comment"] = TextOrNull(comment);
    rows.push_back(row);
    if (!text.empty()) text += "\n";
    text += "version " + std::to_string(version.version) + "  " +
            (at.empty() ? std::string("(time not recorded)") : at) + "  " +
            (by.empty() ? std::string("(user not recorded)") : Shown(by)) + "  " +
            std::to_string(version.size) + " bytes  checksum " +
            std::to_string(version.checksum) + "  sha256 " +
            (sha256.empty() ? std::string("(not recorded)") : sha256) +
            (comment.empty() ? std::string() : "  \"" + Shown(comment) + "\"");
  }
  out.data["versions"] = rows;
  const std::string versionsText =
      text.empty() ? OidPhrase(in.oid) + " stores no contents, so it has no versions." : text;
  // What else was done to the file: broken checkouts, removal, restoring, purging.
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
    events.push_back(std::move(row));
    eventsText += "\n" + at + "  " +
                  (kind == "checkout_broken" ? "checkout of " + Shown(holder) + " broken"
                                             : kind) +
                  " by " + Shown(by) +
                  (reason.empty() ? std::string() : ": \"" + Shown(reason) + "\"");
  }
  out.data["events"] = std::move(events);
  out.text = versionsText + eventsText;
  return out;
}

}  // namespace qv::cli
