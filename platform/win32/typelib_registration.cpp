// Type-library registration through the automation runtime.
#include "platform/com/typelib_registration.h"

#include <windows.h>
#include <oleauto.h>

#include "platform/com/owners.h"

namespace qv::plat {

// Registers and unregisters the type library held in a module file. Registration loads it with
// REGKIND_NONE, which registers nothing by itself, and then registers it explicitly under the
// module's path. Unregistration goes by the library's identifier and version and takes the locale
// and system kind from the registered library.
HRESULT RegisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath) {
  ComPtr<ITypeLib> spLib;
  HRESULT hr = LoadTypeLibEx(modulePath, REGKIND_NONE, spLib.Receive());
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(spLib.Get(), const_cast<LPOLESTR>(modulePath), nullptr);
}

HRESULT UnregisterModuleTypeLib(const TypeLibDesc& library, const OLECHAR* modulePath) {
  ComPtr<ITypeLib> spRegistered;
  // A library that cannot be loaded from its registration counts as already unregistered.
  if (FAILED(LoadRegTypeLib(*library.libid, library.majorVersion, library.minorVersion,
                            LOCALE_NEUTRAL, spRegistered.Receive()))) {
    return S_OK;
  }
  TLIBATTR* attr = nullptr;
  HRESULT hr = spRegistered->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied out because attr is invalid once released; the library is let go before its
  // registration is removed.
  const LCID lcid = attr->lcid;
  const SYSKIND syskind = attr->syskind;
  spRegistered->ReleaseTLibAttr(attr);
  spRegistered.Reset();
  return UnRegisterTypeLib(*library.libid, library.majorVersion, library.minorVersion, lcid,
                           syskind);
}

}  // namespace qv::plat
