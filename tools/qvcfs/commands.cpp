#include "tools/qvcfs/commands.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <system_error>

#include "platform/com/files.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/component.h"
#include "tools/qvcfs/error_records.h"
#include "tools/qvcfs/interrupt.h"
#include "tools/qvcfs/local_copies.h"
#include "tools/qvcfs/new_copy.h"
#include "tools/qvcfs/platform_words.h"
#include "tools/qvcfs/progress.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string OidPhrase(int32_t oid) { return "OID " + std::to_string(oid); }

// The lines of a failed call on `object`: the thread's error information when the object says
// that it describes failures of `iid` there, else the system's message for hr.
std::vector<ErrorLine> FailureLines(IUnknown* object, REFIID iid, HRESULT hr) {
  ComPtr<ISupportErrorInfo> spSupport;
  const bool described =
      SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, spSupport.ReceiveVoid())) &&
      spSupport && spSupport->InterfaceSupportsErrorInfo(iid) == S_OK;
  if (!described) SetErrorInfo(0, nullptr);
  return TakeThreadErrorLines(hr);
}

// Runs one call on the component with an empty error slot, so that what the slot holds
// afterwards belongs to this call. Raises ClientFailure when it fails.
void Call(IUnknown* object, REFIID iid, const std::string& action,
          const std::function<HRESULT()>& call) {
  SetErrorInfo(0, nullptr);
  const HRESULT hr = call();
  if (FAILED(hr)) throw ClientFailure(action, hr, FailureLines(object, iid, hr));
}

OleText ToOle(const std::string& utf8, const char* what) {
  OleText text;
  if (!FromUtf8(utf8, &text)) {
    FailClient(std::string("reading the ") + what, E_INVALIDARG,
               std::string("The ") + what + " is not valid UTF-8.");
  }
  return text;
}

std::filesystem::path Absolute(const std::filesystem::path& path, const char* what) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    FailClient(std::string("reading the ") + what, E_INVALIDARG,
               "'" + path.u8string() + "' cannot be made an absolute path: " + error.message());
  }
  return absolute.lexically_normal();
}

std::string TakeText(Bstr& text) { return ToUtf8(text.Get(), text.Length()); }

Json TextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// What the workspace stores about one file, read through the component's summary object.
struct Summary {
  int32_t oid = 0;
  std::string filename;
  std::string linkPath;
  std::string checkoutOwner;
  bool isLinked = false;
  uint32_t checksum = 0;
};

// The component's objects and the workspace of one run.
class Services {
 public:
  Services(const Component& component, const WorkspaceSession& workspace)
      : spMain_(component.CreateMain()), workspace_(workspace),
        placed_(workspace.Identifier()) {}

  IQVCFileSvcsMain* Main() const noexcept { return spMain_.Get(); }
  IDispatch* Workspace() const noexcept { return workspace_.Dispatch(); }
  const WorkspaceSession& Session() const noexcept { return workspace_; }
  const PlacedCopies& Placed() const noexcept { return placed_; }

  // The stored contents' size in bytes, for the progress line; 0 when unknown, or when `in`
  // shows no progress line (the size is found by listing the whole workspace).
  uint64_t StoredSize(const Invocation& in, int32_t oid) const {
    if (!ShowsProgress(in)) return 0;
    for (const sample::StoredFile& file : workspace_.ListFiles()) {
      if (file.oid == oid) return file.hasContents ? file.contentsSize : 0;
    }
    return 0;
  }

  void Call(const std::string& action, const std::function<HRESULT()>& call) const {
    cli::Call(spMain_.Get(), IID_IQVCFileSvcsMain, action, call);
  }

  Summary ReadSummary(int32_t oid) const {
    ComPtr<IQVCFileSummary> spSummary;
    Call("reading the summary of " + OidPhrase(oid),
         [&] { return spMain_->get_FileSummary(oid, Workspace(), spSummary.Receive()); });
    const std::string action = "reading the summary of " + OidPhrase(oid);
    if (!spSummary) FailClient(action, E_POINTER, "The component returned no summary object.");
    Summary summary;
    LONG value = 0;
    VARIANT_BOOL linked = VARIANT_FALSE;
    Bstr text;
    auto get = [&](const std::function<HRESULT()>& getter) {
      cli::Call(spSummary.Get(), IID_IQVCFileSummary, action, getter);
    };
    get([&] { return spSummary->get_OID(&value); });
    summary.oid = value;
    get([&] { return spSummary->get_Filename(text.Receive()); });
    summary.filename = TakeText(text);
    get([&] { return spSummary->get_LinkPath(text.Receive()); });
    summary.linkPath = TakeText(text);
    get([&] { return spSummary->get_CheckoutOwner(text.Receive()); });
    summary.checkoutOwner = TakeText(text);
    get([&] { return spSummary->get_IsLinked(&linked); });
    summary.isLinked = linked == VARIANT_TRUE;
    get([&] { return spSummary->get_Checksum(&value); });
    summary.checksum = static_cast<uint32_t>(value);
    return summary;
  }

 private:
  ComPtr<IQVCFileSvcsMain> spMain_;
  const WorkspaceSession& workspace_;
  PlacedCopies placed_;
};

Json SummaryJson(const Summary& summary) {
  Json data;
  data["oid"] = summary.oid;
  data["filename"] = summary.filename;
  data["linked"] = summary.isLinked;
  data["linkPath"] = TextOrNull(summary.linkPath);
  data["checksum"] = summary.checksum;
  data["checkoutOwner"] = TextOrNull(summary.checkoutOwner);
  return data;
}

std::string Described(const Summary& summary) {
  return OidPhrase(summary.oid) + " (" + Shown(summary.filename) + ")";
}

std::string Quoted(const fs::path& path) { return "'" + path.u8string() + "'"; }

std::string Command(const std::string& words) { return "'qvcfs " + words + "'"; }

// One local copy about to be replaced by the component, and what it is compared with.
struct Replaced {
  fs::path path;
  bool inCheckoutTree = true;
  LocalFile local;
  StoredVersion stored;
  std::optional<PlacedRecord> record;
  std::optional<std::string> placed;  // the record's SHA-256
};

// What of a local copy's contents tells it apart from the stored version: the strong hash
// where the workspace offers it; the checksum too where it does not.
LocalContents ContentsToCompare(const StoredVersion& stored) {
  return stored.sha256 ? LocalContents::kSha256 : LocalContents::kSha256AndChecksum;
}

Replaced ReadReplaced(const Services& services, int32_t oid, const fs::path& path,
                      bool inCheckoutTree, uint32_t storedChecksum) {
  Replaced replaced;
  replaced.path = path;
  replaced.inCheckoutTree = inCheckoutTree;
  replaced.stored.sha256 = services.Session().StoredSha256(oid);
  replaced.stored.checksum = storedChecksum;
  if (inCheckoutTree) replaced.record = services.Placed().FindRecord(oid);
  if (replaced.record) replaced.placed = replaced.record->sha256;
  replaced.local = ReadLocalFile(path, ContentsToCompare(replaced.stored), replaced.record);
  return replaced;
}

// Refuses to let `command` replace a local copy that is writable or holds edits, unless --force
// asked for it; then keeps a backup and returns its path. A copy that holds the stored version
// already loses nothing and needs neither.
std::optional<fs::path> GuardReplacement(const Invocation& in, const std::string& action,
                                         const Replaced& replaced) {
  const LocalFile& local = replaced.local;
  if (!local.exists) return std::nullopt;
  if (local.isFolder) {
    FailClient(action, HRESULT_FROM_WIN32(ERROR_DIRECTORY),
               Quoted(replaced.path) + " is a folder, where the copy of the file should be; " +
                   "move it away and run " + Command(in.command + " " + std::to_string(in.oid)) +
                   " again.");
  }
  if (HoldsStoredVersion(local, replaced.stored, replaced.placed)) return std::nullopt;
  const bool modified = !replaced.placed || *replaced.placed != local.sha256;
  if (!local.writable && !modified) return std::nullopt;
  if (in.force) return KeepBackup(replaced.path, in.oid);
  const std::string id = std::to_string(in.oid);
  const std::string why =
      local.writable
          ? Quoted(replaced.path) + " is writable and may hold edits, which " + in.command +
                " would replace."
          : Quoted(replaced.path) + " differs from the version the workspace last gave it: " +
                "it holds edits, which " + in.command + " would replace.";
  throw ClientFailure(
      action, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
      {ErrorLine{why, "qvcfs", {}},
       ErrorLine{"Keep the edits by checking them in (" + Command("checkin " + id) +
                     " while you hold the checkout) or by copying the file elsewhere; or run " +
                     Command(in.command + " " + id + " --force") +
                     " to replace it, keeping a backup of the old bytes.",
                 "qvcfs", {}}});
}

// Brings the client's record up to what the component left at a replaced copy's place. A copy
// that held the stored version was left as it was, since the component fetches nothing then, or
// (had it been changed in the meantime) replaced by the stored version: either way the hash just
// read stands and the copy is not read again. Any other copy was replaced and is read anew.
void RecordPlaced(const Services& services, int32_t oid, const Replaced& replaced) {
  if (!HoldsStoredVersion(replaced.local, replaced.stored, replaced.placed)) {
    return services.Placed().Record(oid, replaced.path);
  }
  const PlacedRecord& record = replaced.record.value_or(PlacedRecord{});
  if (record.sha256 != replaced.local.sha256 || record.pieces != replaced.local.pieces) {
    services.Placed().Record(oid, replaced.local);
  }
}

void NoteBackup(const std::optional<fs::path>& backup, Outcome* out) {
  out->data["backup"] = backup ? Json(backup->u8string()) : Json(nullptr);
  if (backup) out->text += "\nThe previous local copy is kept at " + Shown(backup->u8string());
}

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
    throw ClientFailure(failed, hr, FailureLines(services.Main(), IID_IQVCFileSvcsMain, hr));
  }
  if (!in.linked) {
    services.Placed().Record(oid, CheckoutPathOf(services.Session().Identifier(), oid,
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

Outcome Checkout(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "checkout of " + OidPhrase(in.oid);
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
  Bstr path;
  try {
    const InterruptNote note(action, "the checkout may have been granted before its copy was "
                                     "whole; " + Command("status " + std::to_string(in.oid)) +
                                     " shows whether you hold it");
    const Progress progress(in, "checking out " + summary.filename, services.StoredSize(in, in.oid),
                            copy);
    services.Call(action, [&] {
      return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
    });
  } catch (const ClientFailure& failure) {
    if (heldByOther) throw;
    FailCheckout(services, summary, copy, failure);
  }
  if (replaced) {
    RecordPlaced(services, in.oid, *replaced);
  } else {
    services.Placed().Record(in.oid, copy);
  }
  out.data["path"] = TakeText(path);
  out.text = "Checked out " + Described(summary) + "; edit it at " + Shown(TakeText(path));
  NoteBackup(backup, &out);
  return out;
}

Outcome Checkin(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "checkin of " + OidPhrase(in.oid);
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
  {
    const InterruptNote note(action, "nothing was stored; " + Described(summary) +
                                     " is still checked out to you, and " + Quoted(copy) +
                                     " keeps your edits");
    const Progress progress(in, "checking in " + summary.filename, local.size,
                            ProgressWatch{{}, copy, fs::u8path(services.Session().Identifier())});
    services.Call(action, [&] {
      return hrCheckin = services.Main()->CheckinFile(in.oid, services.Workspace());
    });
  }
  services.Placed().Record(in.oid, copy);
  out.data["changed"] = hrCheckin == S_OK;
  out.text = hrCheckin == S_FALSE
                 ? Described(summary) +
                       ": no changes to check in; the workspace keeps its version, the checkout "
                       "is ended and the local copy is read-only now."
                 : "Checked in " + Described(summary) + "; the local copy is read-only now.";
  return out;
}

// One stored version as a new file in the folder --to names. It never goes into the checkout
// tree, where it would take the place of the copy the client keeps track of there, and never
// replaces a file: an older version beside a person's work must not overwrite it.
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
  const Summary summary = services.ReadSummary(in.oid);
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

Outcome Get(const Invocation& in, const Services& services) {
  if (in.version) return GetVersion(in, services);
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "getting " + OidPhrase(in.oid);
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
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  out.data["writable"] = in.writable;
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
  {
    const InterruptNote note(action, "whatever stood at the copy's place is as it was (a copy "
                                     "is put in place only whole)");
    const Progress progress(in, "getting " + summary.filename,
                            summary.isLinked ? 0 : services.StoredSize(in, in.oid), where);
    services.Call(action, [&] {
      return services.Main()->GetFile(in.oid, in.writable ? VARIANT_TRUE : VARIANT_FALSE,
                                      bstrFolder.Get(), services.Workspace());
    });
  }
  if (summary.isLinked) {
    out.data["path"] = summary.linkPath;
    out.text = Described(summary) + " is linked: nothing was fetched; the file is " +
               Shown(summary.linkPath);
    return out;
  }
  if (!in.to) RecordPlaced(services, in.oid, *replaced);
  out.data["path"] = in.to ? Json(where.u8string()) : Json(nullptr);
  out.text = "Got " + Described(summary) + (in.writable ? ", writable" : ", read-only") +
             (in.to ? ", at " + Shown(where.u8string()) : std::string(", in its checkout folder"));
  NoteBackup(backup, &out);
  return out;
}

// Fetches the stored version over the local copy in the checkout tree.
std::string FetchLatest(const Invocation& in, const Services& services, const Summary& summary,
                        const std::string& action) {
  Bstr path;
  const fs::path copy = summary.isLinked ? fs::path()
                                         : CheckoutPathOf(services.Session().Identifier(),
                                                          in.oid, summary.filename);
  {
    const InterruptNote note(action, "the local copy is as it was (a copy is put in place only "
                                     "whole)");
    const Progress progress(in, "getting " + summary.filename,
                            summary.isLinked ? 0 : services.StoredSize(in, in.oid), copy);
    services.Call(action, [&] {
      return services.Main()->GetLatestVersion(in.oid, services.Workspace(), path.Receive());
    });
  }
  if (!summary.isLinked) services.Placed().Record(in.oid, copy);
  return TakeText(path);
}

Outcome Latest(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "getting the latest version of " + OidPhrase(in.oid);
  std::optional<fs::path> backup;
  if (!summary.isLinked) {
    const fs::path copy =
        CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename);
    backup = GuardReplacement(in, action,
                              ReadReplaced(services, in.oid, copy, true, summary.checksum));
  }
  const std::string path = FetchLatest(in, services, summary, action);
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["path"] = path;
  out.text = "The latest version of " + Described(summary) + " is at " + Shown(path);
  NoteBackup(backup, &out);
  return out;
}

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
  try {
    backup = GuardReplacement(forced, action, ReadReplaced(services, in.oid, copy, true,
                                                           summary.checksum));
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
    path = FetchLatest(in, services, summary, action);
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

Outcome Undo(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "undoing the checkout of " + OidPhrase(in.oid);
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
  const Summary summary = services.ReadSummary(in.oid);
  const std::string action = "embedding " + OidPhrase(in.oid);
  if (!summary.isLinked) {
    FailClient(action, E_FAIL, Described(summary) + " is embedded already: the workspace holds "
                               "its contents, so there is nothing to embed.");
  }
  {
    const InterruptNote note(action, "nothing was stored; " + Described(summary) +
                                     " stays linked");
    services.Call(action, [&] {
      return services.Main()->MakeLinkedFileEmbedded(in.oid, services.Workspace());
    });
  }
  services.Placed().Record(
      in.oid, CheckoutPathOf(services.Session().Identifier(), in.oid, summary.filename));
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = Described(summary) + " is embedded now; a read-only copy is in the checkout tree.";
  return out;
}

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
    rows.push_back(row);
    text += "\n" + std::to_string(file.oid) + "  " + Shown(ToUtf8(file.filename)) + "  " +
            (file.isLinked ? "linked" : "embedded") + "  " +
            (owner.empty() ? std::string("not checked out")
                           : owner == user ? std::string("checked out to you")
                                           : "checked out by " + Shown(owner)) +
            "  " + status.state + "  " + Shown(status.path) +
            (status.problem.empty() ? std::string() : " (" + ShownSentence(status.problem) + ")");
  }
  out.data["files"] = rows;
  out.text = files.empty() ? text + "\nNo stored files." : text;
  return out;
}

Outcome List(const Invocation& in, const WorkspaceSession& workspace) {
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
    rows.push_back(row);
    if (!text.empty()) text += "\n";
    text += "version " + std::to_string(version.version) + "  " +
            (at.empty() ? std::string("(time not recorded)") : at) + "  " +
            (by.empty() ? std::string("(user not recorded)") : Shown(by)) + "  " +
            std::to_string(version.size) + " bytes  checksum " +
            std::to_string(version.checksum) + "  sha256 " +
            (sha256.empty() ? std::string("(not recorded)") : sha256);
  }
  out.data["versions"] = rows;
  out.text = text.empty() ? OidPhrase(in.oid) + " stores no contents, so it has no versions."
                          : text;
  return out;
}

Outcome Remove(const Invocation& in, const WorkspaceSession& workspace) {
  workspace.RemoveFile(in.oid);
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = "Removed " + OidPhrase(in.oid) + " from the workspace; local copies stay as they "
             "are.";
  return out;
}

Outcome ChooseFolder(const Invocation& in, const Component& component) {
  ComPtr<IQVCCheckoutFolderDlg> spDialog = component.CreateFolderDialog();
  VARIANT_BOOL chosen = VARIANT_FALSE;
  const std::string action = "choosing a checkout folder";
  Call(spDialog.Get(), IID_IQVCCheckoutFolderDlg, action,
       [&] { return spDialog->ShowDialog(nullptr, in.ownerWindow, &chosen); });
  Outcome out;
  out.data["chosen"] = chosen == VARIANT_TRUE;
  if (chosen != VARIANT_TRUE) {
    out.data["folder"] = nullptr;
    out.text = "No folder was chosen.";
    return out;
  }
  Bstr folder;
  Call(spDialog.Get(), IID_IQVCCheckoutFolderDlg, action,
       [&] { return spDialog->get_SelectedFolder(folder.Receive()); });
  out.data["folder"] = TakeText(folder);
  out.text = "Chosen folder: " + TakeText(folder);
  return out;
}

Outcome Registration(const Invocation& in, const Component& component) {
  Outcome out;
  const std::string file = component.LibraryFile().u8string();
  out.data["library"] = file;
  if (in.command == "register") {
    component.Register();
    out.data["registered"] = true;
    out.text = "Registered " + file + " " + RegistrationScope() + ".";
  } else {
    component.Unregister();
    out.data["registered"] = false;
    out.text = "Unregistered " + file + ".";
  }
  return out;
}

using FileCommand = Outcome (*)(const Invocation&, const Services&);

FileCommand FindFileCommand(const std::string& command) {
  struct Entry {
    const char* name;
    FileCommand run;
  };
  static constexpr Entry kCommands[] = {
      {"add", Add},         {"checkout", Checkout}, {"checkin", Checkin},
      {"get", Get},         {"latest", Latest},     {"undo", Undo},
      {"embed", Embed},     {"summary", ShowSummary}, {"mine", Mine},
  };
  for (const Entry& entry : kCommands) {
    if (command == entry.name) return entry.run;
  }
  return nullptr;
}

}  // namespace

Outcome RunInvocation(const Invocation& in) {
  if (in.command == "register" || in.command == "unregister") {
    // Registration is of the library beside the program (or the one named), never of whatever
    // is registered already.
    return Registration(
        in, Component::FromLibrary(in.library ? *in.library : Component::LibraryBesideProgram()));
  }
  if (in.command == "choose-folder") return ChooseFolder(in, Component::Find(in.library));
  const WorkspaceSession workspace = WorkspaceSession::Open(in.workspace);
  if (in.command == "list") return List(in, workspace);
  if (in.command == "status") return Status(in, workspace);
  if (in.command == "remove") return Remove(in, workspace);
  if (in.command == "log") return Log(in, workspace);
  const FileCommand run = FindFileCommand(in.command);
  if (run == nullptr) FailClient("running " + in.command, E_INVALIDARG, "Unknown subcommand.");
  const Component component = Component::Find(in.library);
  const Services services(component, workspace);
  return run(in, services);
}

}  // namespace qv::cli
