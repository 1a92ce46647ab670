// SHA-256 (FIPS 180-4) of our own for POSIX builds: the message schedule and padding, and two
// block functions, one portable and one on the processor's SHA extensions (x86-64).
//
// The platform's Sha256 (content_hash.cpp) uses the extensions where the processor has them, so
// that no cryptography library needs loading at all; elsewhere it loads OpenSSL's libcrypto when
// first asked, and only where that fails falls back to the portable blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::plat::posix {

// Runs the compression function over `count` 64-byte blocks.
using Sha256BlockFunction = void (*)(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;

void PortableSha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
// Only where HasShaExtensions().
void ShaExtensionBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept;
// True on an x86-64 processor with the SHA, SSSE3 and SSE4.1 instructions.
bool HasShaExtensions() noexcept;

// One computation over a block function.
class Sha256Hasher {
 public:
  explicit Sha256Hasher(Sha256BlockFunction blocks) noexcept;
  void Update(const uint8_t* data, size_t size) noexcept;
  void Final(uint8_t digest[32]) noexcept;

 private:
  Sha256BlockFunction blocks_;
  uint32_t state_[8];
  uint64_t length_ = 0;  // bytes so far
  uint8_t pending_[64];
  size_t pendingBytes_ = 0;
};

// How the platform's Sha256 computes: chosen once per process from the processor (extensions,
// else libcrypto when it loads, else portable). Tests choose each in turn; a computation keeps
// the way it started with.
enum class Sha256Way { kExtensions, kCrypto, kPortable };
Sha256Way CurrentSha256Way() noexcept;
void ChooseSha256Way(Sha256Way way) noexcept;

}  // namespace qv::plat::posix
