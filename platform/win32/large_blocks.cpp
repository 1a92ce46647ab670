#include "platform/com/large_blocks.h"

namespace qv::plat {

// Large pages on Windows need the lock-pages privilege and VirtualAlloc with MEM_LARGE_PAGES,
// which automation strings (allocated by oleaut32) cannot use: nothing to ask for.
void AdviseLargePages(void* /*block*/, size_t /*bytes*/) noexcept {}

}  // namespace qv::plat
