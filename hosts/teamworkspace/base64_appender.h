// Contents arriving in pieces, appended to a text as one base64 value: the same text that
// encoding the whole contents at once gives, without ever holding the whole contents.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hosts/core/host_failure.h"

namespace qv::team {

class Base64Appender {
 public:
  // Appends onto *out, which must outlive the appender.
  explicit Base64Appender(sample::HostText* out) noexcept : out_(out) {}

  // Encodes what completes a group of three bytes now and holds at most two bytes back.
  void Append(const uint8_t* data, size_t size);
  // Encodes the bytes held back, with fill. Call once, after the last piece.
  void Finish();

 private:
  sample::HostText* out_;
  uint8_t held_[3] = {0, 0, 0};
  size_t heldCount_ = 0;
};

}  // namespace qv::team
