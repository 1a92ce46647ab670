// The in-process server loaded with the Windows loader.
#include <windows.h>

#include "tools/qvcfs/component_library.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {
namespace {

template <typename Function>
bool FindExport(HMODULE library, const char* name, Function* function, std::string* reason) {
  const FARPROC address = ::GetProcAddress(library, name);
  if (address == nullptr) {
    *reason = std::string("it does not export ") + name + ".";
    return false;
  }
  // The loader hands out every export as one generic function type.
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return true;
}

}  // namespace

bool LoadServerEntryPoints(const std::filesystem::path& file, ServerEntryPoints* entry,
                           std::string* reason) {
  // The library's own dependencies are looked up beside it, as the runtime does for a
  // registered server. NOTE: the handle of a usable library is never freed; see
  // ComponentLibrary::Load.
  const HMODULE library =
      ::LoadLibraryExW(file.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    *reason = SystemMessage(HRESULT_FROM_WIN32(::GetLastError()));
    return false;
  }
  ServerEntryPoints found{};
  if (!FindExport(library, "DllCanUnloadNow", &found.canUnloadNow, reason) ||
      !FindExport(library, "DllGetClassObject", &found.getClassObject, reason) ||
      !FindExport(library, "DllRegisterServer", &found.registerServer, reason) ||
      !FindExport(library, "DllUnregisterServer", &found.unregisterServer, reason)) {
    ::FreeLibrary(library);
    return false;
  }
  *entry = found;
  return true;
}

}  // namespace qv::cli
