#include "platform/posix/large_pages.h"

#include "platform/com/large_blocks.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// Linux 5.14's madvise advice that backs a range as if it had been written, leaving its contents
// as they are; older headers lack the name.
#if defined(__linux__) && !defined(MADV_POPULATE_WRITE)
#define MADV_POPULATE_WRITE 23
#endif

namespace qv::plat::posix {

namespace {

// The size of a transparent huge page on x86-64 and arm64 with 4 KiB base pages.
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// Blocks from this size on are backed by several threads at once; each takes a stripe of at
// least kStripeBytes, and at most kMostThreads take part (the caller included).
constexpr uintptr_t kPopulateBytes = uintptr_t{16} << 20;
constexpr uintptr_t kStripeBytes = uintptr_t{8} << 20;
constexpr unsigned kMostThreads = 8;

struct Stripe {
  uintptr_t first;
  uintptr_t last;
};

void PopulateStripe(const Stripe& stripe) noexcept {
#if defined(MADV_POPULATE_WRITE)
  // Refused (a kernel before 5.14, memory short): the pages are backed when first written.
  (void)::madvise(reinterpret_cast<void*>(stripe.first), stripe.last - stripe.first,
                  MADV_POPULATE_WRITE);
#else
  (void)stripe;
#endif
}

void* PopulateStripeThread(void* stripe) {
  PopulateStripe(*static_cast<const Stripe*>(stripe));
  return nullptr;
}

unsigned OnlineProcessors() noexcept {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(std::min<long>(count, kMostThreads)) : 1;
}

// Backs the huge pages [first, last) before the caller writes them. A fresh page is backed on
// its first write by the thread that writes it, one fault after another; in a virtual machine
// whose host backs the guest's memory lazily, each fault also waits on the host, and one thread
// writing the 683 MB text of a 256 MiB file spent over two seconds in faults, where eight threads
// backing stripes of it at once take a sixth of that. The threads have ended when this returns.
void PopulateInParallel(uintptr_t first, uintptr_t last) noexcept {
  const uintptr_t bytes = last - first;
  const unsigned threads = static_cast<unsigned>(
      std::min<uintptr_t>(OnlineProcessors(), std::max<uintptr_t>(1, bytes / kStripeBytes)));
  const uintptr_t pages = bytes / kHugePageBytes;
  Stripe stripes[kMostThreads];
  pthread_t helpers[kMostThreads];
  bool started[kMostThreads] = {};
  for (unsigned i = 0; i < threads; ++i) {
    stripes[i].first = first + pages * i / threads * kHugePageBytes;
    stripes[i].last = i + 1 == threads ? last : first + pages * (i + 1) / threads * kHugePageBytes;
  }
  // Stripe 0 is the caller's; a helper that cannot be started leaves its stripe to the caller.
  for (unsigned i = 1; i < threads; ++i) {
    started[i] = ::pthread_create(&helpers[i], nullptr, PopulateStripeThread, &stripes[i]) == 0;
  }
  PopulateStripe(stripes[0]);
  for (unsigned i = 1; i < threads; ++i) {
    if (started[i]) {
      ::pthread_join(helpers[i], nullptr);
    } else {
      PopulateStripe(stripes[i]);
    }
  }
}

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
  if (last - first >= kPopulateBytes) PopulateInParallel(first, last);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace qv::plat::posix

namespace qv::plat {

void AdviseLargeBlock(void* block, size_t bytes) noexcept { posix::AdviseHugePages(block, bytes); }

}  // namespace qv::plat
