// The DLL entry point.
//
// The module needs no set-up at load: its object map and identifiers are constant data, and it
// finds its own file from the address of its code. At process attach the entry point only turns
// off the thread notifications the component never uses; at process detach it shuts the module
// down (its cached class factories are released). It succeeds in every case.
#include "platform/com/module_entry.h"

#include <windows.h>

#include <atomic>

namespace qv::plat {
namespace {
std::atomic<ModuleShutdown> g_shutdown{nullptr};
}  // namespace

void SetModuleShutdown(ModuleShutdown shutdown) noexcept { g_shutdown.store(shutdown); }

}  // namespace qv::plat

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    qv::plat::ModuleShutdown shutdown = qv::plat::g_shutdown.exchange(nullptr);
    if (shutdown != nullptr) shutdown();
  }
  return TRUE;
}
