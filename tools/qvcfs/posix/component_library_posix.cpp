// The in-process server loaded with the dynamic loader.
#include <dlfcn.h>

#include "tools/qvcfs/component_library.h"

namespace qv::cli {
namespace {

// Stores the address of one export in *function. A null address counts as missing: *function then
// stays as it was and *reason names the export.
template <typename Function>
bool FindExport(void* library, const char* name, Function* function, std::string* reason) {
  dlerror();
  void* address = dlsym(library, name);
  if (address == nullptr) {
    *reason = std::string("it does not export ") + name + ".";
    return false;
  }
  *function = reinterpret_cast<Function>(address);
  return true;
}

}  // namespace

// Fills *entry only when all four exports are found; on failure it keeps its old contents.
bool LoadServerEntryPoints(const std::filesystem::path& file, ServerEntryPoints* entry,
                           std::string* reason) {
  // NOTE: the handle of a usable library is never closed; see ComponentLibrary::Load.
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // Called once and kept, because dlerror clears its text when it returns it.
    const char* why = dlerror();
    *reason = why != nullptr ? why : "the loader refused it.";
    return false;
  }
  ServerEntryPoints found{};
  // The first export missing ends the chain, so the reason names that one.
  if (!FindExport(library, "DllCanUnloadNow", &found.canUnloadNow, reason) ||
      !FindExport(library, "DllGetClassObject", &found.getClassObject, reason) ||
      !FindExport(library, "DllRegisterServer", &found.registerServer, reason) ||
      !FindExport(library, "DllUnregisterServer", &found.unregisterServer, reason)) {
    dlclose(library);
    return false;
  }
  *entry = found;
  return true;
}

}  // namespace qv::cli
