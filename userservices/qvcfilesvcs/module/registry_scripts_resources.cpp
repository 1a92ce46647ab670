// The registry scripts as REGISTRY resources of the module file (Windows).
#include "platform/com/module_file.h"
#include "userservices/qvcfilesvcs/module/registry_scripts.h"

namespace qv {

HRESULT LoadRegistryScript(uint16_t id, RegistryScript* script) noexcept {
  const void* data = nullptr;
  uint32_t size = 0;
  HRESULT hr = plat::FindModuleResource(OLESTR("REGISTRY"), id, &data, &size);
  if (FAILED(hr)) return hr;
  script->text = static_cast<const char*>(data);
  script->length = size;
  return S_OK;
}

}  // namespace qv
