/*
 * Two counters per thread settle each allocation request: one counts the requests, refused ones
 * included, and the other counts down to the failure. A countdown at zero stays there, so later
 * requests fail too. After FailAllocationsAfter(2), the third request is the first refused.
 */
#include "platform/com/testing_hooks.h"

namespace qv::testing {
namespace {
// Remaining allocations before the injected failure; negative means never fail.
thread_local long t_allocationsBeforeFailure = -1;
thread_local long t_allocationsCounted = 0;
}  // namespace

void FailAllocationsAfter(long count) {
  t_allocationsBeforeFailure = count;
  t_allocationsCounted = 0;
}

void StopFailingAllocations() {
  t_allocationsBeforeFailure = -1;
  t_allocationsCounted = 0;
}

bool AllocationMayProceed() {
  ++t_allocationsCounted;
  if (t_allocationsBeforeFailure < 0) return true;
  if (t_allocationsBeforeFailure == 0) return false;
  --t_allocationsBeforeFailure;
  return true;
}

long AllocationsCounted() { return t_allocationsCounted; }

}  // namespace qv::testing
