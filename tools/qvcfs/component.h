// Finding the component and creating its objects, as an automation client does: through the
// class object of each class, created by the component's own DllGetClassObject.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/owners.h"
#include "tools/qvcfs/component_library.h"
#include "userservices/qvcfilesvcs/module/qvcfilesvcs_interfaces.h"

namespace qv::cli {

// The version-independent ProgID of the file-services class.
inline constexpr const char* kMainProgId = "QVCFileSvcs.Main";

class Component {
 public:
  // Where the class objects come from, in this order: the library file the caller names; else
  // the registered class of kMainProgId, when it is registered; else the library beside the
  // running program. Raises ClientFailure when none of them can be used.
  static Component Find(const std::optional<std::filesystem::path>& libraryFile);

  // The library beside the running program (kComponentFileName in the program's folder).
  static std::filesystem::path LibraryBesideProgram();

  // How the component was found, for people: "the library given", "the registered class",
  // "the library beside qvcfs".
  const std::string& Origin() const noexcept { return origin_; }
  // The library file; for a registered class, the file its registration names.
  const std::filesystem::path& LibraryFile() const noexcept { return library_->File(); }

  // A new object of each creatable class. Raise ClientFailure with the class factory's reason.
  ComPtr<IQVCFileSvcsMain> CreateMain() const;
  ComPtr<IQVCCheckoutFolderDlg> CreateFolderDialog() const;

  // The library's self-registration. Raise ClientFailure with the library's reason.
  void Register() const;
  void Unregister() const;

 private:
  Component(std::shared_ptr<const ComponentLibrary> library, std::string origin)
      : library_(std::move(library)), origin_(std::move(origin)) {}

  void Create(REFCLSID clsid, REFIID iid, void** ppv, const char* what) const;

  std::shared_ptr<const ComponentLibrary> library_;
  std::string origin_;
};

}  // namespace qv::cli
