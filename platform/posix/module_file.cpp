// The file that holds the calling code, found through the dynamic loader.
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/com/module_file.h"
#include "platform/posix/utf8.h"

namespace qv::plat {
namespace {

// The main program's link map entry has an empty name; its file is /proc/self/exe.
bool NativePathOfThisCode(std::string* path) {
  Dl_info info{};
  link_map* map = nullptr;
  // The address of a function in this binary makes the loader report the module that holds this
  // code, which need not be the main program.
  if (dladdr1(reinterpret_cast<void*>(&GetModuleFilePath), &info,
              reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return false;
  }
  char resolved[PATH_MAX];
  if (map->l_name == nullptr || map->l_name[0] == 0) {
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    // readlink cuts a long path without an error, so a result that fills the buffer counts as cut
    // and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof resolved - 1) return false;
    path->assign(resolved, static_cast<size_t>(n));
    return true;
  }
  // The loader's name may be relative or lead through links; realpath makes it absolute and fails
  // if the file is gone.
  if (realpath(map->l_name, resolved) == nullptr) return false;
  path->assign(resolved);
  return true;
}

}  // namespace

HRESULT GetModuleFilePath(Bstr* path) {
  path->Reset();
  std::string native;
  std::u16string wide;
  if (!NativePathOfThisCode(&native)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  uint32_t error = posix::Utf8ToUtf16(native, &wide);
  if (error != 0) return HRESULT_FROM_WIN32(error);
  BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (b == nullptr) return E_OUTOFMEMORY;
  path->Reset(b);
  return S_OK;
}

// Both outputs may be null and are cleared when given; every request gets the same error, whatever
// the type and id.
HRESULT FindModuleResource(const OLECHAR* type, uint16_t id, const void** data, uint32_t* size) {
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  return HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

}  // namespace qv::plat
