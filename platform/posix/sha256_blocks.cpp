/*
 * Turns a byte stream into a SHA-256 digest. Sha256Hasher cuts the input into 64-byte blocks and
 * passes them to the block function it was built with, which folds them into eight 32-bit state
 * words. Both block functions take and leave that state in the order a to h, so either one can
 * serve a hasher. Bytes that do not fill a block wait in pending_ until a later Update completes
 * them or Final pads them. Final folds the padding into the state and resets nothing, so a hasher
 * yields one digest.
 */
#include "platform/posix/sha256_blocks.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qv::plat::posix {

namespace {

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Aligned to 16 bytes because ShaExtensionBlocks reads it with _mm_load_si128, which faults on
// other addresses.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined; the calls here pass 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBigEndian(const uint8_t* p) {
  // Each byte is widened before its shift, because a promoted int would overflow for 0x80 << 24.
  // Bytes 61 62 63 80 give 0x61626380.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

void PortableSha256Blocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
  for (; count != 0; --count, blocks += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      // Sums wrap modulo 2^32, as the algorithm requires. The first word made, w[16], comes from
      // w[0], w[1], w[9] and w[14].
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          kRound[t] + w[t];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The letters are moved from h down to a so that each is read before it is overwritten; e
      // must take d + t1 before d becomes c.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__)

bool HasShaExtensions() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // The next query overwrites ecx, so both of these bits are taken out first.
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// The state is kept as the instructions want it: ABEF and CDGH, A and C in the high lanes. Each
// group of four rounds adds the round constants to four schedule words; from the fifth group
// on, those words come from the four groups before (msg1 adds sigma0 of the word 15 back,
// alignr brings the word 7 back, msg2 adds sigma1 of the word 2 back).
__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionBlocks(uint32_t state[8],
                                                                    const uint8_t* blocks,
                                                                    size_t count) noexcept {
  // Reverses the bytes within each 32-bit lane, as LoadBigEndian does for one word.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  // From the low lane up, this gives b, a, d, c and the next shuffle h, g, f, e; joining their
  // halves makes f, e, b, a and h, g, d, c.
  const __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);

  for (; count != 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i words[4];
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      // words is a ring of the last four groups: this slot still holds group - 4 until the new
      // words replace it.
      __m128i& current = words[group % 4];
      if (group < 4) {
        current = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteSwap);
      } else {
        const __m128i& last = words[(group + 3) % 4];        // group - 1
        const __m128i& beforeLast = words[(group + 2) % 4];  // group - 2
        __m128i next = _mm_sha256msg1_epu32(current, words[(group + 1) % 4]);  // groups -4, -3
        // For group 4 this picks w[9] to w[12], the words 7 back from w[16] to w[19].
        next = _mm_add_epi32(next, _mm_alignr_epi8(last, beforeLast, 4));
        current = _mm_sha256msg2_epu32(next, last);
      }
      const __m128i keyed = _mm_add_epi32(
          current, _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * group])));
      // Two rounds turn the old ABEF into the new CDGH, so the result goes into the other
      // variable; after the second call both names are right again. The instruction reads only the
      // two low lanes of keyed, hence the 0x0E shuffle.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(keyed, 0x0E));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#else

bool HasShaExtensions() noexcept { return false; }

void ShaExtensionBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) noexcept {
  PortableSha256Blocks(state, blocks, count);
}

#endif

Sha256Hasher::Sha256Hasher(Sha256BlockFunction blocks) noexcept : blocks_(blocks) {
  std::memcpy(state_, kInitial, sizeof(state_));
}

void Sha256Hasher::Update(const uint8_t* data, size_t size) noexcept {
  length_ += size;
  if (pendingBytes_ != 0) {
    // With 60 bytes pending and 10 new ones, 4 complete the block and 6 go on below.
    const size_t taken = size < 64 - pendingBytes_ ? size : 64 - pendingBytes_;
    std::memcpy(pending_ + pendingBytes_, data, taken);
    pendingBytes_ += taken;
    data += taken;
    size -= taken;
    if (pendingBytes_ < 64) return;
    blocks_(state_, pending_, 1);
    pendingBytes_ = 0;
  }
  if (size >= 64) {
    // Whole blocks are hashed straight from the caller's memory: 200 bytes make 3 blocks and leave
    // 8 pending.
    blocks_(state_, data, size / 64);
    data += size / 64 * 64;
    size %= 64;
  }
  if (size != 0) {
    std::memcpy(pending_, data, size);
    pendingBytes_ = size;
  }
}

void Sha256Hasher::Final(uint8_t digest[32]) noexcept {
  const uint64_t bits = length_ * 8;
  uint8_t tail[128] = {};
  std::memcpy(tail, pending_, pendingBytes_);
  // Update leaves at most 63 bytes pending, so this index is in range. With 55 pending, the mark
  // and the length still fit one block; with 56 they take two.
  tail[pendingBytes_] = 0x80;
  // The length goes into the last 8 bytes of the one or two blocks the tail takes.
  const size_t tailBytes = pendingBytes_ + 1 + 8 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tailBytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  blocks_(state_, tail, tailBytes / 64);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
}

}  // namespace qv::plat::posix
