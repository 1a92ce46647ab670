// The base64 group codec of the wire, beneath the component's MessageBuffer and the hosts'
// encoders: whole groups of three bytes to four characters and back, portable code over
// precomputed tables. The vector codec (base64_vector.h) uses these for whatever it does not
// handle itself.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/com/com.h"
#include "wire/base64_tables.h"

namespace qv::wire {

inline constexpr uint32_t kGroupChars = 4;
inline constexpr uint32_t kGroupBytes = 3;

// The two characters of every 12-bit value, so a group of three bytes is written as two pairs.
struct CharPair {
  OLECHAR c[2];
};
constexpr std::array<CharPair, 4096> MakePairTable() {
  std::array<CharPair, 4096> table{};
  for (uint32_t v = 0; v < 4096; ++v) {
    table[v].c[0] = static_cast<OLECHAR>(kBase64Alphabet[v >> 6]);
    table[v].c[1] = static_cast<OLECHAR>(kBase64Alphabet[v & 63]);
  }
  return table;
}
inline constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

// Big-endian loads and stores: the bit order of base64 groups.
inline uint64_t LoadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Stores the 24 bits of v as three bytes, high byte first, and one more byte of no meaning.
inline void StoreBigEndian24Plus1(uint8_t* p, uint32_t v) {
  uint32_t w = v << 8;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  std::memcpy(p, &w, sizeof(w));
}

// The two characters of the 12-bit field at bit `shift` of x, as one 32-bit word.
inline uint32_t PairBits(uint64_t x, unsigned shift) {
  uint32_t bits;
  std::memcpy(&bits, &kPairs[(x >> shift) & 0xFFF], sizeof(bits));
  return bits;
}

// Encodes `groups` whole groups of three bytes at in, which holds `available` bytes, into
// 4 * groups characters at out.
inline void EncodeGroupsPortable(const uint8_t* in, uint32_t groups, uint32_t available,
                                 OLECHAR* out) {
  static_assert(sizeof(CharPair) == sizeof(uint32_t), "a pair is 32 bits");
  uint32_t g = 0;
  // Four groups from two 8-byte loads of six bytes each, while the second load stays inside.
  for (; g + 4 <= groups && 3 * g + 14 <= available; g += 4) {
    uint64_t x = LoadBigEndian64(in + 3 * g);
    uint64_t y = LoadBigEndian64(in + 3 * g + 6);
    uint32_t pairs[8] = {PairBits(x, 52), PairBits(x, 40), PairBits(x, 28), PairBits(x, 16),
                         PairBits(y, 52), PairBits(y, 40), PairBits(y, 28), PairBits(y, 16)};
    std::memcpy(out + 4 * g, pairs, sizeof(pairs));
  }
  for (; g < groups; ++g) {
    const uint8_t* b = in + 3 * g;
    uint32_t v = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
    CharPair pairs[2] = {kPairs[v >> 12], kPairs[v & 0xFFF]};
    std::memcpy(out + 4 * g, pairs, sizeof(pairs));
  }
}

// Encodes the last one or two bytes of a stream, with the fill character in their place.
inline void EncodeTail(const uint8_t* in, uint32_t count, OLECHAR* out) {
  uint32_t b0 = in[0];
  uint32_t b1 = count == 2 ? in[1] : 0;
  out[0] = static_cast<OLECHAR>(kBase64Alphabet[b0 >> 2]);
  out[1] = static_cast<OLECHAR>(kBase64Alphabet[((b0 << 4) | (b1 >> 4)) & 63]);
  out[2] = count == 2 ? static_cast<OLECHAR>(kBase64Alphabet[(b1 << 2) & 63])
                      : static_cast<OLECHAR>(kBase64Fill);
  out[3] = static_cast<OLECHAR>(kBase64Fill);
}

inline uint32_t ValueOf(OLECHAR c) {
  auto code = static_cast<uint16_t>(c);
  return code < 256 ? kBase64DecodeTable[code] : kDecodeOther;
}

// Decodes one group whose values are not all in the alphabet; writes three bytes and returns how
// many of them count. A fill mark in the third or fourth place drops a byte and counts as 0;
// anywhere else it is used as it stands, like every other mark.
inline uint32_t DecodeMarkedGroup(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t* out) {
  uint32_t count = 3;
  if (d == kDecodeFill) {
    d = 0;
    --count;
  }
  if (c == kDecodeFill) {
    c = 0;
    --count;
  }
  out[0] = static_cast<uint8_t>((a << 2) | ((b >> 4) & 3));
  out[1] = static_cast<uint8_t>((b << 4) | ((c >> 2) & 15));
  out[2] = static_cast<uint8_t>((c << 6) | (d & 63));
  return count;
}

// The decoding table shifted into the place of each character of a group, so a group of alphabet
// characters is the OR of four lookups. Every other value is kNotAlphabet, which no OR of
// alphabet values reaches.
inline constexpr uint32_t kNotAlphabet = 0x80000000u;
struct ShiftedTables {
  uint32_t place[4][256];
};
constexpr ShiftedTables MakeShiftedTables() {
  ShiftedTables t{};
  for (uint32_t code = 0; code < 256; ++code) {
    uint32_t v = kBase64DecodeTable[code];
    for (uint32_t p = 0; p < 4; ++p) t.place[p][code] = v < 64 ? v << (18 - 6 * p) : kNotAlphabet;
  }
  return t;
}
inline constexpr ShiftedTables kShifted = MakeShiftedTables();

// The 24 bits of a group of four characters, or a value with kNotAlphabet set when one of them is
// not in the alphabet.
inline uint32_t GroupBits(const OLECHAR* in) {
  auto c0 = static_cast<uint16_t>(in[0]);
  auto c1 = static_cast<uint16_t>(in[1]);
  auto c2 = static_cast<uint16_t>(in[2]);
  auto c3 = static_cast<uint16_t>(in[3]);
  if ((c0 | c1 | c2 | c3) > 255) return kNotAlphabet;
  return kShifted.place[0][c0] | kShifted.place[1][c1] | kShifted.place[2][c2] |
         kShifted.place[3][c3];
}

// Decodes one group through the rules for characters outside the alphabet; see DecodeMarkedGroup.
inline uint32_t DecodeSlowGroup(const OLECHAR* in, uint8_t* out) {
  return DecodeMarkedGroup(ValueOf(in[0]), ValueOf(in[1]), ValueOf(in[2]), ValueOf(in[3]), out);
}

// True when no character of `groups` groups is above 255, so the tables can be indexed
// directly. Reads the characters of a group as one 64-bit word: the high byte of every 16-bit
// lane is under the mask in either byte order.
inline bool AllBelow256(const OLECHAR* in, uint32_t groups) {
  static_assert(sizeof(OLECHAR) * kGroupChars == sizeof(uint64_t), "a group is 64 bits");
  uint64_t high0 = 0;
  uint64_t high1 = 0;
  uint32_t g = 0;
  for (; g + 2 <= groups; g += 2) {
    uint64_t w0, w1;
    std::memcpy(&w0, in + g * kGroupChars, sizeof(w0));
    std::memcpy(&w1, in + (g + 1) * kGroupChars, sizeof(w1));
    high0 |= w0;
    high1 |= w1;
  }
  if (g < groups) {
    uint64_t w;
    std::memcpy(&w, in + g * kGroupChars, sizeof(w));
    high0 |= w;
  }
  return ((high0 | high1) & 0xFF00FF00FF00FF00u) == 0;
}

inline uint32_t GroupBitsBelow256(const OLECHAR* in) {
  return kShifted.place[0][static_cast<uint16_t>(in[0])] |
         kShifted.place[1][static_cast<uint16_t>(in[1])] |
         kShifted.place[2][static_cast<uint16_t>(in[2])] |
         kShifted.place[3][static_cast<uint16_t>(in[3])];
}

// Decodes `groups` groups of four characters; returns the bytes written to out, at most three a
// group, and writes nothing beyond 3 * groups bytes.
inline uint32_t DecodeGroupsPortable(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  uint8_t* o = out;
  uint32_t g = 0;
  if (AllBelow256(in, groups)) {
    // Groups before the last one store four bytes at once: the next group overwrites the
    // fourth.
    for (; g + 1 < groups; ++g, in += kGroupChars) {
      uint32_t bits = GroupBitsBelow256(in);
      if ((bits & kNotAlphabet) == 0) {
        StoreBigEndian24Plus1(o, bits);
        o += kGroupBytes;
      } else {
        o += DecodeSlowGroup(in, o);
      }
    }
  }
  for (; g < groups; ++g, in += kGroupChars) {
    uint32_t bits = GroupBits(in);
    if ((bits & kNotAlphabet) == 0) {
      o[0] = static_cast<uint8_t>(bits >> 16);
      o[1] = static_cast<uint8_t>(bits >> 8);
      o[2] = static_cast<uint8_t>(bits);
      o += kGroupBytes;
    } else {
      o += DecodeSlowGroup(in, o);
    }
  }
  return static_cast<uint32_t>(o - out);
}

}  // namespace qv::wire
