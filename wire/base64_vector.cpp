// The vector group codec: AVX2, chosen at run time, after Muła and Lemire, "Faster Base64
// Encoding and Decoding Using AVX2 Instructions" (2018), widened to and narrowed from UTF-16.
#include "wire/base64_vector.h"

#include <atomic>

#include "wire/base64_groups.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QV_BASE64_AVX2 1
#include <immintrin.h>
#endif

namespace qv::wire {

namespace {

#if defined(QV_BASE64_AVX2)
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
bool ProcessorHasAvx2() { return false; }
#endif

std::atomic<bool>& VectorCodecChosen() {
  static std::atomic<bool> chosen(ProcessorHasAvx2());
  return chosen;
}

}  // namespace

bool VectorCodecAvailable() {
  static const bool available = ProcessorHasAvx2();
  return available;
}

void UseGroupCodec(GroupCodec codec) {
  VectorCodecChosen().store(codec == GroupCodec::kVector && VectorCodecAvailable(),
                            std::memory_order_relaxed);
}

bool UsingVectorCodec() { return VectorCodecChosen().load(std::memory_order_relaxed); }

#if defined(QV_BASE64_AVX2)

namespace {

constexpr uint32_t kStepGroups = 8;

// The steps are always inlined into the loops: GCC for Win64 does not align the stack to 32
// bytes, so a 256-bit value must never be passed or spilled across a call.
#define QV_AVX2_STEP __attribute__((target("avx2"), always_inline)) inline

// Six-bit values of the groups of 24 bytes, one value a byte in text order, as 32 characters'
// worth of alphabet characters (still bytes).
QV_AVX2_STEP __m256i EncodeStep(const uint8_t* in) {
  // Each lane takes 12 bytes (four groups); the second load reads four bytes beyond them.
  __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12)), 1);
  // Every 32-bit lane gets the bytes b1 b0 b2 b1 of one group.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  __m256i v = _mm256_shuffle_epi8(bytes, spread);
  __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00));
  __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
  __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0));
  __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
  __m256i values = _mm256_or_si256(t1, t3);

  // Values to characters: an offset chosen by range. 0..25 pick entry 13, 26..51 entry 0,
  // 52..61 entries 1..10, 62 and 63 entries 11 and 12.
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  __m256i below26 = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  range = _mm256_or_si256(range, _mm256_and_si256(below26, _mm256_set1_epi8(13)));
  const __m256i offsets = _mm256_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
}

// The 32 characters of the alphabet bytes, widened to UTF-16 in text order.
QV_AVX2_STEP void StoreWidened(__m256i ascii, OLECHAR* out) {
  __m256i first = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(ascii));
  __m256i second = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(ascii, 1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), second);
}

// 32 characters narrowed to bytes in text order: characters above 255 become 255 or 0, which
// are outside the alphabet too.
QV_AVX2_STEP __m256i LoadNarrowed(const OLECHAR* in) {
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// Decodes 32 alphabet characters (as bytes) into 24 bytes at out; false, with nothing written,
// when one of them is not in the standard alphabet.
QV_AVX2_STEP bool DecodeStep(__m256i chars, uint8_t* out) {
  // A character is in the alphabet when the classes of its two nibbles have no bit in common.
  const __m256i lowClasses = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A,  //
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
      0x1A);
  const __m256i highClasses = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10,  //
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
  __m256i low = _mm256_and_si256(chars, nibble);
  __m256i lowClass = _mm256_shuffle_epi8(lowClasses, low);
  __m256i highClass = _mm256_shuffle_epi8(highClasses, high);
  if (!_mm256_testz_si256(lowClass, highClass)) return false;

  // Characters to values: an offset by high nibble, "/" apart from the other characters of its
  // nibble.
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0,
                                           0,  //
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0,
                                           0);
  __m256i isSlash = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('/'));
  __m256i values =
      _mm256_add_epi8(chars, _mm256_shuffle_epi8(offsets, _mm256_add_epi8(isSlash, high)));

  // Four values to 24 bits in every 32-bit lane, then the three bytes of each, high first.
  __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  __m256i packed = _mm256_shuffle_epi8(groups, order);
  packed = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
  return true;
}

}  // namespace

__attribute__((target("avx2"))) void EncodeGroupsVector(const uint8_t* in, uint32_t groups,
                                                        uint32_t available, OLECHAR* out) {
  uint32_t g = 0;
  // A step reads 28 bytes for its 24.
  for (; g + kStepGroups <= groups && kGroupBytes * g + 28 <= available; g += kStepGroups) {
    StoreWidened(EncodeStep(in + kGroupBytes * g), out + kGroupChars * g);
  }
  EncodeGroupsPortable(in + kGroupBytes * g, groups - g, available - kGroupBytes * g,
                       out + kGroupChars * g);
}

__attribute__((target("avx2"))) uint32_t DecodeGroupsVector(const OLECHAR* in, uint32_t groups,
                                                            uint8_t* out) {
  uint8_t* o = out;
  uint32_t g = 0;
  for (; g + kStepGroups <= groups; g += kStepGroups) {
    const OLECHAR* step = in + kGroupChars * g;
    if (DecodeStep(LoadNarrowed(step), o)) {
      o += kGroupBytes * kStepGroups;
    } else {
      o += DecodeGroupsPortable(step, kStepGroups, o);
    }
  }
  o += DecodeGroupsPortable(in + kGroupChars * g, groups - g, o);
  return static_cast<uint32_t>(o - out);
}

#else

void EncodeGroupsVector(const uint8_t* in, uint32_t groups, uint32_t available, OLECHAR* out) {
  EncodeGroupsPortable(in, groups, available, out);
}

uint32_t DecodeGroupsVector(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  return DecodeGroupsPortable(in, groups, out);
}

#endif

}  // namespace qv::wire
