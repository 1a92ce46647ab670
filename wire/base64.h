// Base64 as the wire carries file contents: the standard alphabet of RFC 4648 (A-Z a-z 0-9 + /),
// "=" as the fill character, no line breaks. The component, the hosts and the client all encode
// with these functions; the group codec beneath them is base64_groups.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv::wire {

// Characters of the base64 text of cb bytes.
constexpr uint64_t Base64Chars(uint64_t cb) noexcept { return (cb + 2) / 3 * 4; }

// The largest count of bytes whose base64 text fits in cchRoom characters.
constexpr uint64_t LargestEncodable(uint64_t cchRoom) noexcept { return cchRoom / 4 * 3; }

// Writes the base64 text of the bytes, Base64Chars(size) characters without a terminator, at
// pchOut.
void EncodeBase64(const uint8_t* data, size_t size, OLECHAR* pchOut) noexcept;

// The one encoder of bytes handed over in pieces of any size: the text EncodeBase64 writes for
// the pieces joined. The 0 to 2 bytes of a group that a piece boundary splits are carried to the
// next piece, so no fill character appears before the end. The caller owns the text and gives
// each call the place to write at; CharsFor and FinishChars say how much room it needs.
class Base64Carry {
 public:
  // The characters that Append of `size` more bytes writes: the whole groups they complete.
  size_t CharsFor(size_t size) const noexcept { return (carried_ + size) / 3 * 4; }
  // Writes CharsFor(size) characters at pch and returns their end.
  OLECHAR* Append(const uint8_t* data, size_t size, OLECHAR* pch) noexcept;

  // The characters Finish writes: the last group with its fill, when bytes are carried.
  size_t FinishChars() const noexcept { return carried_ != 0 ? 4 : 0; }
  // Writes FinishChars() characters at pch and returns their end; the carry is empty after.
  OLECHAR* Finish(OLECHAR* pch) noexcept;

 private:
  uint8_t carry_[3] = {0, 0, 0};
  size_t carried_ = 0;
};

// Base64Carry writing into one text whose room the caller provided for Base64Chars of the total.
class Base64Stream {
 public:
  explicit Base64Stream(OLECHAR* pchOut) noexcept : pch_(pchOut) {}
  void Append(const uint8_t* data, size_t size) noexcept { pch_ = carry_.Append(data, size, pch_); }
  // Writes the last group, with its fill, and returns the end of the text.
  OLECHAR* Finish() noexcept { return pch_ = carry_.Finish(pch_); }

 private:
  OLECHAR* pch_;
  Base64Carry carry_;
};

}  // namespace qv::wire
