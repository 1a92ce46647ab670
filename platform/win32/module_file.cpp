// The file that holds the calling code: the module that contains this function's address.
#include "platform/com/module_file.h"

#include <windows.h>

#include <vector>

namespace qv::plat {
namespace {

// Finds the binary that holds this code, then its path or one of its embedded resources. Both
// public functions start from ModuleOfThisCode, which looks the module up by the function's own
// address, so no handle has to be saved at load. The lookup leaves the reference count alone, so
// the handle must not be freed.
HMODULE ModuleOfThisCode() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &module);
  return module;
}

}  // namespace

HRESULT GetModuleFilePath(Bstr* path) {
  path->Reset();
  HMODULE module = ModuleOfThisCode();
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  // Long paths are allowed: grow the buffer until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH);
  // A truncated name returns the full buffer size, so only a smaller n is a whole name. The sizes
  // run 260, 520 and so on up to 33280, the last one tried.
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    if (n < buffer.size()) {
      BSTR b = SysAllocStringLen(buffer.data(), n);
      if (b == nullptr) return E_OUTOFMEMORY;
      path->Reset(b);
      return S_OK;
    }
    if (buffer.size() >= 32768) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    buffer.resize(buffer.size() * 2);
  }
}

// The data handed back lies in the loaded module itself: the caller must not free it or use it
// after the module is unloaded.
HRESULT FindModuleResource(const OLECHAR* type, uint16_t id, const void** data, uint32_t* size) {
  if (data == nullptr || size == nullptr) return E_POINTER;
  *data = nullptr;
  *size = 0;
  HMODULE module = ModuleOfThisCode();
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (info == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL loaded = LoadResource(module, info);
  if (loaded == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  *data = LockResource(loaded);
  *size = SizeofResource(module, info);
  return *data != nullptr ? S_OK : E_FAIL;
}

}  // namespace qv::plat
