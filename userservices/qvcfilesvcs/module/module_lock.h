// The module's lock count: every live object of the component and every server lock counts, and
// the library may be unloaded only when the count is 0.
//
// Safe for several threads: objects of different apartments come and go concurrently.
#pragma once

namespace qv {

// Raise and lower the count; each returns the count after the change.
long LockModule() noexcept;
long UnlockModule() noexcept;

// The current count.
long ModuleLockCount() noexcept;

}  // namespace qv
