// SHA-256 through OpenSSL's libcrypto.
#include "platform/com/content_hash.h"

#include <openssl/evp.h>

namespace qv::plat {

namespace {

EVP_MD_CTX* Context(void* state) noexcept { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() noexcept {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return;
  }
  state_ = context;
}

Sha256::~Sha256() { EVP_MD_CTX_free(Context(state_)); }

bool Sha256::Update(const void* data, size_t size) noexcept {
  if (state_ == nullptr) return false;
  if (size == 0) return true;
  if (EVP_DigestUpdate(Context(state_), data, size) == 1) return true;
  EVP_MD_CTX_free(Context(state_));
  state_ = nullptr;
  return false;
}

bool Sha256::Final(uint8_t digest[kSha256Bytes]) noexcept {
  if (state_ == nullptr) return false;
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(Context(state_), digest, &length) == 1 &&
                  length == kSha256Bytes;
  EVP_MD_CTX_free(Context(state_));
  state_ = nullptr;
  return ok;
}

}  // namespace qv::plat
