// Heap blocks of the text buffers: chunks, chunk arrays, codec blocks and grown builder storage.
//
// Every block asks the allocation-failure hook first, so tests can make any one of them fail, and
// a failed allocation is thrown as std::bad_alloc; the operations' handlers turn that into
// E_OUTOFMEMORY. Blocks are freed with delete[].
#pragma once

#include <cstddef>
#include <new>

#include "platform/com/testing_hooks.h"

namespace qv::textbuffers_detail {

template <typename T>
T* AllocateBlock(size_t count) {
  if (!qv::testing::AllocationMayProceed()) throw std::bad_alloc();
  T* p = new (std::nothrow) T[count];
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace qv::textbuffers_detail
