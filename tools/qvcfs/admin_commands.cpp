/*
 * Carries out four subcommands by passing each to a workspace session or a component, then
 * describes the result twice in an Outcome: as named values in data and as a sentence in text.
 * Removal and folder choice work on an object the caller supplies, while registration and its
 * reverse pick their library through one shared helper. The sentence is worded after the action
 * has returned.
 */
#include "tools/qvcfs/admin_commands.h"

#include "tools/qvcfs/platform_words.h"

namespace qv::cli {
namespace {

// Registration is of the library beside the program (or the one --library names), never of
// whatever is registered already.
Component ComponentToRegister(const Invocation& in) {
  return Component::FromLibrary(in.library ? *in.library : Component::LibraryBesideProgram());
}

}  // namespace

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
  // Only VARIANT_TRUE, which is -1, counts as a choice; a dialog that left 1 here would be read as
  // none. The folder value is then null rather than absent, so data has the same two keys on both
  // paths.
  if (chosen != VARIANT_TRUE) {
    out.data["folder"] = nullptr;
    out.text = "No folder was chosen.";
    return out;
  }
  Bstr folder;
  // The selected folder is asked for only after a confirmed choice, on the same dialog object that
  // was shown.
  Call(spDialog.Get(), IID_IQVCCheckoutFolderDlg, action,
       [&] { return spDialog->get_SelectedFolder(folder.Receive()); });
  out.data["folder"] = TakeText(folder);
  out.text = "Chosen folder: " + TakeText(folder);
  return out;
}

Outcome Register(const Invocation& in) {
  const Component component = ComponentToRegister(in);
  Outcome out;
  const std::string file = component.LibraryFile().u8string();
  out.data["library"] = file;
  component.Register();
  out.data["registered"] = true;
  out.text = "Registered " + file + " " + RegistrationScope() + ".";
  return out;
}

Outcome Unregister(const Invocation& in) {
  const Component component = ComponentToRegister(in);
  Outcome out;
  const std::string file = component.LibraryFile().u8string();
  out.data["library"] = file;
  component.Unregister();
  out.data["registered"] = false;
  out.text = "Unregistered " + file + ".";
  return out;
}

}  // namespace qv::cli
