// The SHA-256 of file contents, the identity the header lines offer as SHA256: in one pass, in
// pieces, and on a thread of its own while the caller stores or encodes large contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "hosts/core/host_failure.h"
#include "platform/com/content_hash.h"

namespace qv::hostcore {

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits: the identity of stored contents
// that the header lines offer as SHA256 and that tells damaged contents from the stored ones.
// Raises E_FAIL when the platform's cryptography cannot compute it.
HostText ComputeContentSha256(const uint8_t* data, size_t size);
inline HostText ComputeContentSha256(const std::vector<uint8_t>& bytes) {
  return ComputeContentSha256(bytes.data(), bytes.size());
}

// ComputeContentSha256 of bytes handed over in pieces.
class ContentSha256 {
 public:
  void Update(const uint8_t* data, size_t size) noexcept;
  // Ends the message. Raises E_FAIL when the platform's cryptography failed at any step.
  HostText Final();

 private:
  plat::Sha256 hash_;
  bool failed_ = false;
};

// Contents from this size on are hashed on a thread of their own while the caller goes on with
// them (storing or encoding them); one SHA-256 pass over a 256 MiB file is about as long as all
// the rest of the host's work on it.
inline constexpr size_t kHashApartBytes = size_t{16} << 20;

// ComputeContentSha256 of bytes that stay in place, unchanged, until Result() has returned (or
// the object is gone). Large contents are hashed on a thread of its own from construction on;
// small ones, or where no thread can be started, by Result() itself.
class BackgroundSha256 {
 public:
  BackgroundSha256(const uint8_t* data, size_t size);
  explicit BackgroundSha256(const std::vector<uint8_t>& bytes)
      : BackgroundSha256(bytes.data(), bytes.size()) {}
  // Waits for the thread, if it still runs.
  ~BackgroundSha256();
  BackgroundSha256(const BackgroundSha256&) = delete;
  BackgroundSha256& operator=(const BackgroundSha256&) = delete;

  // The hash; raises as ComputeContentSha256 does. Called at most once.
  HostText Result();

 private:
  const uint8_t* data_;
  size_t size_;
  ContentSha256 hash_;
  std::thread thread_;
};

// ContentSha256 of bytes handed over in pieces that the caller may reuse as soon as Update
// returns (a row the database hands out, say). For contents expected to be large, each piece is
// copied into one of a few buffers and hashed on a thread of its own while the caller goes on;
// Update waits only when every buffer is still queued. Otherwise, and where no thread can be
// started, pieces are hashed as they come.
class PipelinedSha256 {
 public:
  explicit PipelinedSha256(uint64_t expectedBytes);
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;

  void Update(const uint8_t* data, size_t size) noexcept;
  // Ends the message; raises as ContentSha256::Final does. Called at most once.
  HostText Final();

 private:
  struct Queue;
  void Work() noexcept;

  ContentSha256 hash_;
  std::unique_ptr<Queue> queue_;
  std::thread thread_;
};

}  // namespace qv::hostcore
