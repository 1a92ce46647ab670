// The file that holds the calling code: its path and, on Windows, its resources.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/owners.h"

namespace qv::plat {

// The full path of the DLL, shared object or program that contains this function's code (the
// component's own file when the component calls it). S_OK, or a failure with *path empty.
HRESULT GetModuleFilePath(Bstr* path);

// The bytes of resource `id` of type `type` (for example OLESTR("REGISTRY")) in the file above.
// They stay valid while the file is loaded. On POSIX files carry no resources (what must travel
// with the file is compiled in), and the answer is always
// HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND).
HRESULT FindModuleResource(const OLECHAR* type, uint16_t id, const void** data, uint32_t* size);

}  // namespace qv::plat
