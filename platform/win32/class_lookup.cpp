// Class lookup through the component runtime.
#include "platform/com/class_lookup.h"

#include <windows.h>
#include <objbase.h>

namespace qv::plat {

// Resolves a ProgID to a class identifier and fetches the class object for it, with
// REGDB_E_CLASSNOTREG from the name step reported as kUnknownProgID.
HRESULT ClassIdFromProgID(const OLECHAR* progId, CLSID* clsid) {
  if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
  HRESULT hr = CLSIDFromProgID(progId, clsid);
  return hr == REGDB_E_CLASSNOTREG ? kUnknownProgID : hr;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Only in-process servers are considered; the same error code from this step is passed on
  // unchanged.
  return CoGetClassObject(rclsid, CLSCTX_INPROC_SERVER, nullptr, riid, ppv);
}

HRESULT GetClassObjectByProgID(const OLECHAR* progId, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = ClassIdFromProgID(progId, &clsid);
  return SUCCEEDED(hr) ? GetClassObject(clsid, riid, ppv) : hr;
}

}  // namespace qv::plat
