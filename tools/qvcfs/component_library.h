// The component's library file as the client loads it: the file and its four exported entry
// points, reached the way the platform's component runtime reaches an in-process server.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/com/com.h"

namespace qv::cli {

// The file name of the component's library on this platform.
#if defined(_WIN32)
inline constexpr const char* kComponentFileName = "QVCFileSvcs.dll";
#else
inline constexpr const char* kComponentFileName = "QVCFileSvcs.so";
#endif

// The exported entry points of an in-process server.
struct ServerEntryPoints {
  HRESULT (*canUnloadNow)();
  HRESULT (*getClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);
  HRESULT (*registerServer)();
  HRESULT (*unregisterServer)();
};

class ComponentLibrary {
 public:
  // Loads the library at `file` and finds its entry points. Raises ClientFailure naming the file
  // and the loader's reason when it cannot be loaded or lacks one of the four exports. The file
  // stays loaded for the life of the process, as with a runtime that never frees unused
  // libraries: objects and strings it handed out stay valid however long the client keeps them.
  static std::shared_ptr<const ComponentLibrary> Load(const std::filesystem::path& file);

  const std::filesystem::path& File() const noexcept { return file_; }
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
    return entry_.getClassObject(rclsid, riid, ppv);
  }
  HRESULT CanUnloadNow() const { return entry_.canUnloadNow(); }
  HRESULT RegisterServer() const { return entry_.registerServer(); }
  HRESULT UnregisterServer() const { return entry_.unregisterServer(); }

 private:
  ComponentLibrary(std::filesystem::path file, ServerEntryPoints entry)
      : file_(std::move(file)), entry_(entry) {}

  std::filesystem::path file_;
  ServerEntryPoints entry_;
};

// The platform's loader: loads `file` for good and fills *entry. False with a readable reason
// when the file cannot be loaded or an export is missing.
bool LoadServerEntryPoints(const std::filesystem::path& file, ServerEntryPoints* entry,
                           std::string* reason);

}  // namespace qv::cli
