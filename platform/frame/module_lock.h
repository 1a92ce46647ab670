// The lock count of the module (the shared library or DLL) this frame is linked into: every live
// object that holds the module, every reference a client holds on a class factory and every
// server lock counts, and the module may be unloaded only when the count is 0.
//
// Safe for several threads: objects of different apartments come and go concurrently.
#pragma once

#include "platform/com/com.h"

namespace qv {

// Raise and lower the count; each returns the count after the change.
long LockModule() noexcept;
long UnlockModule() noexcept;

// The current count.
long ModuleLockCount() noexcept;

// IClassFactory::LockServer for every factory of the module. An unlock without a matching lock
// is refused with E_UNEXPECTED, so the count never drops below what objects hold.
HRESULT LockModuleServer(bool lock) noexcept;

}  // namespace qv
