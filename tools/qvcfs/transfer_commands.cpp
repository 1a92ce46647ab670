#include "tools/qvcfs/transfer_commands.h"

#include <algorithm>
#include <optional>

#include "hosts/core/file_services.h"
#include "platform/com/automation_limits.h"
#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/direct_fetch.h"
#include "tools/qvcfs/interrupt.h"
#include "tools/qvcfs/local_copy_guard.h"
#include "tools/qvcfs/new_copy.h"
#include "tools/qvcfs/progress.h"
#include "tools/qvcfs/team_commands.h"

namespace qv::cli {

namespace fs = std::filesystem;

namespace {

// A command whose commit the server took and never confirmed (a server that stopped answering,
// a synchronous standby that never caught up): only the workspace can tell whether it was
// stored, so the failure says where to look and how to go on. Any other failure passes as it is.
[[noreturn]] void FailUnconfirmed(const ClientFailure& failure, const std::string& howToFindOut) {
  if (failure.Result() != XACT_E_INDOUBT) throw failure;
  std::vector<ErrorLine> lines = failure.Lines();
  lines.push_back(ErrorLine{howToFindOut, "qvcfs", {}});
  throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
}

}  // namespace

Outcome Add(const Invocation& in, const Services& services) {
  const fs::path file = Absolute(in.file, "file name");
  const std::string shown = file.u8string();
  const std::string action = "adding " + shown;
  const LocalFile local = ReadLocalFile(file, LocalContents::kNone);
  if (!local.exists) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               "There is no file at " + Quoted(file) + "; name an existing file.");
  }
  if (local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
               Quoted(file) + " is a folder, not a file; add the files in it one by one.");
  }
  if (local.size == 0) {
    FailClient(action, E_INVALIDARG,
               Quoted(file) + " is empty (0 bytes); the workspace stores only files with "
               "contents. Write something into it first.");
  }
  Bstr bstrPath = Bstr::Copy(ToOle(shown, "file name").c_str());
  // The workspace never hands out OID 0, so 0 afterwards means it stored nothing.
  LONG oid = 0;
  SetErrorInfo(0, nullptr);
  HRESULT hr = S_OK;
  {
    const InterruptNote note(action, "nothing was stored, unless the workspace had stored it "
                                     "already (then 'qvcfs list' shows it)");
    const Progress progress(in, "adding " + file.filename().u8string(), local.size,
                            ProgressWatch{{}, file, fs::u8path(services.Session().Identifier())});
    hr = services.Main()->AddFile(bstrPath.Get(), in.linked ? VARIANT_TRUE : VARIANT_FALSE,
                                  services.Workspace(), &oid);
  }
  if (FAILED(hr)) {
    std::string failed = action;
    if (oid != 0) failed += " (the workspace has stored it as " + OidPhrase(oid) + ")";
    FailUnconfirmed(
        ClientFailure(failed, hr, FailureLines(services.Main(), IID_IQVCFileSvcsMain, hr)),
        "The file may or may not have been added: run " + Command("list") +
            " once the server answers, and add it again if it is not listed.");
  }
  if (!in.linked) {
    RecordStoredCopy(services, oid, CheckoutPathOf(services.Session().Identifier(), oid,
                                                   file.filename().u8string()));
  }
  Outcome out;
  out.data["oid"] = oid;
  out.data["file"] = shown;
  out.data["linked"] = in.linked;
  out.text = "Added " + Shown(shown) + " as " + OidPhrase(oid) +
             (in.linked ? ", linked: the workspace records only its path."
                        : ", embedded; a read-only copy is in the checkout tree.");
  return out;
}

namespace {

// A checkout that the workspace granted but whose local copy could not be written: the failure
// says so, and how to go on, so that nobody holds a checkout without knowing it.
[[noreturn]] void FailCheckout(const Services& services, const Summary& before,
                               const fs::path& copy, const ClientFailure& failure) {
  std::optional<Summary> after;
  try {
    after = services.ReadSummary(before.oid);
  } catch (const ClientFailure&) {
  }
  if (!after || after->checkoutOwner != services.Session().User()) throw failure;
  std::vector<ErrorLine> lines = failure.Lines();
  const std::string id = std::to_string(before.oid);
  lines.push_back(ErrorLine{Described(before) + " is now checked out to you in the workspace, " +
                                "but its local copy " + Quoted(copy) + " could not be written.",
                            "qvcfs", {}});
  lines.push_back(ErrorLine{"Make room or repair the folder and run " + Command("checkout " + id) +
                                " again, or release the checkout with " + Command("undo " + id) +
                                ".",
                            "qvcfs", {}});
  throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
}

// checkout --keep-local: the checkout is taken as usual, and the local copy then holds again the
// bytes it held before, edits and all, writable; the client's record is the stored version's, so
// the copy shows as modified and the next checkin sends it. The bytes are first kept as a backup
// in the state folder, which is where they are if anything fails on the way.
Outcome CheckoutKeepingLocal(const Invocation& in, const Services& services,
                             const Summary& summary, const std::string& action) {
  const fs::path copy =
      CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
  const std::string id = std::to_string(in.oid);
  const std::string user = services.Session().User();
  if (!summary.checkoutOwner.empty() && summary.checkoutOwner != user) {
    // Refused by the workspace, which says who holds it; nothing local is touched.
    Bstr path;
    services.Call(action, [&] {
      return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
    });
  }
  const LocalFile local = ReadLocalFile(copy, LocalContents::kNone);
  if (!local.exists || local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               "There is no local copy of " + Described(summary) + " at " + Quoted(copy) +
                   " to keep. Run " + Command("checkout " + id) +
                   " without --keep-local to get the stored version.");
  }
  const fs::path kept = KeepBackup(copy, in.oid);
  Bstr path;
  try {
    const InterruptNote note(action, "your local copy's bytes are kept at " + Quoted(kept) +
                                         "; " + Command("status " + id) +
                                         " shows whether you hold the checkout");
    if (const std::optional<hostcore::StoredFile> direct =
            DirectlyFetched(services.Session(), in.oid)) {
      // No response can carry the stored version, and the copy keeps its own bytes anyway: the
      // host takes the checkout by the component's rules, and the record names the stored
      // version, as after any checkout.
      services.Session().CheckoutWithoutContents(in.oid, direct->version);
      LocalFile stored;
      stored.exists = true;
      stored.size = direct->contentsSize;
      stored.sha256 = ToUtf8(direct->sha256.data(), direct->sha256.size());
      services.Placed().Record(in.oid, stored);
    } else {
      services.Call(action, [&] {
        return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
      });
      RecordStoredCopy(services, in.oid, copy);
    }
    std::error_code error;
    fs::copy_file(kept, copy, fs::copy_options::overwrite_existing, error);
    if (!error) {
      fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add, error);
    }
    if (error) {
      FailClient(action, E_FAIL,
                 Described(summary) + " is checked out to you, but " + Quoted(copy) +
                     " could not be given back your bytes (" + error.message() +
                     "); they are kept at " + Quoted(kept) + ": copy them there yourself.");
    }
  } catch (const ClientFailure& failure) {
    std::vector<ErrorLine> lines = failure.Lines();
    lines.push_back(ErrorLine{"Your local copy's bytes are kept at " + Quoted(kept) + ".",
                              "qvcfs", {}});
    throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
  }
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = false;
  out.data["path"] = copy.u8string();
  out.data["keptLocal"] = true;
  out.data["backup"] = kept.u8string();
  out.text = "Checked out " + Described(summary) + " keeping your local copy as it was, edits "
             "and all; it is writable at " + Shown(copy.u8string()) + ", and " +
             Command("checkin " + id) + " sends it.";
  return out;
}

// The reason a checkin of a file the user no longer holds gives, when an administrator broke the
// user's checkout: who, when, why, what the local copy still holds, and how to go on without
// losing any edits.
void RefuseBrokenCheckin(const Services& services, const Summary& summary,
                         const std::string& action, const fs::path& copy) {
  const std::string user = services.Session().User();
  if (summary.checkoutOwner == user) return;
  const std::optional<WorkspaceBreak> broken = LastBreak(services.Session(), summary.oid);
  if (!broken || broken->holder != user || !summary.checkoutOwner.empty()) return;
  // A copy that cannot be read may hold edits: the refusal says so rather than the read's failure.
  CopyEdits edits = CopyEdits::kEdited;
  try {
    const Replaced local = ReadReplaced(services, summary.oid, copy, true, summary.checksum);
    edits = EditsOf(local.local, local.stored, local.placed);
  } catch (const ClientFailure&) {
  }
  FailClient(action, E_FAIL, BrokenCheckoutText(*broken, summary.oid, copy.u8string(), edits));
}

// A checkin of a copy larger than any workspace stores now: a file stored before the limit (and
// fetched straight from the host) can be checked out and read, but no version of that size can
// be stored again. Says so, and how to go on.
[[noreturn]] void FailTooLargeCheckin(const Summary& summary, uint64_t size, const fs::path& copy,
                                      const ClientFailure& failure) {
  const std::string id = std::to_string(summary.oid);
  std::vector<ErrorLine> lines = failure.Lines();
  lines.push_back(ErrorLine{
      Described(summary) + " was stored before workspaces limited the size of what they store: "
      "it can still be fetched, but no checkin can store its " + std::to_string(size) +
      " bytes. It is still checked out to you, and " + Quoted(copy) + " keeps your edits.",
      "qvcfs", {}});
  lines.push_back(ErrorLine{
      "Run " + Command("undo " + id) + " to release the checkout (the stored version stays as "
      "it is), and keep a file this large as a linked file: " +
      Command("add --linked FILE") + " records only its path.", "qvcfs", {}});
  throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
}

}  // namespace

// A checkout refused because another user holds the file. The workspace's own sentence names
// the holder and the checkout's comment inside an error record, whose values cannot hold a
// double quote (each becomes an apostrophe): when either has one, that sentence is made again
// here from the workspace's record, both named exactly.
[[noreturn]] void FailHeldByOther(const Services& services, const Summary& summary,
                                  const ClientFailure& failure) {
  const std::optional<hostcore::StoredFile> file = services.Session().FindFile(summary.oid);
  if (!file || file->checkoutOwner.empty()) throw failure;
  const std::string holder = ToUtf8(file->checkoutOwner);
  const std::string comment = ToUtf8(file->checkoutComment);
  if (holder.find('"') == std::string::npos && comment.find('"') == std::string::npos) {
    throw failure;
  }
  const bool administrators = services.Session().HasAdministrators();
  hostcore::HostText sent = hostcore::HeldByOtherText(*file, administrators);
  std::replace(sent.begin(), sent.end(), OLECHAR('"'), OLECHAR('\''));
  const std::string mangled = ToUtf8(sent);
  std::string exact = Described(summary) + " is checked out to " + Shown(holder);
  if (!file->checkedOutAt.empty()) exact += " since " + ToUtf8(file->checkedOutAt);
  if (!comment.empty()) {
    // In double quotes as the workspace writes it; Shown quotes (and escapes) one that has any.
    const std::string shown = Shown(comment);
    exact += ", comment " + (shown == comment ? "\"" + comment + "\"" : shown);
  }
  exact += "; ask them to check it in or undo their checkout, then try again.";
  if (administrators) {
    exact += " An administrator can break the checkout with " +
             Command("unlock " + std::to_string(summary.oid) + " --force --reason TEXT") + ".";
  }
  std::vector<ErrorLine> lines = {ErrorLine{exact, "qvcfs", {}}};
  bool replaced = false;
  for (const ErrorLine& line : failure.Lines()) {
    if (line.description == mangled) {
      replaced = true;
    } else {
      lines.push_back(line);
    }
  }
  // A refusal that is not the sentence of this record (the file changed hands meanwhile) is
  // passed on as it came.
  if (!replaced) throw failure;
  throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
}

Outcome Checkout(const Invocation& in, const Services& services) {
  const std::string action = "checkout of " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  if (summary.isLinked) {
    services.Session().HoldLinkedFile(in.oid);
    Bstr path;
    services.Call(action, [&] {
      return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
    });
    out.data["path"] = TakeText(path);
    out.text = Described(summary) + " is linked and checked out to you; it is edited where it "
               "lies: " + Shown(TakeText(path));
    return out;
  }
  if (in.keepLocal) return CheckoutKeepingLocal(in, services, summary, action);
  const fs::path copy =
      CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
  std::optional<fs::path> backup;
  const bool heldByOther = !summary.checkoutOwner.empty() &&
                           summary.checkoutOwner != services.Session().User();
  // A checkout held by someone else is refused by the workspace and replaces nothing.
  std::optional<Replaced> replaced;
  if (!heldByOther) {
    replaced = ReadReplaced(services, in.oid, copy, true, summary.checksum);
    backup = GuardReplacement(in, action, *replaced);
  }
  // A version no response can carry is fetched from the host, which then takes the checkout
  // by the component's rules; one held by someone else is refused by the component as usual.
  const std::optional<hostcore::StoredFile> direct =
      heldByOther ? std::nullopt : DirectlyFetched(services.Session(), in.oid);
  std::optional<LocalFile> fetched;
  bool checkoutAsked = false;
  Bstr path;
  try {
    const InterruptNote note(action, "the checkout may have been granted before its copy was "
                                     "whole; " + Command("status " + std::to_string(in.oid)) +
                                     " shows whether you hold it");
    const Progress progress(in, "checking out " + summary.filename, services.StoredSize(in, in.oid),
                            copy);
    if (direct) {
      const bool current = HoldsStoredVersion(replaced->local, replaced->stored, replaced->placed);
      fetched = FetchDirectly(
          services.Session(), *direct,
          DirectFetch{copy, true, true, action, current ? &replaced->local : nullptr},
          [&] {
            checkoutAsked = true;
            services.Session().CheckoutWithoutContents(in.oid, direct->version);
          });
      path = Bstr::Copy(ToOle(copy.u8string(), "file name").c_str());
    } else {
      services.Call(action, [&] {
        return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
      });
    }
  } catch (const ClientFailure& failure) {
    if (heldByOther) FailHeldByOther(services, summary, failure);
    if (direct && !checkoutAsked) {
      // The copy is fetched whole before the checkout is asked for.
      std::vector<ErrorLine> lines = failure.Lines();
      lines.push_back(ErrorLine{"No checkout was taken.", "qvcfs", {}});
      throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
    }
    FailCheckout(services, summary, copy, failure);
  }
  if (fetched) {
    services.Placed().Record(in.oid, *fetched);
  } else if (replaced) {
    RecordPlaced(services, in.oid, *replaced);
  } else {
    RecordStoredCopy(services, in.oid, copy);
  }
  out.data["path"] = TakeText(path);
  out.text = "Checked out " + Described(summary) + "; edit it at " + Shown(TakeText(path));
  NoteBackup(backup, &out);
  return out;
}

Outcome Checkin(const Invocation& in, const Services& services) {
  const std::string action = "checkin of " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  if (summary.isLinked) {
    services.Call(action,
                  [&] { return services.Main()->CheckinFile(in.oid, services.Workspace()); });
    services.Session().ReleaseLinkedFile(in.oid);
    out.data["changed"] = false;
    out.text = Described(summary) + " is linked: there is nothing to send; its checkout is "
               "released.";
    return out;
  }
  const fs::path copy =
      CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
  RefuseBrokenCheckin(services, summary, action, copy);
  const LocalFile local = ReadLocalFile(copy, LocalContents::kNone);
  const std::string id = std::to_string(in.oid);
  if (!local.exists || local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               "There is no local copy of " + Described(summary) + " at " + Quoted(copy) +
                   " to check in. Run " + Command("checkout " + id) +
                   " to get the stored version back, or " + Command("undo " + id) +
                   " to release the checkout.");
  }
  // S_FALSE: the workspace already held exactly these contents.
  HRESULT hrCheckin = S_OK;
  try {
    const InterruptNote note(action, "nothing was stored; " + Described(summary) +
                                     " is still checked out to you, and " + Quoted(copy) +
                                     " keeps your edits");
    const Progress progress(in, "checking in " + summary.filename, local.size,
                            ProgressWatch{{}, copy, fs::u8path(services.Session().Identifier())});
    services.Call(action, [&] {
      return hrCheckin = services.Main()->CheckinFile(in.oid, services.Workspace());
    });
  } catch (const ClientFailure& failure) {
    if (failure.Result() == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) &&
        local.size > plat::kLargestStoredFileBytes) {
      FailTooLargeCheckin(summary, local.size, copy, failure);
    }
    FailUnconfirmed(failure, "The new version may or may not have been stored: run " +
                                 Command("log " + id) + " once the server answers, and " +
                                 Command("checkin " + id) + " again if it is not there.");
  }
  RecordStoredCopy(services, in.oid, copy);
  out.data["changed"] = hrCheckin == S_OK;
  out.text = hrCheckin == S_FALSE
                 ? Described(summary) +
                       ": no changes to check in; the workspace keeps its version, the checkout "
                       "is ended and the local copy is read-only now."
                 : "Checked in " + Described(summary) + "; the local copy is read-only now.";
  return out;
}

namespace {

// One stored version as a new file in the folder --to names. It never goes into the checkout
// tree, where it would take the place of the copy the client keeps track of there, and never
// replaces a file: an older version beside a person's work must not overwrite it.
// The file's summary, also for a file a team workspace keeps removed (whose versions are still
// fetched): its name and OID from the list of removed files.
Summary SummaryOfAnyFile(const Services& services, int32_t oid, const std::string& action) {
  try {
    return services.ReadSummary(oid, action);
  } catch (const ClientFailure&) {
    for (const hostcore::StoredFile& file : services.Session().ListRemovedFiles()) {
      if (file.oid != oid) continue;
      Summary summary;
      summary.oid = oid;
      summary.filename = ToUtf8(file.filename);
      summary.linkPath = ToUtf8(file.linkPath);
      summary.checksum = file.checksum;
      summary.isLinked = file.isLinked;
      return summary;
    }
    throw;
  }
}

Outcome GetVersion(const Invocation& in, const Services& services) {
  const int32_t version = *in.version;
  const std::string action = "getting version " + std::to_string(version) + " of " +
                             OidPhrase(in.oid);
  if (!in.to) {
    FailClient(action, E_INVALIDARG,
               "A stored version is fetched only into a folder of your choice, so that it never "
               "takes the place of the copy in the checkout tree; add --to FOLDER.");
  }
  if (in.force) {
    FailClient(action, E_INVALIDARG,
               "--force does not apply with --version: a version never replaces a file.");
  }
  const Summary summary = SummaryOfAnyFile(services, in.oid, action);
  const fs::path folder = Absolute(*in.to, "folder");
  const LocalFile there = ReadLocalFile(folder, LocalContents::kNone);
  if (!there.exists || !there.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
               Quoted(folder) + (there.exists ? " is a file, not a folder" : " does not exist") +
                   "; --to names an existing folder to put the copy into.");
  }
  const fs::path where = folder / fs::u8path(summary.filename);
  // Made with the first piece, so that a version the file does not have is reported as such
  // even where the name is taken.
  std::optional<NewCopy> copy;
  bool copyFailed = false;
  try {
    services.Session().StreamVersion(in.oid, version, [&](const uint8_t* data, size_t size) {
      try {
        if (!copy) copy.emplace(where, action);
        copy->Write(data, size);
      } catch (...) {
        copyFailed = true;
        throw;
      }
    });
  } catch (const ClientFailure& failure) {
    if (copyFailed) throw;
    // The host's reasons say what is wrong with the stored version; this says what became of
    // the folder.
    std::vector<ErrorLine> lines = failure.Lines();
    lines.insert(lines.begin(),
                 ErrorLine{"Nothing was put in " + Quoted(folder) + ".", "qvcfs", {}});
    throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
  }
  if (!copy) copy.emplace(where, action);
  copy->Place(in.writable);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["version"] = version;
  out.data["writable"] = in.writable;
  out.data["path"] = where.u8string();
  out.text = "Got version " + std::to_string(version) + " of " + Described(summary) +
             (in.writable ? ", writable" : ", read-only") + ", at " + Shown(where.u8string());
  return out;
}

}  // namespace

Outcome Get(const Invocation& in, const Services& services) {
  if (in.version) return GetVersion(in, services);
  const std::string action = "getting " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  std::string folder;
  if (in.to) {
    const fs::path target = Absolute(*in.to, "folder");
    const LocalFile there = ReadLocalFile(target, LocalContents::kNone);
    if (there.exists && !there.isFolder) {
      FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
                 Quoted(target) + " is a file, not a folder; --to names the folder to put the "
                 "copy into.");
    }
    // The component takes a folder that ends with a separator as a folder even before it
    // exists; the platform's own separator keeps the paths it hands back in one style.
    const char separator = static_cast<char>(fs::path::preferred_separator);
    folder = target.u8string();
    if (folder.empty() || (folder.back() != '/' && folder.back() != separator)) {
      folder.push_back(separator);
    }
  }
  // The copy in the checkout tree of a file you hold is the one you edit: it stays writable, as
  // the checkout needs it, and never becomes a read-only copy that passes for current.
  const bool holding = !in.to && !summary.isLinked && !summary.checkoutOwner.empty() &&
                       summary.checkoutOwner == services.Session().User();
  const bool writable = in.writable || holding;
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  out.data["writable"] = writable;
  std::optional<fs::path> backup;
  fs::path where;
  std::optional<Replaced> replaced;
  if (!summary.isLinked) {
    where = in.to ? fs::u8path(folder) / fs::u8path(summary.filename)
                  : CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
    replaced = ReadReplaced(services, in.oid, where, !in.to, summary.checksum);
    backup = GuardReplacement(in, action, *replaced);
  }
  Bstr bstrFolder = in.to ? Bstr::Copy(ToOle(folder, "folder").c_str()) : Bstr();
  // A version no response can carry is fetched from the host itself.
  const std::optional<hostcore::StoredFile> direct =
      summary.isLinked ? std::nullopt : DirectlyFetched(services.Session(), in.oid);
  std::optional<LocalFile> fetched;
  {
    const InterruptNote note(action, "whatever stood at the copy's place is as it was (a copy "
                                     "is put in place only whole)");
    const Progress progress(in, "getting " + summary.filename,
                            summary.isLinked ? 0 : services.StoredSize(in, in.oid), where);
    if (direct) {
      const bool current = HoldsStoredVersion(replaced->local, replaced->stored, replaced->placed);
      fetched = FetchDirectly(
          services.Session(), *direct,
          DirectFetch{where, !in.to, writable, action, current ? &replaced->local : nullptr});
    } else {
      services.Call(action, [&] {
        return services.Main()->GetFile(in.oid, writable ? VARIANT_TRUE : VARIANT_FALSE,
                                        bstrFolder.Get(), services.Workspace());
      });
    }
  }
  if (summary.isLinked) {
    out.data["path"] = summary.linkPath;
    out.text = Described(summary) + " is linked: nothing was fetched; the file is " +
               Shown(summary.linkPath);
    return out;
  }
  if (!in.to) {
    if (fetched) {
      services.Placed().Record(in.oid, *fetched);
    } else {
      RecordPlaced(services, in.oid, *replaced);
    }
  }
  out.data["path"] = where.u8string();
  out.text = "Got " + Described(summary) +
             (holding    ? ", writable, since you hold its checkout"
              : writable ? ", writable"
                         : ", read-only") +
             (in.to ? ", at " + Shown(where.u8string()) : std::string(", in its checkout folder"));
  NoteBackup(backup, &out);
  return out;
}

namespace {

// Fetches the stored version over the local copy in the checkout tree; `before` is the stored
// version's SHA-256 as the workspace gave it before (see RecordFetchedCopy).
std::string FetchLatest(const Invocation& in, const Services& services, const Summary& summary,
                        const std::string& action, const std::optional<std::string>& before) {
  Bstr path;
  const fs::path copy = summary.isLinked ? fs::path()
                                         : CheckoutPathOf(services.Session().Identifier(),
                                                          in.oid, summary.filename);
  {
    const InterruptNote note(action, "the local copy is as it was (a copy is put in place only "
                                     "whole)");
    const Progress progress(in, "getting " + summary.filename,
                            summary.isLinked ? 0 : services.StoredSize(in, in.oid), copy);
    // A version no response can carry is fetched from the host itself, read-only, as the
    // component leaves the latest version.
    if (const std::optional<hostcore::StoredFile> direct =
            summary.isLinked ? std::nullopt : DirectlyFetched(services.Session(), in.oid)) {
      services.Placed().Record(
          in.oid, FetchDirectly(services.Session(), *direct, DirectFetch{copy, true, false, action}));
      return copy.u8string();
    }
    services.Call(action, [&] {
      return services.Main()->GetLatestVersion(in.oid, services.Workspace(), path.Receive());
    });
  }
  if (!summary.isLinked) RecordFetchedCopy(services, in.oid, copy, before);
  return TakeText(path);
}

}  // namespace

Outcome Latest(const Invocation& in, const Services& services) {
  const std::string action = "getting the latest version of " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  std::optional<fs::path> backup;
  std::optional<std::string> before;
  if (!summary.isLinked) {
    const fs::path copy =
        CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
    const Replaced replaced = ReadReplaced(services, in.oid, copy, true, summary.checksum);
    backup = GuardReplacement(in, action, replaced);
    before = replaced.stored.sha256;
  }
  const std::string path = FetchLatest(in, services, summary, action, before);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["path"] = path;
  out.text = "The latest version of " + Described(summary) + " is at " + Shown(path);
  NoteBackup(backup, &out);
  return out;
}

namespace {

// A failure of `undo --restore` with what became of the checkout and the copy, and how to go on.
[[noreturn]] void FailRestore(const ClientFailure& failure, std::vector<ErrorLine> state) {
  std::vector<ErrorLine> lines = failure.Lines();
  for (ErrorLine& line : state) lines.push_back(std::move(line));
  throw ClientFailure(failure.Action(), failure.Result(), std::move(lines));
}

// Puts the stored version back and only then releases the checkout: the edits are kept as a
// backup before anything is replaced, and a step that fails leaves the checkout held, so that
// nobody else can take the file while the user's edits are not safe yet.
Outcome UndoRestoring(const Invocation& in, const Services& services, const Summary& summary,
                      const std::string& action) {
  const std::string id = std::to_string(in.oid);
  const fs::path copy =
      CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
  // Without a checkout of the user's there is none to keep: the workspace answers the undo
  // first (refusing it, as a rule), and the copy is restored only after it.
  const bool mine = summary.checkoutOwner == services.Session().User();
  if (!mine) {
    services.Call(action,
                  [&] { return services.Main()->UndoCheckout(in.oid, services.Workspace()); });
  }
  const std::string held = Described(summary) +
                           (mine ? " is still checked out to you" : " is not checked out to you");
  // The edits are never thrown away: a copy that is not the stored version is kept as a backup.
  Invocation forced = in;
  forced.force = true;
  std::optional<fs::path> backup;
  std::optional<std::string> before;
  try {
    const Replaced replaced = ReadReplaced(services, in.oid, copy, true, summary.checksum);
    before = replaced.stored.sha256;
    backup = GuardReplacement(forced, action, replaced);
  } catch (const ClientFailure& failure) {
    FailRestore(failure, {ErrorLine{"Nothing was changed: " + held + ", and its local copy " +
                                        Quoted(copy) + " keeps your edits.", "qvcfs", {}},
                          ErrorLine{"Correct the cause and run " +
                                        Command("undo " + id + " --restore") + " again, or run " +
                                        Command("undo " + id) + " to release the checkout and "
                                        "keep the edits in the local copy.", "qvcfs", {}}});
  }
  const std::string kept =
      backup ? "; your edits are also kept at " + Quoted(*backup) : std::string();
  std::string path;
  try {
    path = FetchLatest(in, services, summary, action, before);
  } catch (const ClientFailure& failure) {
    FailRestore(failure, {ErrorLine{"The stored version was not put back: " + held +
                                        ", and its local copy " + Quoted(copy) +
                                        " is as it was" + kept + ".", "qvcfs", {}},
                          ErrorLine{"Correct the cause and run " +
                                        Command("undo " + id + " --restore") + " again.",
                                    "qvcfs", {}}});
  }
  try {
    if (mine) {
      services.Call(action,
                    [&] { return services.Main()->UndoCheckout(in.oid, services.Workspace()); });
    }
  } catch (const ClientFailure& failure) {
    FailRestore(failure, {ErrorLine{"The stored version is back at " + Quoted(copy) +
                                        ", but the checkout was not released: " + held + kept +
                                        ".", "qvcfs", {}},
                          ErrorLine{"Run " + Command("undo " + id) + " to release it.", "qvcfs",
                                    {}}});
  }
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["path"] = path;
  out.text = "Undid the checkout of " + Described(summary) + "; the stored version is back at " +
             Shown(path) + ", read-only.";
  NoteBackup(backup, &out);
  return out;
}

}  // namespace

Outcome Undo(const Invocation& in, const Services& services) {
  const std::string action = "undoing the checkout of " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  if (in.restore && !summary.isLinked) return UndoRestoring(in, services, summary, action);
  services.Call(action,
                [&] { return services.Main()->UndoCheckout(in.oid, services.Workspace()); });
  Outcome out;
  out.data["oid"] = in.oid;
  if (summary.isLinked) {
    services.Session().ReleaseLinkedFile(in.oid);
    out.text = "Undid the checkout of " + Described(summary) + "; it is linked, so the file "
               "itself keeps whatever was written to it.";
    return out;
  }
  out.text = "Undid the checkout of " + Described(summary) +
             "; the local copy keeps its edits and is read-only. Run " +
             Command("latest " + std::to_string(in.oid) + " --force") +
             " to put the stored version back.";
  return out;
}

Outcome Embed(const Invocation& in, const Services& services) {
  const std::string action = "embedding " + OidPhrase(in.oid);
  const Summary summary = services.ReadSummary(in.oid, action);
  if (!summary.isLinked) {
    FailClient(action, E_FAIL, Described(summary) + " is embedded already: the workspace holds "
                               "its contents, so there is nothing to embed.");
  }
  // The workspace refuses another user's link path; said here, nothing of it is read at all.
  if (const std::optional<std::string> why = services.Session().WhyLinkPathIsNotYours(in.oid)) {
    FailClient(action, E_ACCESSDENIED, *why);
  }
  {
    const InterruptNote note(action, "nothing was stored; " + Described(summary) +
                                     " stays linked");
    try {
      services.Call(action, [&] {
        return services.Main()->MakeLinkedFileEmbedded(in.oid, services.Workspace());
      });
    } catch (const ClientFailure& failure) {
      const std::string id = std::to_string(in.oid);
      FailUnconfirmed(failure, "The contents may or may not have been stored: run " +
                                   Command("summary " + id) +
                                   " once the server answers, and " + Command("embed " + id) +
                                   " again if it still says linked.");
    }
  }
  services.Placed().Record(
      in.oid, CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename));
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = Described(summary) + " is embedded now; a read-only copy is in the checkout tree.";
  return out;
}

}  // namespace qv::cli
