// File contents as the workspace texts carry them: base64 as the wire defines it (wire/base64.h),
// decoded strictly; their SHA-256, computed apart where they are large; and the check that
// stored contents are served intact (their checksum: wire/checksum.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hosts/core/host_failure.h"
#include "platform/com/content_hash.h"
#include "wire/checksum.h"

namespace qv::hostcore {

// Appends the base64 text of the bytes to `out`, growing it once.
void AppendBase64(const uint8_t* data, size_t size, HostText* out);

// Decodes a base64 text strictly: its length is a multiple of 4, every character is of the
// alphabet, "=" stands only as the last one or two characters of the text, and the bits that
// the fill leaves over are zero, so exactly one text encodes a given byte string. An empty text
// gives no bytes. False when the text breaks any of these rules; *bytes is then cleared. Uses the
// wire's group codec (vector where the processor has it).
bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes);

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
