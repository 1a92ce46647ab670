// The registry scripts of the object-map classes, as the component's file carries them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv {

struct RegistryScript {
  const char* text;  // ASCII, not zero-terminated
  size_t length;
};

// The script REGISTRY <id>: on Windows the resource of the DLL (or program) that holds this
// code; elsewhere the same files compiled in. HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)
// or the resource loader's failure for an id without a script.
HRESULT LoadRegistryScript(uint16_t id, RegistryScript* script) noexcept;

}  // namespace qv
