/*
 * Copies files, versions, events and identity from one store into an empty one and checks the
 * result before committing it. CopyWorkspace first lists the source's records in memory, which
 * gives the totals and shows what the destination cannot keep. It then imports file by file,
 * streaming contents through an integrity check, and finally reads the destination back against
 * the same lists. The keeps flags steer both passes: they select the events to import and the
 * facts the CarriedFacts overloads compare. A refusal or store failure leaves by exception, before
 * the writing transaction is committed.
 */
#include "hosts/core/workspace_copy.h"

#include <algorithm>
#include <map>

#include "hosts/core/host_text.h"
#include "hosts/core/intact_contents.h"

namespace qv::hostcore {
namespace {

// Every file of the workspace, removed ones included, in the order of their OIDs.
std::vector<StoredFile> EveryFile(FileStore& store) {
  std::vector<StoredFile> files = store.ListFiles();
  for (StoredFile& removed : store.ListRemovedFiles()) files.push_back(std::move(removed));
  // The two listings are joined, so they need one common order: the check after the copy pairs
  // source and destination files by position.
  std::sort(files.begin(), files.end(),
            [](const StoredFile& a, const StoredFile& b) { return a.oid < b.oid; });
  return files;
}

HostText VersionLabel(int32_t oid, int32_t version) {
  return HostText(OLESTR("version ")) + SignedDecimal(version) + OLESTR(" of file ") +
         SignedDecimal(oid);
}

// Checks `facts` (differences) and refuses naming what differs.
void RequireSame(const std::vector<std::string>& facts, const HostText& what) {
  // No differences means agreement. Otherwise the phrases are joined into one message, such as
  // "the size, the checksum".
  if (facts.empty()) return;
  std::string list;
  for (const std::string& fact : facts) list += (list.empty() ? "" : ", ") + fact;
  Refuse(E_FAIL, HostText(OLESTR("The copy of ")) + what +
                     OLESTR(" differs from the source in ") +
                     FromUtf8(list, OLESTR("A fact")) +
                     OLESTR("; nothing was copied."));
}

// Two recorded times, as far as both record them: a store that keeps seconds shows a time
// another recorded with milliseconds without them. A time the source did not record (empty) is
// whatever the destination gives it.
bool SameTime(const HostText& source, const HostText& copy) {
  // The rule is one-sided, so the source's time must be the first argument: a time the source has
  // but the copy lacks is still a difference.
  if (source.empty()) return true;
  auto seconds = [](const HostText& t) {
    // Cuts from the dot and puts the Z back, so "12:30:05.250Z" and "12:30:05Z" compare equal. Two
    // times that differ only in their milliseconds therefore match as well.
    const size_t dot = t.find(OLESTR('.'));
    return dot == HostText::npos ? t : t.substr(0, dot) + OLESTR("Z");
  };
  return seconds(source) == seconds(copy);
}

}  // namespace

// The one list of carried facts of a file. A new fact of StoredFile is one line here.
std::vector<std::string> CarriedFacts(const StoredFile& a, const StoredFile& b,
                                      const FactsKept& keeps) {
  // Pass the source as a and the copy as b, because SameTime treats them differently. Every check
  // runs, so one refusal can name all the differences.
  std::vector<std::string> differ;
  auto check = [&](bool same, const char* name) {
    if (!same) differ.emplace_back(name);
  };
  check(a.oid == b.oid, "the OID");
  check(a.filename == b.filename, "the name");
  check(a.linkPath == b.linkPath, "the link path");
  check(a.checksum == b.checksum, "the checksum");
  check(a.isLinked == b.isLinked, "the kind");
  check(a.checkoutOwner == b.checkoutOwner, "the holder");
  check(a.hasContents == b.hasContents && a.version == b.version, "the current version");
  check(a.contentsSize == b.contentsSize, "the size");
  check(a.sha256 == b.sha256, "the SHA-256");
  check(a.linkRecordedBy == b.linkRecordedBy, "who recorded the link path");
  // From here on a fact is compared only if the destination records it; otherwise a copy made
  // knowingly without it would be refused.
  if (keeps.checkoutTimes) check(SameTime(a.checkedOutAt, b.checkedOutAt), "the checkout's time");
  if (keeps.checkoutComments) {
    check(a.checkoutComment == b.checkoutComment, "the checkout's comment");
  }
  if (keeps.removedFiles) {
    check(a.removedBy == b.removedBy && SameTime(a.removedAt, b.removedAt) &&
              a.removedReason == b.removedReason,
          "the removal");
  }
  return differ;
}

// The one list of carried facts of a version. A new fact of StoredVersion is one line here.
std::vector<std::string> CarriedFacts(const StoredVersion& a, const StoredVersion& b,
                                      const FactsKept& keeps) {
  std::vector<std::string> differ;
  auto check = [&](bool same, const char* name) {
    if (!same) differ.emplace_back(name);
  };
  check(a.version == b.version, "the number");
  check(a.storedBy == b.storedBy, "the author");
  check(SameTime(a.storedAt, b.storedAt), "the time");
  check(a.size == b.size, "the size");
  check(a.checksum == b.checksum, "the checksum");
  check(a.sha256 == b.sha256, "the SHA-256");
  if (keeps.versionComments) check(a.comment == b.comment, "the comment");
  return differ;
}

// The one list of carried facts of an event. A new fact of WorkspaceEvent is one line here.
std::vector<std::string> CarriedFacts(const WorkspaceEvent& a, const WorkspaceEvent& b,
                                      const FactsKept& keeps) {
  (void)keeps;
  // The flags are not needed here: CopyWorkspace has already dropped the events that KeepsEvent
  // rejects, and those that remain are compared in full.
  std::vector<std::string> differ;
  auto check = [&](bool same, const char* name) {
    if (!same) differ.emplace_back(name);
  };
  check(a.oid == b.oid, "the OID");
  check(a.kind == b.kind, "the kind");
  check(a.actor == b.actor, "who did it");
  check(SameTime(a.at, b.at), "the time");
  check(a.holder == b.holder && SameTime(a.heldSince, b.heldSince) &&
            a.holderComment == b.holderComment,
        "the holder");
  check(a.reason == b.reason, "the reason");
  check(a.detail == b.detail, "the detail");
  check(a.oldName == b.oldName && a.newName == b.newName, "the names");
  return differ;
}

bool KeepsEvent(const FactsKept& keeps, const WorkspaceEvent& event) {
  return event.kind == kRenamedEvent ? keeps.renames : keeps.events;
}

CopyCounts CopyWorkspace(FileStore& from, FileStore& to, const FactsKept& keeps,
                         const CopyProgress& progress) {
  // Both transactions span the whole copy, so the listing, the streaming and the read-back all
  // happen inside them.
  FileStore::Transaction reading(from, FileStore::Transaction::Kind::kRead);
  FileStore::Transaction writing(to, FileStore::Transaction::Kind::kWrite);
  if (!to.IsEmpty()) {
    Refuse(E_FAIL, OLESTR("The destination workspace holds files (or has held some): a copy goes "
                          "only into a new, empty workspace, so that no OID means two files."));
  }
  const std::vector<StoredFile> files = EveryFile(from);
  // Keyed by OID and filled once, then used for both the import and the read-back check.
  std::map<int32_t, std::vector<StoredVersion>> versions;
  // The events the destination keeps, by file.
  std::map<int32_t, std::vector<WorkspaceEvent>> events;
  CopyCounts total;
  bool anyCheckoutTime = false, anyCheckoutComment = false, anyVersionComment = false;
  bool anyEventLeft = false;
  for (const StoredFile& file : files) {
    // Indexing creates the entry even for a file without events, so the later lookups find an
    // empty list.
    std::vector<WorkspaceEvent>& kept = events[file.oid];
    for (WorkspaceEvent& event : from.ListEvents(file.oid)) {
      if (KeepsEvent(keeps, event)) {
        kept.push_back(std::move(event));
      } else {
        anyEventLeft = true;
      }
    }
    total.events += kept.size();
    std::vector<StoredVersion>& list = versions[file.oid] = from.ListVersions(file.oid);
    ++total.files;
    if (file.IsRemoved()) ++total.removed;
    if (file.isLinked) ++total.linked;
    if (!file.checkoutOwner.empty()) ++total.checkedOut;
    anyCheckoutTime = anyCheckoutTime || !file.checkedOutAt.empty();
    anyCheckoutComment = anyCheckoutComment || !file.checkoutComment.empty();
    for (const StoredVersion& version : list) {
      ++total.versions;
      total.bytes += version.size;
      anyVersionComment = anyVersionComment || !version.comment.empty();
    }
  }
  // Refused before the first import. Unlike the facts below, which are left out and reported, a
  // removed file is a whole record that would be lost.
  if (total.removed != 0 && !keeps.removedFiles) {
    Refuse(E_FAIL, OLESTR("The source holds removed files, which the destination's kind of "
                          "workspace cannot keep (it deletes what is removed); purge or restore "
                          "them first, or copy into a team workspace."));
  }
  total.lastOid = from.LastOid();
  // A phrase is added only if the source really holds such a fact and the destination drops it. A
  // source without checkout times reports nothing, whatever the flag says.
  if (anyCheckoutTime && !keeps.checkoutTimes) total.notKept.emplace_back("checkout times");
  if (anyCheckoutComment && !keeps.checkoutComments) {
    total.notKept.emplace_back("checkout comments");
  }
  if (anyVersionComment && !keeps.versionComments) total.notKept.emplace_back("version comments");
  if (anyEventLeft) total.notKept.emplace_back("broken checkouts and restorings in the history");

  CopyCounts done;
  // These two do not grow with the copy, so they are complete from the first progress call.
  done.notKept = total.notKept;
  done.lastOid = total.lastOid;
  to.ImportIdentity(from.Identifier());
  for (const StoredFile& file : files) {
    // The record goes in before its versions, which are imported under its OID.
    to.ImportFile(file);
    for (const StoredVersion& version : versions[file.oid]) {
      // The destination supplies the sink and the source pushes its pieces into it, so contents
      // flow from one store to the other without being collected here.
      to.ImportVersion(file.oid, version, [&](const ContentsSink& sink) {
        IntactContents intact(VersionLabel(file.oid, version.version), version.size,
                              version.checksum, version.sha256);
        from.StreamVersion(file.oid, version.version, [&](const uint8_t* data, size_t size) {
          intact.Update(data, size);
          // Asked before the piece is passed on, so contents that no longer fit the recorded size
          // are refused early and not streamed to the end.
          if (!intact.Fits()) intact.Require(OLESTR("Nothing was copied."));
          sink(data, size);
          done.bytes += size;
        });
        // Only the end of the stream can show contents that are too short or have the wrong hash.
        // Raising inside the callback keeps ImportVersion from completing normally.
        intact.Require(OLESTR("Nothing was copied."));
      });
      ++done.versions;
      // Called once per version, before the file itself is counted: a single file with two
      // versions reports versions 1 and 2, with files at 0 both times. A file without versions
      // causes no call.
      if (progress) progress(done, total);
    }
    for (const WorkspaceEvent& event : events[file.oid]) {
      to.ImportEvent(event);
      ++done.events;
    }
    ++done.files;
    if (file.IsRemoved()) ++done.removed;
    if (file.isLinked) ++done.linked;
    if (!file.checkoutOwner.empty()) ++done.checkedOut;
  }
  // Carried separately because the files alone may not show it: with files 3 and 7 and a last OID
  // of 9, they would suggest 7.
  to.ImportLastOid(total.lastOid);

  // Read back from the destination, in its own transaction, before it is committed: every fact,
  // and every version's bytes against the source's size, checksum and SHA-256.
  const std::vector<StoredFile> copied = EveryFile(to);
  // The loop below indexes both lists together, so the counts must match first. Equal counts with
  // different files are caught by the comparison of OIDs.
  if (copied.size() != files.size()) {
    Refuse(E_FAIL, OLESTR("The destination does not hold as many files as the source; nothing "
                          "was copied."));
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const HostText label = HostText(OLESTR("file ")) + SignedDecimal(files[i].oid);
    RequireSame(CarriedFacts(files[i], copied[i], keeps), label);
    const std::vector<StoredVersion> back = to.ListVersions(files[i].oid);
    const std::vector<StoredVersion>& source = versions[files[i].oid];
    // A non-empty list makes RequireSame refuse, which also keeps the loop below from indexing
    // past the shorter list.
    if (back.size() != source.size()) RequireSame({"the number of versions"}, label);
    for (size_t v = 0; v < back.size(); ++v) {
      const HostText what = VersionLabel(files[i].oid, source[v].version);
      RequireSame(CarriedFacts(source[v], back[v], keeps), what);
      IntactContents intact(what, source[v].size, source[v].checksum, source[v].sha256);
      // The bytes are measured against the size and hashes the source recorded, so the source's
      // contents need not be streamed again.
      to.StreamVersion(files[i].oid, source[v].version,
                       [&](const uint8_t* data, size_t size) {
                         intact.Update(data, size);
                         if (!intact.Fits()) intact.Require(OLESTR("Nothing was copied."));
                       });
      intact.Require(OLESTR("Nothing was copied."));
    }
    const std::vector<WorkspaceEvent> history = to.ListEvents(files[i].oid);
    // Compared with the filtered list, not the source's full history, and by position: the
    // destination must return the same events in the same order.
    const std::vector<WorkspaceEvent>& recorded = events[files[i].oid];
    if (history.size() != recorded.size()) RequireSame({"the number of events"}, label);
    for (size_t e = 0; e < history.size(); ++e) {
      RequireSame(CarriedFacts(recorded[e], history[e], keeps),
                  HostText(OLESTR("event ")) + SignedDecimal(static_cast<int32_t>(e + 1)) +
                      OLESTR(" of ") + label);
    }
  }
  // The last OID may be higher than the source's but not lower, since a lower one could let an OID
  // be handed out twice. The identity must match exactly.
  if (to.LastOid() < total.lastOid || to.Identifier() != from.Identifier()) {
    Refuse(E_FAIL, OLESTR("The destination did not take the source's OIDs or identity; nothing "
                          "was copied."));
  }
  // Reached only when every check above has passed; this is what makes the copy permanent.
  writing.Commit();
  reading.Commit();
  return done;
}

}  // namespace qv::hostcore
