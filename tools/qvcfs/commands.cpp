#include "tools/qvcfs/commands.h"

#include <functional>
#include <system_error>

#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/component.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

using Json = nlohmann::ordered_json;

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
      : spMain_(component.CreateMain()), workspace_(workspace) {}

  IQVCFileSvcsMain* Main() const noexcept { return spMain_.Get(); }
  IDispatch* Workspace() const noexcept { return workspace_.Dispatch(); }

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
  return OidPhrase(summary.oid) + " (" + summary.filename + ")";
}

Outcome Add(const Invocation& in, const Services& services) {
  const std::filesystem::path file = Absolute(in.file, "file name");
  const std::string shown = file.u8string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    FailClient("adding " + shown, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
               "There is no file at '" + shown + "'.");
  }
  Bstr bstrPath = Bstr::Copy(ToOle(shown, "file name").c_str());
  // The workspace never hands out OID 0, so 0 afterwards means it stored nothing.
  LONG oid = 0;
  SetErrorInfo(0, nullptr);
  const HRESULT hr = services.Main()->AddFile(
      bstrPath.Get(), in.linked ? VARIANT_TRUE : VARIANT_FALSE, services.Workspace(), &oid);
  if (FAILED(hr)) {
    std::string action = "adding " + shown;
    if (oid != 0) action += " (the workspace has stored it as " + OidPhrase(oid) + ")";
    throw ClientFailure(action, hr, FailureLines(services.Main(), IID_IQVCFileSvcsMain, hr));
  }
  Outcome out;
  out.data["oid"] = oid;
  out.data["file"] = shown;
  out.data["linked"] = in.linked;
  out.text = "Added " + shown + " as " + OidPhrase(oid) +
             (in.linked ? ", linked: the workspace records only its path."
                        : ", embedded; a read-only copy is in the checkout tree.");
  return out;
}

Outcome Checkout(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  Bstr path;
  services.Call("checkout of " + OidPhrase(in.oid), [&] {
    return services.Main()->CheckoutFile(in.oid, services.Workspace(), path.Receive());
  });
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  out.data["path"] = TakeText(path);
  out.text = summary.isLinked
                 ? Described(summary) + " is linked; it is edited where it lies: " + TakeText(path)
                 : "Checked out " + Described(summary) + "; edit it at " + TakeText(path);
  return out;
}

Outcome Checkin(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  // S_FALSE: the workspace already held exactly these contents.
  HRESULT hrCheckin = S_OK;
  services.Call("checkin of " + OidPhrase(in.oid), [&] {
    return hrCheckin = services.Main()->CheckinFile(in.oid, services.Workspace());
  });
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  out.data["changed"] = !summary.isLinked && hrCheckin == S_OK;
  out.text = summary.isLinked ? Described(summary) + " is linked: there is nothing to check in."
             : hrCheckin == S_FALSE
                 ? Described(summary) +
                       ": no changes to check in; the workspace keeps its version, the checkout "
                       "is ended and the local copy is read-only now."
                 : "Checked in " + Described(summary) + "; the local copy is read-only now.";
  return out;
}

Outcome Get(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  std::string folder;
  if (in.to) {
    folder = Absolute(*in.to, "folder").u8string();
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
  }
  Bstr bstrFolder = in.to ? Bstr::Copy(ToOle(folder, "folder").c_str()) : Bstr();
  services.Call("getting " + OidPhrase(in.oid), [&] {
    return services.Main()->GetFile(in.oid, in.writable ? VARIANT_TRUE : VARIANT_FALSE,
                                    bstrFolder.Get(), services.Workspace());
  });
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["linked"] = summary.isLinked;
  out.data["writable"] = in.writable;
  if (summary.isLinked) {
    out.data["path"] = summary.linkPath;
    out.text = Described(summary) + " is linked: nothing was fetched; the file is " +
               summary.linkPath;
    return out;
  }
  const std::string where = in.to ? folder + summary.filename : std::string();
  out.data["path"] = TextOrNull(where);
  out.text = "Got " + Described(summary) + (in.writable ? ", writable" : ", read-only") +
             (in.to ? ", at " + where : std::string(", in its checkout folder"));
  return out;
}

Outcome Latest(const Invocation& in, const Services& services) {
  Bstr path;
  services.Call("getting the latest version of " + OidPhrase(in.oid), [&] {
    return services.Main()->GetLatestVersion(in.oid, services.Workspace(), path.Receive());
  });
  Outcome out;
  out.data["oid"] = in.oid;
  out.data["path"] = TakeText(path);
  out.text = "The latest version of " + OidPhrase(in.oid) + " is at " + TakeText(path);
  return out;
}

Outcome Undo(const Invocation& in, const Services& services) {
  services.Call("undoing the checkout of " + OidPhrase(in.oid),
                [&] { return services.Main()->UndoCheckout(in.oid, services.Workspace()); });
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = "Undid the checkout of " + OidPhrase(in.oid) +
             "; the local copy keeps its edits and is read-only.";
  return out;
}

Outcome Embed(const Invocation& in, const Services& services) {
  services.Call("embedding " + OidPhrase(in.oid), [&] {
    return services.Main()->MakeLinkedFileEmbedded(in.oid, services.Workspace());
  });
  Outcome out;
  out.data["oid"] = in.oid;
  out.text = OidPhrase(in.oid) +
             " is embedded now; a read-only copy is in the checkout tree.";
  return out;
}

Outcome ShowSummary(const Invocation& in, const Services& services) {
  const Summary summary = services.ReadSummary(in.oid);
  Outcome out;
  out.data = SummaryJson(summary);
  out.text = "OID          " + std::to_string(summary.oid) +
             "\nFilename     " + summary.filename +
             "\nStored       " + (summary.isLinked ? "linked to " + summary.linkPath
                                                   : std::string("embedded")) +
             "\nChecksum     " + std::to_string(summary.checksum) +
             "\nChecked out  " +
             (summary.checkoutOwner.empty() ? std::string("no") : "by " + summary.checkoutOwner);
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
  out.text = mine ? OidPhrase(in.oid) + " is checked out to you; your copy is " + TakeText(path)
                  : OidPhrase(in.oid) + " is not checked out to you.";
  return out;
}

Outcome List(const WorkspaceSession& workspace) {
  const std::vector<sample::StoredFile> files = workspace.ListFiles();
  Outcome out;
  out.data["workspace"] = workspace.Identifier();
  out.data["user"] = workspace.User();
  Json rows = Json::array();
  out.text = "Workspace " + workspace.Identifier() + " (user " + workspace.User() + ")";
  if (files.empty()) out.text += "\nNo stored files.";
  for (const sample::StoredFile& file : files) {
    Json row;
    row["oid"] = file.oid;
    row["filename"] = ToUtf8(file.filename);
    row["linked"] = file.isLinked;
    row["linkPath"] = TextOrNull(ToUtf8(file.linkPath));
    row["checksum"] = file.checksum;
    row["size"] = file.hasContents ? Json(file.contentsSize) : Json(nullptr);
    row["checkoutOwner"] = TextOrNull(ToUtf8(file.checkoutOwner));
    rows.push_back(row);
    out.text += "\n" + std::to_string(file.oid) + "  " + ToUtf8(file.filename) + "  " +
                (file.isLinked ? "linked to " + ToUtf8(file.linkPath)
                               : "embedded, " + std::to_string(file.contentsSize) + " bytes") +
                (file.checkoutOwner.empty() ? std::string()
                                            : ", checked out by " + ToUtf8(file.checkoutOwner));
  }
  out.data["files"] = rows;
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
    out.text = "Registered " + file + " for the current user.";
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
  if (in.command == "list") return List(workspace);
  const FileCommand run = FindFileCommand(in.command);
  if (run == nullptr) FailClient("running " + in.command, E_INVALIDARG, "Unknown subcommand.");
  const Component component = Component::Find(in.library);
  const Services services(component, workspace);
  return run(in, services);
}

}  // namespace qv::cli
