#include "platform/posix/large_pages.h"

#include "platform/com/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>

namespace qv::posix {

namespace {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB base pages.
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

}  // namespace

void AdviseHugePages(void* block, size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  const auto start = reinterpret_cast<uintptr_t>(block);
  if (block == nullptr || bytes < kHugePageBytes || start > UINTPTR_MAX - bytes) return;
  // madvise takes whole pages; only huge pages wholly inside the block can be backed.
  const uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePageBytes - 1);
  if (first >= last) return;
  // Refused (a kernel without THP, THP switched off): the block stays on small pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace qv::posix

namespace qv::plat {

void AdviseLargeBlock(void* block, size_t bytes) noexcept { posix::AdviseHugePages(block, bytes); }

}  // namespace qv::plat
