// The shared object's unload: its destructors run at dlclose or at the end of the process.
#include "platform/com/module_entry.h"

#include <atomic>

namespace qv::plat {
namespace {

std::atomic<ModuleShutdown> g_shutdown{nullptr};

__attribute__((destructor)) void RunModuleShutdown() {
  ModuleShutdown shutdown = g_shutdown.exchange(nullptr);
  if (shutdown != nullptr) shutdown();
}

}  // namespace

void SetModuleShutdown(ModuleShutdown shutdown) noexcept { g_shutdown.store(shutdown); }

}  // namespace qv::plat
