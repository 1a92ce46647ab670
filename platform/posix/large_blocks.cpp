#include "platform/com/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>

namespace qv::plat {

namespace {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB base pages.
constexpr uintptr_t kLargePageBytes = uintptr_t{2} << 20;

}  // namespace

void AdviseLargePages(void* block, size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || bytes < kLargePageBytes || start > UINTPTR_MAX - bytes) return;
  // madvise takes whole pages; only large pages wholly inside the block can be backed.
  const uintptr_t first = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const uintptr_t last = (start + bytes) & ~(kLargePageBytes - 1);
  if (first >= last) return;
  // Refused (a kernel without THP, THP switched off): the block stays on small pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace qv::plat
