// SHA-256 through CNG (BCrypt).
#include "platform/com/content_hash.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>

namespace qv::plat {

namespace {

// Keeps the two CNG handles behind the opaque state_ pointer of a SHA-256 object. The constructor
// cannot report failure, so it leaves state_ unset and Update and Final then return false. A
// failed Update or any Final destroys the state, so each object yields at most one digest.
struct HashState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

void Destroy(void* state) noexcept {
  auto* s = static_cast<HashState*>(state);
  if (s == nullptr) return;
  // The hash goes before the provider it was created from; null handles from a half-finished
  // constructor are skipped.
  if (s->hash != nullptr) BCryptDestroyHash(s->hash);
  if (s->algorithm != nullptr) BCryptCloseAlgorithmProvider(s->algorithm, 0);
  delete s;
}

}  // namespace

Sha256::Sha256() noexcept {
  auto* s = new (std::nothrow) HashState;
  if (s == nullptr) return;
  if (BCryptOpenAlgorithmProvider(&s->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(s->algorithm, &s->hash, nullptr, 0, nullptr, 0, 0) < 0) {
    Destroy(s);
    return;
  }
  state_ = s;
}

Sha256::~Sha256() { Destroy(state_); }

bool Sha256::Update(const void* data, size_t size) noexcept {
  if (state_ == nullptr) return false;
  auto* s = static_cast<HashState*>(state_);
  const auto* bytes = static_cast<const UCHAR*>(data);
  while (size > 0) {
    // BCryptHashData takes a 32-bit length, so 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(s->hash, const_cast<UCHAR*>(bytes), piece, 0) < 0) {
      Destroy(state_);
      state_ = nullptr;
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool Sha256::Final(uint8_t digest[kSha256Bytes]) noexcept {
  if (state_ == nullptr) return false;
  auto* s = static_cast<HashState*>(state_);
  const bool ok = BCryptFinishHash(s->hash, digest, kSha256Bytes, 0) >= 0;
  Destroy(state_);
  state_ = nullptr;
  return ok;
}

}  // namespace qv::plat
