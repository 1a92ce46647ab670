// Fault injection for tests: make the component's own allocations fail on demand.
//
// The countdown is per thread. Every allocation that our code makes (the POSIX automation-string
// allocator, the text buffers' chunks and blocks) asks AllocationMayProceed first. On Windows the
// real oleaut32 allocates automation strings and does not consult it.
#pragma once

namespace qv::testing {

// The next `count` allocations on this thread succeed and every one after them fails, until
// StopFailingAllocations.
void FailAllocationsAfter(long count);
void StopFailingAllocations();

// Counts one allocation; false when it must fail.
bool AllocationMayProceed();

// Allocations counted on this thread since the last FailAllocationsAfter or
// StopFailingAllocations (so a test can learn how many a scenario makes).
long AllocationsCounted();

}  // namespace qv::testing
