// The base64 codec of MessageBuffer: stream bytes to text, and text to stream bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_tables.h"
#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

using textbuffers_detail::AllocateBlock;
using textbuffers_detail::kBase64Alphabet;
using textbuffers_detail::kBase64DecodeTable;
using textbuffers_detail::kBase64Fill;
using textbuffers_detail::kDecodeFill;
using textbuffers_detail::kDecodeOther;

namespace {

constexpr uint32_t kGroupChars = 4;
constexpr uint32_t kGroupBytes = 3;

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
constexpr std::array<CharPair, 4096> kPairs = MakePairTable();

// Encodes `groups` whole groups of three bytes into 4 * groups characters at out.
void EncodeGroups(const uint8_t* in, uint32_t groups, OLECHAR* out) {
  for (uint32_t g = 0; g < groups; ++g, in += kGroupBytes, out += kGroupChars) {
    uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, &kPairs[v >> 12], sizeof(CharPair));
    std::memcpy(out + 2, &kPairs[v & 0xFFF], sizeof(CharPair));
  }
}

// Encodes the last one or two bytes of a stream, with the fill character in their place.
void EncodeTail(const uint8_t* in, uint32_t count, OLECHAR* out) {
  uint32_t b0 = in[0];
  uint32_t b1 = count == 2 ? in[1] : 0;
  out[0] = static_cast<OLECHAR>(kBase64Alphabet[b0 >> 2]);
  out[1] = static_cast<OLECHAR>(kBase64Alphabet[((b0 << 4) | (b1 >> 4)) & 63]);
  out[2] = count == 2 ? static_cast<OLECHAR>(kBase64Alphabet[(b1 << 2) & 63])
                      : static_cast<OLECHAR>(kBase64Fill);
  out[3] = static_cast<OLECHAR>(kBase64Fill);
}

uint32_t ValueOf(OLECHAR c) {
  auto code = static_cast<uint16_t>(c);
  return code < 256 ? kBase64DecodeTable[code] : kDecodeOther;
}

// Decodes one group whose values are not all in the alphabet; writes three bytes and returns how
// many of them count. A fill mark in the third or fourth place drops a byte and counts as 0;
// anywhere else it is used as it stands, like every other mark.
uint32_t DecodeMarkedGroup(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint8_t* out) {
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

// Decodes `groups` groups of four characters; returns the bytes written to out, at most three a
// group.
uint32_t DecodeGroups(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  uint8_t* o = out;
  for (uint32_t g = 0; g < groups; ++g, in += kGroupChars) {
    uint32_t a, b, c, d;
    if ((static_cast<uint16_t>(in[0] | in[1] | in[2] | in[3])) < 256) {
      a = kBase64DecodeTable[static_cast<uint16_t>(in[0])];
      b = kBase64DecodeTable[static_cast<uint16_t>(in[1])];
      c = kBase64DecodeTable[static_cast<uint16_t>(in[2])];
      d = kBase64DecodeTable[static_cast<uint16_t>(in[3])];
    } else {
      a = ValueOf(in[0]);
      b = ValueOf(in[1]);
      c = ValueOf(in[2]);
      d = ValueOf(in[3]);
    }
    if ((a | b | c | d) < 64) {
      uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
      o[0] = static_cast<uint8_t>(v >> 16);
      o[1] = static_cast<uint8_t>(v >> 8);
      o[2] = static_cast<uint8_t>(v);
      o += kGroupBytes;
    } else {
      o += DecodeMarkedGroup(a, b, c, d, o);
    }
  }
  return static_cast<uint32_t>(o - out);
}

}  // namespace

void MessageBuffer::AppendEncoded(const uint8_t* bytes, uint32_t n) {
  if (n == 0) return;
  uint32_t groups = n / kGroupBytes;
  uint32_t tail = n % kGroupBytes;
  uint64_t cch = (static_cast<uint64_t>(groups) + (tail != 0 ? 1 : 0)) * kGroupChars;
  Reserve(length_ + cch);

  uint32_t pos = length_;
  while (groups != 0) {
    uint32_t offset = pos % kChunkChars;
    uint32_t room = (kChunkChars - offset) / kGroupChars;
    if (room == 0) {
      // A text that does not start at a chunk's start can have a group across two chunks.
      OLECHAR group[kGroupChars];
      EncodeGroups(bytes, 1, group);
      WriteAt(pos, group, kGroupChars);
      room = 1;
    } else {
      room = std::min(room, groups);
      EncodeGroups(bytes, room, chunks_[pos / kChunkChars] + offset);
    }
    bytes += room * kGroupBytes;
    pos += room * kGroupChars;
    groups -= room;
  }
  if (tail != 0) {
    OLECHAR group[kGroupChars];
    EncodeTail(bytes, tail, group);
    WriteAt(pos, group, kGroupChars);
    pos += kGroupChars;
  }
  length_ = pos;
}

HRESULT MessageBuffer::AppendBase64(ISequentialStream* pStream) {
  if (pStream == nullptr) return S_OK;
  if (!ownsChunks_) TakeOwnedCopy(0);
  HeapArray<uint8_t> block(AllocateBlock<uint8_t>(kEncodeBlockBytes));
  // A failed allocation takes back what this call appended: the text is as it was before.
  uint32_t lengthBefore = length_;
  try {
    for (;;) {
      ULONG cbRead = 0;
      HRESULT hr = pStream->Read(block.Get(), kEncodeBlockBytes, &cbRead);
      if (FAILED(hr)) return hr;
      if (cbRead > kEncodeBlockBytes) return E_UNEXPECTED;
      AppendEncoded(block.Get(), cbRead);
      if (cbRead < kEncodeBlockBytes) return S_OK;
    }
  } catch (...) {
    length_ = lengthBefore;
    throw;
  }
}

HRESULT MessageBuffer::DecodeToStream(ISequentialStream* pStream) const {
  if (pStream == nullptr) return E_INVALIDARG;
  HeapArray<uint8_t> block(AllocateBlock<uint8_t>(kDecodeBlockBytes));
  for (uint32_t start = 0, i = 0; start < length_; start += kChunkChars, ++i) {
    uint32_t cch = std::min(kChunkChars, length_ - start);
    std::memset(block.Get(), 0, kDecodeBlockBytes);
    uint32_t cb = DecodeGroups(chunks_[i], cch / kGroupChars, block.Get());
    if (cb == 0) continue;
    ULONG cbWritten = 0;
    HRESULT hr = pStream->Write(block.Get(), cb, &cbWritten);
    if (FAILED(hr)) return hr;
    if (cbWritten != cb) return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  }
  return S_OK;
}

}  // namespace qv
