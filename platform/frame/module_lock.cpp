/*
 * Keeps two atomic counters, the module's total and the server locks within it, so that an
 * unmatched server unlock is refused before it touches the total.
 */
#include "platform/frame/module_lock.h"

#include <atomic>

namespace qv {
namespace {
std::atomic<long> g_moduleLocks{0};
std::atomic<long> g_serverLocks{0};
}  // namespace

long LockModule() noexcept { return g_moduleLocks.fetch_add(1) + 1; }

long UnlockModule() noexcept { return g_moduleLocks.fetch_sub(1) - 1; }

long ModuleLockCount() noexcept { return g_moduleLocks.load(); }

HRESULT LockModuleServer(bool lock) noexcept {
  if (lock) {
    g_serverLocks.fetch_add(1);
    LockModule();
    return S_OK;
  }
  long held = g_serverLocks.load();
  do {
    // A failed exchange reloads held, so this test reruns on the current value.
    if (held <= 0) return E_UNEXPECTED;
  } while (!g_serverLocks.compare_exchange_weak(held, held - 1));
  UnlockModule();
  return S_OK;
}

}  // namespace qv
