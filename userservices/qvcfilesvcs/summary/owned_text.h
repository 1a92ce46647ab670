// An owned copy of a zero-terminated UTF-16 text that keeps null apart from empty.
#pragma once

#include <cstddef>
#include <new>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"

namespace qv {

class OwnedText {
 public:
  OwnedText() noexcept = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;

  // Stores a fresh heap copy of `text` up to its terminator (null stores null, an empty text an
  // empty, non-null copy) and frees the previous copy. Assigning the held copy itself changes
  // nothing. E_OUTOFMEMORY when the copy cannot be made; the previous copy is kept then.
  HRESULT Assign(const OLECHAR* text) noexcept {
    if (text == copy_.Get()) return S_OK;
    if (text == nullptr) {
      copy_.Reset();
      return S_OK;
    }
    const size_t length = OleStrLen(text);
    if (!testing::AllocationMayProceed()) return E_OUTOFMEMORY;
    OLECHAR* fresh = new (std::nothrow) OLECHAR[length + 1];
    if (fresh == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i <= length; ++i) fresh[i] = text[i];
    copy_.Reset(fresh);
    return S_OK;
  }

  // The copy, or null.
  const OLECHAR* Get() const noexcept { return copy_.Get(); }

 private:
  HeapArray<OLECHAR> copy_;
};

}  // namespace qv
