#include "platform/com/large_blocks.h"

namespace qv::plat {

void AdviseLargeBlock(void* /*block*/, size_t /*bytes*/) noexcept {}

bool KnownAutomationStringLength(const OLECHAR* /*text*/, size_t* /*cch*/) noexcept {
  return false;
}

}  // namespace qv::plat
