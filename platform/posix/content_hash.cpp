// SHA-256 on POSIX: on the processor's SHA extensions where it has them (sha256_blocks.h), else
// through OpenSSL's libcrypto, loaded when first needed, else portable code.
//
// Linking libcrypto cost every process about 3 ms to load and bind it, and its first digest
// another millisecond or more to set up its providers, while the extensions hash as fast as it
// does; processors without them keep libcrypto's own vector code.
#include "platform/com/content_hash.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

#include "platform/posix/sha256_blocks.h"

namespace qv::plat {

namespace {

// The few calls of libcrypto's EVP interface a digest takes, by their C prototypes.
struct Crypto {
  void* (*newContext)();
  void (*freeContext)(void*);
  const void* (*sha256)();
  int (*init)(void*, const void*, void*);
  int (*update)(void*, const void*, size_t);
  int (*final)(void*, unsigned char*, unsigned int*);
  bool loaded = false;
};

Crypto LoadCrypto() noexcept {
  Crypto crypto{};
  void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return crypto;
  crypto.newContext = reinterpret_cast<void* (*)()>(::dlsym(library, "EVP_MD_CTX_new"));
  crypto.freeContext = reinterpret_cast<void (*)(void*)>(::dlsym(library, "EVP_MD_CTX_free"));
  crypto.sha256 = reinterpret_cast<const void* (*)()>(::dlsym(library, "EVP_sha256"));
  crypto.init =
      reinterpret_cast<int (*)(void*, const void*, void*)>(::dlsym(library, "EVP_DigestInit_ex"));
  crypto.update =
      reinterpret_cast<int (*)(void*, const void*, size_t)>(::dlsym(library, "EVP_DigestUpdate"));
  crypto.final = reinterpret_cast<int (*)(void*, unsigned char*, unsigned int*)>(
      ::dlsym(library, "EVP_DigestFinal_ex"));
  crypto.loaded = crypto.newContext != nullptr && crypto.freeContext != nullptr &&
                  crypto.sha256 != nullptr && crypto.init != nullptr &&
                  crypto.update != nullptr && crypto.final != nullptr;
  // The library stays loaded for the life of the process.
  return crypto;
}

const Crypto& LoadedCrypto() noexcept {
  static const Crypto crypto = LoadCrypto();
  return crypto;
}

using posix::Sha256Way;

std::atomic<int>& ChosenWay() noexcept {
  static std::atomic<int> way{-1};
  return way;
}

// One computation: our own blocks, or a libcrypto context.
struct State {
  explicit State(posix::Sha256BlockFunction blocks) noexcept : own(blocks) {}
  posix::Sha256Hasher own;
  void* context = nullptr;  // libcrypto's, when it computes
};

State* StateOf(void* state) noexcept { return static_cast<State*>(state); }

void Release(void* state) noexcept {
  State* s = StateOf(state);
  if (s == nullptr) return;
  if (s->context != nullptr) LoadedCrypto().freeContext(s->context);
  delete s;
}

}  // namespace

}  // namespace qv::plat

namespace qv::plat::posix {

Sha256Way CurrentSha256Way() noexcept {
  std::atomic<int>& chosen = plat::ChosenWay();
  int way = chosen.load(std::memory_order_acquire);
  if (way < 0) {
    way = static_cast<int>(HasShaExtensions()        ? Sha256Way::kExtensions
                           : plat::LoadedCrypto().loaded ? Sha256Way::kCrypto
                                                         : Sha256Way::kPortable);
    chosen.store(way, std::memory_order_release);
  }
  return static_cast<Sha256Way>(way);
}

void ChooseSha256Way(Sha256Way way) noexcept {
  plat::ChosenWay().store(static_cast<int>(way), std::memory_order_release);
}

}  // namespace qv::plat::posix

namespace qv::plat {

Sha256::Sha256() noexcept {
  const Sha256Way way = posix::CurrentSha256Way();
  if (way == Sha256Way::kExtensions) {
    state_ = new (std::nothrow) State(posix::ShaExtensionBlocks);
    return;
  }
  State* state = new (std::nothrow) State(posix::PortableSha256Blocks);
  if (state == nullptr) return;
  const Crypto& crypto = LoadedCrypto();
  if (way == Sha256Way::kCrypto && crypto.loaded) {
    void* context = crypto.newContext();
    if (context == nullptr || crypto.init(context, crypto.sha256(), nullptr) != 1) {
      if (context != nullptr) crypto.freeContext(context);
      delete state;
      return;
    }
    state->context = context;
  }
  state_ = state;
}

Sha256::~Sha256() { Release(state_); }

bool Sha256::Update(const void* data, size_t size) noexcept {
  State* state = StateOf(state_);
  if (state == nullptr) return false;
  if (size == 0) return true;
  if (state->context == nullptr) {
    state->own.Update(static_cast<const uint8_t*>(data), size);
    return true;
  }
  if (LoadedCrypto().update(state->context, data, size) == 1) return true;
  Release(state_);
  state_ = nullptr;
  return false;
}

bool Sha256::Final(uint8_t digest[kSha256Bytes]) noexcept {
  State* state = StateOf(state_);
  if (state == nullptr) return false;
  bool ok = true;
  if (state->context == nullptr) {
    state->own.Final(digest);
  } else {
    unsigned int length = 0;
    ok = LoadedCrypto().final(state->context, digest, &length) == 1 && length == kSha256Bytes;
  }
  Release(state_);
  state_ = nullptr;
  return ok;
}

}  // namespace qv::plat
