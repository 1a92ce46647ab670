/*
 * Turns a library file into a shared object holding its entry points, or raises
 * REGDB_E_CLASSNOTREG with the loader's reason, so a ComponentLibrary exists only after its entry
 * points were found.
 */
#include "tools/qvcfs/component_library.h"

#include <string>

#include "tools/qvcfs/client_failure.h"

namespace qv::cli {

std::shared_ptr<const ComponentLibrary> ComponentLibrary::Load(const std::filesystem::path& file) {
  ServerEntryPoints entry{};
  std::string reason;
  if (!LoadServerEntryPoints(file, &entry, &reason)) {
    FailClient("loading the component", REGDB_E_CLASSNOTREG,
               "The component library '" + file.u8string() + "' cannot be used: " + reason);
  }
  return std::shared_ptr<const ComponentLibrary>(new ComponentLibrary(file, entry));
}

}  // namespace qv::cli
