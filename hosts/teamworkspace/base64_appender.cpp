/*
 * Only whole groups of three bytes are encoded between pieces, because fill inside a base64 value
 * would break it.
 */
#include "hosts/teamworkspace/base64_appender.h"

#include "hosts/core/content_codec.h"

namespace qv::team {

void Base64Appender::Append(const uint8_t* data, size_t size) {
  // With two bytes held, a piece of five completes that group with one, encodes three directly and
  // holds the last.
  while (heldCount_ > 0 && heldCount_ < 3 && size > 0) {
    held_[heldCount_++] = *data++;
    --size;
  }
  if (heldCount_ == 3) {
    sample::AppendBase64(held_, 3, out_);
    heldCount_ = 0;
  }
  const size_t whole = size - size % 3;
  if (whole > 0) sample::AppendBase64(data, whole, out_);
  for (size_t i = whole; i < size; ++i) held_[heldCount_++] = data[i];
}

void Base64Appender::Finish() {
  if (heldCount_ > 0) sample::AppendBase64(held_, heldCount_, out_);
  heldCount_ = 0;
}

}  // namespace qv::team
