// Finding the component and creating its objects, as an automation client does: through the
// class object of each class, created by the component's own DllGetClassObject.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/owners.h"
#include "tools/qvcfs/component_library.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"

namespace qv::cli {

// The version-independent ProgIDs of the two creatable classes.
inline constexpr const OLECHAR kMainProgId[] = OLESTR("QVCFileSvcs.Main");
inline constexpr const OLECHAR kFolderDialogProgId[] = OLESTR("QVCFileSvcs.QVCCheckoutFolderDlg");

// Where an installed tree keeps the component, from the folder of the installed program.
inline constexpr const char* kInstalledLibraryFolder = "../lib/qvcfs";

class Component {
 public:
  // Where the class objects come from, in this order: the library file the caller names (as
  // FromLibrary); else
  // the registered class of kMainProgId, when it is registered; else the library beside the
  // running program. Raises ClientFailure when none of them can be used.
  static Component Find(const std::optional<std::filesystem::path>& libraryFile);

  // The library beside the running program (kComponentFileName in the program's folder), or,
  // when there is none, the installed one (kInstalledLibraryFolder from the program's folder).
  static std::filesystem::path LibraryBesideProgram();

  // Builds on the library file itself (given or beside the program), so that it registers that
  // file and never whatever else is registered.
  static Component FromLibrary(const std::filesystem::path& libraryFile);

  // The library file; empty for a registered class (the platform's class lookup loads it).
  std::filesystem::path LibraryFile() const {
    return library_ ? library_->File() : std::filesystem::path();
  }

  // A new object of each creatable class. Raise ClientFailure with the class factory's reason.
  ComPtr<IQVCFileSvcsMain> CreateMain() const;
  ComPtr<IQVCCheckoutFolderDlg> CreateFolderDialog() const;

  // The library's self-registration. Raise ClientFailure with the library's reason; a component
  // found through its registration has no library of its own to register (E_UNEXPECTED).
  void Register() const;
  void Unregister() const;

 private:
  Component(std::shared_ptr<const ComponentLibrary> library, std::string registeredLibrary)
      : library_(std::move(library)), registeredLibrary_(std::move(registeredLibrary)) {}

  void Create(REFCLSID clsid, const OLECHAR* progId, REFIID iid, void** ppv,
              const char* what) const;

  // Null for a registered class.
  std::shared_ptr<const ComponentLibrary> library_;
  // The file a registered class's registration names, for messages; empty when unknown.
  std::string registeredLibrary_;
};

}  // namespace qv::cli
