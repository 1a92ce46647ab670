// The base64 codec of MessageBuffer: stream bytes to text, and text to stream bytes.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_groups.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

using textbuffers_detail::AllocateBlock;
using textbuffers_detail::EncodeTail;
using textbuffers_detail::kGroupBytes;
using textbuffers_detail::kGroupChars;

namespace {

void EncodeGroups(const uint8_t* in, uint32_t groups, uint32_t available, OLECHAR* out) {
  if (textbuffers_detail::UsingVectorCodec()) {
    textbuffers_detail::EncodeGroupsVector(in, groups, available, out);
  } else {
    textbuffers_detail::EncodeGroupsPortable(in, groups, available, out);
  }
}

uint32_t DecodeGroups(const OLECHAR* in, uint32_t groups, uint8_t* out) {
  return textbuffers_detail::UsingVectorCodec()
             ? textbuffers_detail::DecodeGroupsVector(in, groups, out)
             : textbuffers_detail::DecodeGroupsPortable(in, groups, out);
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
