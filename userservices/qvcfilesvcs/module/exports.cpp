// The four entry points the component's file exports, by name (and on Windows with ordinals
// 1 to 4, QVCFileSvcs.def); nothing else of the file is visible outside it.
#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/module/module.h"

STDAPI DllCanUnloadNow() { return qv::CanUnloadModule(); }

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return qv::GetModuleClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer() { return qv::RegisterModule(); }

STDAPI DllUnregisterServer() { return qv::UnregisterModule(); }
