// The strong content hash that tells two versions of a file apart: SHA-256, computed by the
// platform (on POSIX our own on the processor's SHA extensions, else OpenSSL's libcrypto loaded
// when first needed; CNG on Windows).
//
// The 16-bit folded checksum of local files is kept for the texts every client exchanges, but
// two different contents share it easily (two aligned words swapped keep it); whether a local
// copy is the stored version is decided on this hash wherever the workspace offers it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

inline constexpr size_t kSha256Bytes = 32;
// The digest written as lowercase hexadecimal, without a terminator.
inline constexpr size_t kSha256HexChars = 2 * kSha256Bytes;

// One SHA-256 computation fed in pieces. Move-only; a failed step leaves it failed.
class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the platform's provider could not be set up (then every later step fails too).
  bool Ok() const noexcept { return state_ != nullptr; }
  // Adds bytes to the message. False on failure.
  bool Update(const void* data, size_t size) noexcept;
  // Ends the message and writes the digest. The object cannot be fed again afterwards.
  bool Final(uint8_t digest[kSha256Bytes]) noexcept;

 private:
  void* state_ = nullptr;
};

// Writes the digest as kSha256HexChars lowercase hexadecimal characters followed by a
// terminator (dest holds at least kSha256HexChars + 1 characters).
void FormatSha256Hex(const uint8_t digest[kSha256Bytes], OLECHAR* dest) noexcept;

// Reads exactly kSha256HexChars hexadecimal characters (either case); false for anything else.
bool ParseSha256Hex(const OLECHAR* text, size_t length, uint8_t digest[kSha256Bytes]) noexcept;

}  // namespace qv::plat
