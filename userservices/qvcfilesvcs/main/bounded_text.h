// A text built in a fixed-size buffer that is never written past its end.
//
// An append that does not fit marks the text as overflowed and appends nothing, then or later:
// the owner refuses such a text as a whole rather than using a cut one, which for a path would
// name a different file.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv {

class BoundedText {
 public:
  // A text over dest of `capacity` characters, terminator included (capacity 0 holds nothing).
  BoundedText(OLECHAR* dest, uint32_t capacity) noexcept : dest_(dest), capacity_(capacity) {
    if (capacity_ > 0) dest_[0] = 0;
  }
  BoundedText(const BoundedText&) = delete;
  BoundedText& operator=(const BoundedText&) = delete;

  void Append(const OLECHAR* pch, uint32_t cch) noexcept {
    if (overflow_ || capacity_ == 0 || cch > capacity_ - 1 - length_) {
      overflow_ = true;
      return;
    }
    for (uint32_t i = 0; i < cch; ++i) dest_[length_ + i] = pch[i];
    length_ += cch;
    dest_[length_] = 0;
  }
  void Append(const OLECHAR* psz) noexcept { Append(psz, static_cast<uint32_t>(OleStrLen(psz))); }
  void AppendChar(OLECHAR c) noexcept { Append(&c, 1); }

  bool Overflowed() const noexcept { return overflow_; }
  uint32_t Length() const noexcept { return length_; }
  const OLECHAR* Text() const noexcept { return dest_; }
  // The last character, or 0 for an empty text.
  OLECHAR Last() const noexcept { return length_ > 0 ? dest_[length_ - 1] : 0; }

 private:
  OLECHAR* dest_;
  uint32_t capacity_;
  uint32_t length_ = 0;
  bool overflow_ = false;
};

}  // namespace qv
