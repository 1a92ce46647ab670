// The check that stored contents are served as they were stored: size, SHA-256 and the wire's
// checksum (wire/checksum.h), taken as the pieces pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "hosts/core/content_sha256.h"
#include "hosts/core/host_failure.h"
#include "wire/checksum.h"

namespace qv::hostcore {

// Contents are served only as they were stored: their size, hash and checksum are those
// recorded. A row another program wrote without a hash is judged by its size and checksum alone.
// The pieces are checked as they pass, so no whole copy is needed.
class IntactContents {
 public:
  // `label` names the contents in a refusal ("file 3", "version 2 of file 3"); `sha256` is empty
  // when no hash was recorded.
  IntactContents(HostText label, uint64_t size, uint32_t checksum, HostText sha256)
      : label_(std::move(label)),
        size_(size),
        checksum_(checksum),
        sha256_(std::move(sha256)),
        actualSha256_(size) {}

  // The piece may be reused once this returns.
  void Update(const uint8_t* data, size_t size) noexcept {
    actualChecksum_.Update(data, size);
    actualSha256_.Update(data, size);
  }
  // True while the bytes handed over still fit the recorded size.
  bool Fits() const noexcept { return actualChecksum_.Size() <= size_; }

  // Raises E_FAIL, describing what was found against what was recorded, unless every byte has
  // been handed over and they are the stored ones. A `consequence` (for example "Nothing was
  // sent."; may be empty) stands before the advice to restore the workspace database.
  void Require(const HostText& consequence);

 private:
  HostText label_;
  uint64_t size_;
  uint32_t checksum_;
  HostText sha256_;
  wire::FileChecksum actualChecksum_;
  PipelinedSha256 actualSha256_;
};

}  // namespace qv::hostcore
