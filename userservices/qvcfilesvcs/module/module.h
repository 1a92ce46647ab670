// The module: the object map of the creatable classes, their cached class factories, the lock
// count, and what the exported entry points do.
//
// The lock count (platform/frame/module_lock.h) counts every live object, every reference a client holds on a
// class factory, and every server lock; the library may be unloaded when it is 0. The module's
// state is safe for several threads; the objects themselves are not (apartment model).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"
#include "platform/frame/class_factory.h"

namespace qv {

// The object map: Main (REGISTRY 103), then QVCCheckoutFolderDlg (REGISTRY 201). QVCFileSummary
// has no entry: no class object and no registration; Main alone makes summaries.
const ObjectMapEntry* ObjectMap(size_t* count) noexcept;

// DllGetClassObject: the class factory of an object-map class, made on its first request and
// cached, queried for riid. CLASS_E_CLASSNOTAVAILABLE for any other class identifier, E_POINTER
// for a null ppv, E_OUTOFMEMORY when the factory cannot be made. *ppv is null on failure.
HRESULT GetModuleClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept;

// DllCanUnloadNow: S_OK when the lock count is 0, else S_FALSE.
HRESULT CanUnloadModule() noexcept;

// DllRegisterServer: registers the object-map classes in map order (each runs its script in
// register mode through CCustomModule::UpdateRegistryFromResource), stopping at the first
// failure, then the type library the file carries under the file's path. Returns the first
// failure or S_OK.
HRESULT RegisterModule() noexcept;

// DllUnregisterServer: each class's script in unregister mode in map order, stopping at the
// first failure, then the type library. Returns the first failure or S_OK.
HRESULT UnregisterModule() noexcept;

// Releases the cached class factories (the file is being unloaded). A factory a client still
// holds lives on until the client releases it.
void ShutdownModule() noexcept;

}  // namespace qv
