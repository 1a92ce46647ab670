/*
 * Finds the component and creates its objects, either from a library file loaded here or through
 * the platform's registered class. Find makes that choice once, and a null library_ records that
 * the registered class is in use. CreateMain and CreateFolderDialog both go through Create, which
 * fetches a class factory and asks it for one object. Error descriptions travel in the thread's
 * error info, so it is cleared before a call into the component and read straight after a failure.
 * Register and Unregister work only on a loaded library.
 */
#include "tools/qvcfs/component.h"

#include "platform/com/class_lookup.h"
#include "platform/com/module_file.h"
#include "platform/com/registry.h"
#include "tools/qvcfs/client_failure.h"
#include "tools/qvcfs/client_text.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

// Takes the description that the failed call left on this thread, so call it before anything else
// can replace that description.
[[noreturn]] void FailCall(const std::string& action, HRESULT hr) {
  throw ClientFailure(action, hr, TakeThreadErrorLines(hr));
}

// The library file that the registration of clsid names, for people; empty when it cannot be
// read. The editor only reads, so it waits for no writer.
std::string RegisteredLibrary(REFCLSID clsid) {
  std::unique_ptr<plat::RegistryEditor> editor;
  // Failures give an empty name instead of an error because the path is used only in messages.
  if (FAILED(plat::OpenClassesRegistry(&editor, plat::RegistryAccess::kRead)) || !editor) return {};
  // A GUID in braces takes 38 characters and a terminating null, so 40 is enough.
  OLECHAR guid[40];
  if (StringFromGUID2(clsid, guid, 40) == 0) return {};
  const OleText key = OleText(OLESTR("CLSID\\")) + guid + OLESTR("\\InprocServer32");
  Bstr path;
  if (FAILED(editor->GetStringValue(key.c_str(), nullptr, &path))) return {};
  return ToUtf8(path.Get(), path.Length());
}

}  // namespace

// When neither file exists the path beside the program is returned all the same, so a later load
// failure names that place.
std::filesystem::path Component::LibraryBesideProgram() {
  Bstr program;
  const HRESULT hr = plat::GetModuleFilePath(&program);
  if (FAILED(hr)) FailCall("finding the program's own folder", hr);
  const std::filesystem::path folder =
      std::filesystem::u8path(ToUtf8(program.Get(), program.Length())).parent_path();
  const std::filesystem::path beside = folder / kComponentFileName;
  // For a program in /opt/qv/bin this gives /opt/qv/lib/qvcfs and the file name; the ".." is
  // resolved in the text, without looking at links.
  const std::filesystem::path installed =
      (folder / kInstalledLibraryFolder / kComponentFileName).lexically_normal();
  std::error_code error;
  // With the error_code overloads, a path that cannot be examined counts as absent and nothing is
  // thrown.
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed;
  }
  return beside;
}

Component Component::FromLibrary(const std::filesystem::path& libraryFile) {
  std::error_code error;
  // An absolute path keeps its meaning if the working folder changes, and it is what LibraryFile
  // and messages show. If it cannot be made, the path is used as given.
  std::filesystem::path file = std::filesystem::absolute(libraryFile, error);
  if (error) file = libraryFile;
  file = file.lexically_normal();
  return Component(ComponentLibrary::Load(file), {});
}

Component Component::Find(const std::optional<std::filesystem::path>& libraryFile) {
  if (libraryFile) return FromLibrary(*libraryFile);
  CLSID clsid{};
  const HRESULT hr = plat::ClassIdFromProgID(kMainProgId, &clsid);
  // Nothing is loaded yet: a registered library that is gone or broken shows up only when Create
  // asks for a class object.
  if (SUCCEEDED(hr)) return Component(nullptr, RegisteredLibrary(clsid));
  // An unreadable registry is an error of its own. Treating it as "not registered" would quietly
  // switch to the library beside the program.
  if (hr == REGDB_E_READREGDB) {
    FailClient("looking up the registered class", hr,
               "The registry of classes cannot be read (the file $QVCFILESVCS_REGISTRY, else "
               "$XDG_CONFIG_HOME/qvcfilesvcs/registry.reg); it is left as it is.");
  }
  // Only an unknown ProgID falls through to the library beside the program.
  if (hr != plat::kUnknownProgID) FailCall("looking up the registered class", hr);
  return Component(ComponentLibrary::Load(LibraryBesideProgram()), {});
}

// A loaded library is asked by clsid, the registered class by progId; both lead to the same class
// factory step.
void Component::Create(REFCLSID clsid, const OLECHAR* progId, REFIID iid, void** ppv,
                       const char* what) const {
  const std::string action = std::string("creating the ") + what + " object";
  // Clears any older description, which would otherwise be reported as the reason for this
  // failure.
  SetErrorInfo(0, nullptr);
  ComPtr<IClassFactory> spFactory;
  HRESULT hr = library_ ? library_->GetClassObject(clsid, IID_IClassFactory,
                                                   spFactory.ReceiveVoid())
                        : plat::GetClassObjectByProgID(progId, IID_IClassFactory,
                                                       spFactory.ReceiveVoid());
  // Only the registered class gets this longer explanation; a loaded library's failure goes to
  // FailCall below.
  if (FAILED(hr) && !library_) {
    std::vector<ErrorLine> lines;
    const std::string file = registeredLibrary_.empty() ? "its library" : registeredLibrary_;
    // If the existence test itself fails, the file is not called missing, and hr decides the
    // message instead.
    std::error_code error;
    // The runtime's own answer for a registered file that is gone can be a bare "access denied"
    // (Wine), which names neither the file nor the cause.
    if (!registeredLibrary_.empty() &&
        !std::filesystem::exists(std::filesystem::u8path(registeredLibrary_), error) && !error) {
      lines.push_back(ErrorLine{"The registered library " + file + " does not exist.", "qvcfs",
                                HresultName(hr)});
    } else if (hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)) {
      lines.push_back(ErrorLine{"The registered library " + file + " cannot be loaded.", "qvcfs",
                                HresultName(hr)});
    } else if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) {
      lines.push_back(ErrorLine{"The registered library " + file + " exports no DllGetClassObject.",
                                "qvcfs", HresultName(hr)});
    } else {
      lines = TakeThreadErrorLines(hr);
    }
    // Added after whichever reason was found, so the advice comes last.
    lines.push_back(ErrorLine{"Run 'qvcfs register' again, or 'qvcfs unregister' to use the "
                              "library beside qvcfs.",
                              "qvcfs", {}});
    throw ClientFailure(action + " through the registered class " + ToUtf8(progId), hr,
                        std::move(lines));
  }
  if (FAILED(hr)) FailCall(action, hr);
  if (!spFactory) FailCall(action, E_POINTER);
  hr = spFactory->CreateInstance(nullptr, iid, ppv);
  if (FAILED(hr)) FailCall(action, hr);
  // Success without an object is treated as a failure, so the Create functions do not hand out a
  // null pointer.
  if (*ppv == nullptr) FailCall(action, E_POINTER);
}

ComPtr<IQVCFileSvcsMain> Component::CreateMain() const {
  ComPtr<IQVCFileSvcsMain> spMain;
  Create(CLSID_Main, kMainProgId, IID_IQVCFileSvcsMain, spMain.ReceiveVoid(), "file services");
  return spMain;
}

// Find looks up only kMainProgId, so with a registered component the dialog's own ProgID is first
// resolved here.
ComPtr<IQVCCheckoutFolderDlg> Component::CreateFolderDialog() const {
  ComPtr<IQVCCheckoutFolderDlg> spDialog;
  Create(CLSID_QVCCheckoutFolderDlg, kFolderDialogProgId, IID_IQVCCheckoutFolderDlg,
         spDialog.ReceiveVoid(), "checkout folder dialog");
  return spDialog;
}

void Component::Register() const {
  // A component that Find took from the registry has no library_, so this must be checked before
  // the pointer is used.
  if (!library_) FailClient("registering", E_UNEXPECTED, "There is no library file to register.");
  SetErrorInfo(0, nullptr);
  const HRESULT hr = library_->RegisterServer();
  if (FAILED(hr)) FailCall("registering " + library_->File().u8string(), hr);
}

void Component::Unregister() const {
  if (!library_) FailClient("unregistering", E_UNEXPECTED, "There is no library file to unregister.");
  SetErrorInfo(0, nullptr);
  const HRESULT hr = library_->UnregisterServer();
  if (FAILED(hr)) FailCall("unregistering " + library_->File().u8string(), hr);
}

}  // namespace qv::cli
