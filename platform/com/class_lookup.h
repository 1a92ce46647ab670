// Finding a registered in-process class by its ProgID, as automation clients do.
#pragma once

#include "platform/com/com.h"

namespace qv::plat {

// CO_E_CLASSSTRING: no class is registered under the ProgID.
constexpr HRESULT kUnknownProgID = static_cast<HRESULT>(0x800401F3u);

// The class identifier registered for a ProgID (its CLSID subkey), versioned or not.
// kUnknownProgID when it is not registered or its CLSID entry is not a class identifier.
HRESULT ClassIdFromProgID(const OLECHAR* progId, CLSID* clsid);

// The class object of a registered in-process class, queried for riid.
//
// Windows: CoGetClassObject with CLSCTX_INPROC_SERVER (COM must be initialised on the thread).
// POSIX: the class's CLSID\{...}\InprocServer32 entry in the registry file names the shared
// object; it is loaded (and stays loaded) and its DllGetClassObject answers.
// REGDB_E_CLASSNOTREG when the class has no server entry;
// HRESULT_FROM_WIN32(ERROR_INVALID_NAME) when the entry is not an absolute path (it is never
// loaded: the loader would look it up from the current folder);
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the file is not a regular file or cannot be
// loaded, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it exports no DllGetClassObject; each of
// these leaves a description naming the class and the file on the thread's error slot.
// Otherwise what DllGetClassObject answers. *ppv is null on failure.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// Both in one step.
HRESULT GetClassObjectByProgID(const OLECHAR* progId, REFIID riid, void** ppv);

}  // namespace qv::plat
