// The base64 codec of MessageBuffer: stream bytes to text, and text to stream bytes.
#include <algorithm>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/com/owners.h"
#include "wire/base64_groups.h"
#include "wire/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

using textbuffers_detail::AllocateBlock;
using wire::EncodeTail;
using wire::kGroupBytes;
using wire::kGroupChars;

namespace {

using wire::DecodeGroups;
using wire::EncodeGroups;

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
      EncodeGroups(bytes, 1, kGroupBytes, group);
      WriteAt(pos, group, kGroupChars);
      room = 1;
    } else {
      room = std::min(room, groups);
      EncodeGroups(bytes, room, groups * kGroupBytes + tail, chunks_[pos / kChunkChars] + offset);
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

namespace {

// Writes cb bytes; a short write without an error is how a full disk shows itself.
HRESULT WriteBlock(ISequentialStream* pStream, const uint8_t* block, uint32_t cb) {
  if (cb == 0) return S_OK;
  ULONG cbWritten = 0;
  HRESULT hr = pStream->Write(block, cb, &cbWritten);
  if (FAILED(hr)) return hr;
  return cbWritten == cb ? S_OK : HRESULT_FROM_WIN32(ERROR_DISK_FULL);
}

}  // namespace

HRESULT MessageBuffer::DecodeToStream(ISequentialStream* pStream) const {
  if (pStream == nullptr) return E_INVALIDARG;
  // Each chunk decodes into its own kDecodeBlockBytes of the block, as it would alone; the
  // decoded bytes of consecutive chunks follow one another, so one write carries many chunks.
  constexpr uint32_t kBlockBytes = kDecodeWriteBytes;
  HeapArray<uint8_t> block(AllocateBlock<uint8_t>(kBlockBytes));
  uint32_t filled = 0;
  for (uint32_t start = 0, i = 0; start < length_; start += kChunkChars, ++i) {
    if (filled + kDecodeBlockBytes > kBlockBytes) {
      HRESULT hr = WriteBlock(pStream, block.Get(), filled);
      if (FAILED(hr)) return hr;
      filled = 0;
    }
    uint32_t cch = std::min(kChunkChars, length_ - start);
    filled += DecodeGroups(chunks_[i], cch / kGroupChars, block.Get() + filled);
  }
  return WriteBlock(pStream, block.Get(), filled);
}

HRESULT EncodeStreamBase64(ISequentialStream* pStream, uint64_t cbContents, OLECHAR* pchDest,
                           ContentsObserver* observer) {
  if (pStream == nullptr || pchDest == nullptr) return E_INVALIDARG;
  HeapArray<uint8_t> block(AllocateBlock<uint8_t>(kContentsBlockBytes));
  for (uint64_t left = cbContents; left != 0;) {
    const auto want = static_cast<ULONG>(std::min<uint64_t>(kContentsBlockBytes, left));
    ULONG got = 0;
    HRESULT hr = pStream->Read(block.Get(), want, &got);
    if (FAILED(hr)) return hr;
    if (got > want) return E_UNEXPECTED;
    if (got < want) return kChangedWhileRead;
    if (observer != nullptr) observer->See(block.Get(), got);
    // Every block but the last is a whole number of groups.
    const uint32_t groups = got / kGroupBytes;
    const uint32_t tail = got % kGroupBytes;
    EncodeGroups(block.Get(), groups, got, pchDest);
    pchDest += static_cast<size_t>(groups) * kGroupChars;
    if (tail != 0) {
      EncodeTail(block.Get() + static_cast<size_t>(groups) * kGroupBytes, tail, pchDest);
      pchDest += kGroupChars;
    }
    left -= got;
  }
  // A file that grew since it was measured.
  uint8_t beyond = 0;
  ULONG got = 0;
  HRESULT hr = pStream->Read(&beyond, 1, &got);
  if (FAILED(hr)) return hr;
  return got == 0 ? S_OK : kChangedWhileRead;
}

uint32_t CharsBeforeNul(const OLECHAR* pch, uint32_t cchMax) noexcept {
  if (pch == nullptr) return 0;
  uint32_t i = 0;
#if defined(__SSE2__)
  // Eight characters a step, each load within the cchMax characters.
  const __m128i zero = _mm_setzero_si128();
  for (; cchMax - i >= 8; i += 8) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pch + i));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chars, zero));
    if (mask != 0) return i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask))) / 2;
  }
#endif
  while (i < cchMax && pch[i] != 0) ++i;
  return i;
}

void FormatUnsignedDecimal64(uint64_t value, OLECHAR (&strDecimal)[21]) noexcept {
  OLECHAR digits[20];
  uint32_t n = 0;
  do {
    digits[n++] = static_cast<OLECHAR>(OLESTR('0') + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) strDecimal[i] = digits[n - 1 - i];
  strDecimal[n] = 0;
}

}  // namespace qv
