/*
 * Serves the component's entry points from one static object map that ties each creatable class to
 * its create function and registry script. A class request finds its map entry by index, and the
 * same index finds the cached factory, which g_factoryMutex guards. Registration walks the same
 * map and then handles the type library, while unloading depends on the module lock count alone.
 */
#include "userservices/qvcfilesvcs/module/module.h"

#include <mutex>
#include <new>

#include "platform/com/module_entry.h"
#include "platform/com/module_file.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "platform/com/typelib_registration.h"
#include "platform/frame/class_factory.h"
#include "platform/frame/module_lock.h"
#include "userservices/qvcfilesvcs/folderdialog/checkout_folder_dialog.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/module/custom_module.h"

namespace qv {
namespace {

constexpr ObjectMapEntry kObjectMap[] = {
    {&CLSID_Main, &Main::CreateInstance, 103},
    {&CLSID_QVCCheckoutFolderDlg, &QVCCheckoutFolderDlg::CreateInstance, 201},
};
// Taken from the map, so the factory cache always has the map's size and index i means the same
// class in both.
constexpr size_t kObjectMapSize = sizeof kObjectMap / sizeof kObjectMap[0];

// The cached factories, one per map entry, each holding the reference the cache owns.
std::mutex g_factoryMutex;
ClassFactory* g_factories[kObjectMapSize] = {};

HRESULT UpdateRegistration(bool bRegister) {
  for (const ObjectMapEntry& entry : kObjectMap) {
    // Each script commits on its own, so a failure at the second class leaves the first one's
    // changes in place.
    HRESULT hr = CCustomModule::UpdateRegistryFromResource(entry.registryScript, bRegister);
    if (FAILED(hr)) return hr;
  }
  Bstr bstrModule;
  HRESULT hr = plat::GetModuleFilePath(&bstrModule);
  if (FAILED(hr)) return hr;
  return bRegister ? plat::RegisterModuleTypeLib(kQVCFileSvcsTypeLib, bstrModule.Get())
                   : plat::UnregisterModuleTypeLib(kQVCFileSvcsTypeLib, bstrModule.Get());
}

}  // namespace

const ObjectMapEntry* ObjectMap(size_t* count) noexcept {
  if (count != nullptr) *count = kObjectMapSize;
  return kObjectMap;
}

HRESULT GetModuleClassObject(REFCLSID rclsid, REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < kObjectMapSize; ++i) {
    if (!IsEqualCLSID(rclsid, *kObjectMap[i].clsid)) continue;
    // Held through creation and the query, so two first requests cannot both make a factory and
    // ShutdownModule cannot release it in between.
    std::lock_guard<std::mutex> guard(g_factoryMutex);
    if (g_factories[i] == nullptr) {
      if (!testing::AllocationMayProceed()) return E_OUTOFMEMORY;
      g_factories[i] = new (std::nothrow) ClassFactory(kObjectMap[i]);
      if (g_factories[i] == nullptr) return E_OUTOFMEMORY;
      // Set as soon as the cache holds a reference to give up, even if the query below then
      // refuses riid.
      plat::SetModuleShutdown(&ShutdownModule);
    }
    return g_factories[i]->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadModule() noexcept { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT RegisterModule() noexcept {
  return ReturnResultOf([] { return UpdateRegistration(true); });
}

HRESULT UnregisterModule() noexcept {
  return ReturnResultOf([] { return UpdateRegistration(false); });
}

void ShutdownModule() noexcept {
  std::lock_guard<std::mutex> guard(g_factoryMutex);
  for (ClassFactory*& factory : g_factories) {
    if (factory != nullptr) factory->Release();
    // An empty slot lets a later request make a new factory and a second shutdown pass over it.
    factory = nullptr;
  }
}

}  // namespace qv
