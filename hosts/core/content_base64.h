// File contents in the request and response texts: base64 as the wire defines it
// (wire/base64.h), appended to a host text, and read back strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// Appends the base64 text of the bytes to `out`, growing it once.
void AppendBase64(const uint8_t* data, size_t size, HostText* out);

// Decodes a base64 text strictly: its length is a multiple of 4, every character is of the
// alphabet, "=" stands only as the last one or two characters of the text, and the bits that
// the fill leaves over are zero, so exactly one text encodes a given byte string. An empty text
// gives no bytes. False when the text breaks any of these rules; *bytes is then cleared. Uses the
// wire's group codec (vector where the processor has it).
bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes);

// The wire checksum of the bytes a base64 text gives, in one quick pass that keeps none of them;
// false when a character is not of the alphabet or the text's length or fill cannot be base64.
// The text is decoded without the strict check of every group (Base64Decoder does that).
bool ChecksumOfBase64(const OLECHAR* pch, size_t cch, uint32_t* checksum);

// Decodes a base64 text by the same strict rules piece by piece into the caller's memory, so
// that no whole copy of the bytes is held. The text must stay in place while it is decoded.
class Base64Decoder {
 public:
  Base64Decoder(const OLECHAR* pch, size_t cch) noexcept;
  // False when the text's length alone shows it is no base64 (not a multiple of 4).
  bool LengthFits() const noexcept { return cch_ % 4 == 0; }
  // The bytes the text gives when it is strict; 0 when !LengthFits().
  uint64_t Size() const noexcept { return size_; }
  uint64_t Left() const noexcept { return size_ - done_; }
  // Decodes the next min(capacity, Left()) bytes to `out` and returns how many. False, and
  // nothing more is decoded, when the text read so far breaks a rule.
  bool Next(uint8_t* out, size_t capacity, size_t* got) noexcept;

 private:
  const OLECHAR* pch_;
  size_t cch_;
  // Groups without fill, then whether a last group with fill follows.
  size_t whole_ = 0;
  bool lastFilled_ = false;
  uint64_t size_ = 0;
  uint64_t done_ = 0;
  // The next group to decode.
  size_t group_ = 0;
  // Bytes of a group decoded before the caller had room for them.
  uint8_t carry_[3] = {};
  size_t carried_ = 0;
  size_t carryAt_ = 0;
  bool failed_ = false;
};

}  // namespace qv::hostcore
