/*
 * Keeps an atomic count of module locks; lock and unlock both return the count after their own
 * change.
 */
#include "userservices/qvcfilesvcs/module/module_lock.h"

#include <atomic>

namespace qv {
namespace {
std::atomic<long> g_moduleLocks{0};
}  // namespace

long LockModule() noexcept { return g_moduleLocks.fetch_add(1) + 1; }

long UnlockModule() noexcept { return g_moduleLocks.fetch_sub(1) - 1; }

long ModuleLockCount() noexcept { return g_moduleLocks.load(); }

}  // namespace qv
