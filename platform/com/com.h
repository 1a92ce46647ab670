// The COM vocabulary that portable code is written against.
//
// Portable code includes this header and nothing platform-specific. On Windows it maps to the real
// SDK and runtime (ole32, oleaut32); elsewhere it is our own implementation with the same names,
// the same binary layout of interfaces (one vtable pointer, operations in declaration order) and
// the same rules: HRESULT is a 32-bit signed status, OLECHAR a UTF-16 code unit, BSTR a
// length-prefixed, zero-terminated OLECHAR string, and every thread has one error-information
// slot whose take empties it.
#pragma once

#if defined(_WIN32)
#include "platform/win32/com_win32.h"
#else
#include "platform/posix/com_posix.h"
#endif

#include <cstddef>
#include <cstdint>

static_assert(sizeof(OLECHAR) == 2, "OLECHAR is one UTF-16 code unit");
static_assert(sizeof(HRESULT) == 4, "HRESULT is 32 bits");
static_assert(sizeof(VARIANT_BOOL) == 2, "VARIANT_BOOL is 16 bits");

// Length of a zero-terminated OLECHAR text; 0 for null.
inline size_t OleStrLen(const OLECHAR* psz) {
  if (psz == nullptr) return 0;
  size_t n = 0;
  while (psz[n] != 0) ++n;
  return n;
}

// Three-way comparison of two zero-terminated texts by code unit; null sorts as empty.
inline int OleStrCmp(const OLECHAR* a, const OLECHAR* b) {
  static const OLECHAR kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  while (*a != 0 && *a == *b) { ++a; ++b; }
  return static_cast<int>(static_cast<uint16_t>(*a)) - static_cast<int>(static_cast<uint16_t>(*b));
}
