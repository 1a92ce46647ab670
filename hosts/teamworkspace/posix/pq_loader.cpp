// libpq on Linux: the installed libpq.so.5, found by the dynamic loader's own search.
#include "hosts/teamworkspace/pq_loader.h"

#include <dlfcn.h>

namespace qv::team {

// The library's name as Debian's libpq5 (and every other build of libpq 10 and later) installs it.
const char* PqLibraryFileName() noexcept { return "libpq.so.5"; }

PqLibraryFile OpenPqLibraryFile() noexcept {
  PqLibraryFile file;
  try {
    // Local: the functions are reached only through pq_library.cpp's table, never by the names
    // that file defines.
    file.handle = ::dlopen(PqLibraryFileName(), RTLD_NOW | RTLD_LOCAL);
    if (file.handle == nullptr) {
      const char* why = ::dlerror();
      file.failure = std::string(why != nullptr ? why : PqLibraryFileName()) +
                     ". Install libpq (Debian: apt-get install libpq5).";
    }
  } catch (...) {
    file.handle = nullptr;
    file.failure.clear();
  }
  return file;
}

void* PqLibraryFunction(void* handle, const char* name) noexcept { return ::dlsym(handle, name); }

}  // namespace qv::team
