// TextBuilder, and the chunk storage of MessageBuffer. The base64 codec is in base64.cpp, the
// formatter and TextBuilder::Format in format.cpp.
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "platform/com/owners.h"

#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"

namespace qv {

using textbuffers_detail::AllocateBlock;

namespace {

// A text length computed in 64 bits, as a builder length; beyond the builder's limit it cannot
// be allocated.
uint32_t CheckedNeed(uint64_t need) {
  // Checked before the cast, so narrowing to 32 bits never drops high bits of the sum.
  if (need >= TextBuilder::kMaxCapacity) throw std::bad_alloc();
  return static_cast<uint32_t>(need);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TextBuilder

TextBuilder::TextBuilder(OLECHAR* storage, uint32_t capacity, bool ownsStorage) noexcept
    : begin_(storage), end_(storage), capacity_(storage != nullptr ? capacity : 0),
      ownsStorage_(ownsStorage) {
  // Null storage was given capacity 0 above, so it is not written to and the first append goes to
  // the heap.
  if (capacity_ != 0) *begin_ = 0;
}

TextBuilder::~TextBuilder() {
  if (ownsStorage_) delete[] begin_;
}

uint32_t TextBuilder::GrownCapacity(uint64_t need) {
  if (need >= kMaxCapacity) throw std::bad_alloc();
  // The division rounds down and one block is added, so the result always exceeds need + 1: a need
  // of 510 gives 512, a need of 511 gives 1024.
  return static_cast<uint32_t>(((need + 1) / 512 + 1) * 512);
}

void TextBuilder::Grow(uint32_t need) {
  // Widened to 64 bits because need + 1 could wrap to 0 in 32 and make any capacity look
  // sufficient.
  if (capacity_ > static_cast<uint64_t>(need) + 1) return;
  uint32_t capacity = GrownCapacity(need);
  OLECHAR* storage = AllocateBlock<OLECHAR>(capacity);
  uint32_t length = Length();
  if (length != 0) std::memcpy(storage, begin_, length * sizeof(OLECHAR));
  storage[length] = 0;
  // Comes last because it may free the block just copied from; a throw before this point leaves
  // the old text in place.
  Adopt(storage, capacity, length);
}

// Storage supplied by the caller is left alone here, but the new block is always owned, so it must
// come from new OLECHAR[] and differ from the current one.
void TextBuilder::Adopt(OLECHAR* storage, uint32_t capacity, uint32_t length) noexcept {
  if (ownsStorage_) delete[] begin_;
  begin_ = storage;
  end_ = storage + length;
  capacity_ = capacity;
  ownsStorage_ = true;
}

bool TextBuilder::PointsIntoText(const OLECHAR* p) const noexcept {
  if (begin_ == nullptr) return false;
  // std::less gives a total order even for pointers into unrelated arrays, where the built-in <
  // promises no meaningful result.
  std::less<const OLECHAR*> before;
  return !before(p, begin_) && !before(end_, p);
}

void TextBuilder::Append(const OLECHAR* psz) {
  Append(psz, static_cast<uint32_t>(OleStrLen(psz)));
}

void TextBuilder::Append(const OLECHAR* pch, uint32_t cch) {
  if (pch == nullptr || cch == 0) return;
  uint64_t need = static_cast<uint64_t>(Length()) + cch;
  // Equality also grows, because the terminator needs a place: a capacity of 8 holds 7 characters.
  if (need >= capacity_) {
    // Growing copies the text, so a source inside it is found again at the same offset.
    bool inText = PointsIntoText(pch);
    size_t offset = inText ? static_cast<size_t>(pch - begin_) : 0;
    Grow(CheckedNeed(need));
    if (inText) pch = begin_ + offset;
  }
  // A source that includes the builder's own terminator overlaps the destination by one character,
  // hence memmove.
  std::memmove(end_, pch, cch * sizeof(OLECHAR));
  end_ += cch;
  *end_ = 0;
}

void TextBuilder::AppendChar(OLECHAR c) {
  uint64_t need = static_cast<uint64_t>(Length()) + 1;
  if (need >= capacity_) Grow(CheckedNeed(need));
  *end_++ = c;
  *end_ = 0;
}

void TextBuilder::Assign(const OLECHAR* psz) {
  Assign(psz, static_cast<uint32_t>(OleStrLen(psz)));
}

void TextBuilder::Assign(const OLECHAR* pch, uint32_t cch) {
  if (pch == nullptr) cch = 0;
  // Room is made for the old and the new text together, so a source inside the old text
  // survives the growth.
  uint64_t need = static_cast<uint64_t>(Length()) + cch + 1;
  // With 300 characters held in a capacity of 512, assigning 250 needs 551 and grows to 1024,
  // though the new text alone would fit.
  if (need >= capacity_) {
    bool inText = pch != nullptr && PointsIntoText(pch);
    size_t offset = inText ? static_cast<size_t>(pch - begin_) : 0;
    Grow(CheckedNeed(need));
    if (inText) pch = begin_ + offset;
  }
  // The source may be a later part of the same text, so the ranges can overlap.
  if (cch != 0) std::memmove(begin_, pch, cch * sizeof(OLECHAR));
  end_ = begin_ + cch;
  *end_ = 0;
}

void TextBuilder::Clear() noexcept {
  end_ = begin_;
  if (begin_ != nullptr) *begin_ = 0;
}

const OLECHAR* TextBuilder::Text() const noexcept {
  static const OLECHAR kEmpty[1] = {0};
  return begin_ != nullptr ? begin_ : kEmpty;
}

// ---------------------------------------------------------------------------------------------
// MessageBuffer

namespace {

// Chunks a text of `length` characters is given.
uint64_t ChunksFor(uint64_t length) { return (length + 1) / MessageBuffer::kChunkChars + 1; }

// Chunks that hold characters of a text of `length` characters.
uint32_t ChunksWithText(uint32_t length) {
  // Rounds up, with no room for a terminator: a length of 2016 gives 1 here but 2 from ChunksFor,
  // and 0 gives 0. Loops that read the text use this count, so they stop before chunks without
  // text.
  return static_cast<uint32_t>((static_cast<uint64_t>(length) + MessageBuffer::kChunkChars - 1) /
                               MessageBuffer::kChunkChars);
}

}  // namespace

MessageBuffer::~MessageBuffer() { Clear(); }

// The ownership flag has to travel with the chunk pointers, or one buffer would delete text that
// belongs to a caller.
void MessageBuffer::Swap(MessageBuffer& other) noexcept {
  std::swap(chunks_, other.chunks_);
  std::swap(chunkCount_, other.chunkCount_);
  std::swap(length_, other.length_);
  std::swap(ownsChunks_, other.ownsChunks_);
  std::swap(arrayCapacity_, other.arrayCapacity_);
}

void MessageBuffer::Clear() noexcept {
  // The chunks of an attached buffer point into the caller's text; only the pointer array is the
  // buffer's own to free.
  if (ownsChunks_) {
    for (uint32_t i = 0; i < chunkCount_; ++i) delete[] chunks_[i];
  }
  delete[] chunks_;
  chunks_ = nullptr;
  chunkCount_ = 0;
  length_ = 0;
  ownsChunks_ = true;
  arrayCapacity_ = 0;
}

// Works in two steps: everything that can throw happens first, then the members change. Expects an
// owning buffer, which Append ensures by calling TakeOwnedCopy beforehand.
void MessageBuffer::Reserve(uint64_t newLength) {
  if (newLength > kMaxLength) throw std::bad_alloc();
  auto needed = static_cast<uint32_t>(ChunksFor(newLength));
  if (needed <= chunkCount_) return;

  // The array grows by half its size at least: growing it to the exact count on every append
  // would copy the pointers over and over, quadratic in the length of a large text.
  HeapArray<OLECHAR*> grown;
  uint32_t grownCapacity = arrayCapacity_;
  if (needed > arrayCapacity_) {
    // A full array of 100 entries that needs 101 grows to 150; small ones take the exact need, as
    // from 1 to 2.
    grownCapacity = std::max(needed, arrayCapacity_ + arrayCapacity_ / 2);
    grown.Reset(AllocateBlock<OLECHAR*>(grownCapacity));
    if (chunkCount_ != 0) std::memcpy(grown.Get(), chunks_, chunkCount_ * sizeof(OLECHAR*));
  }
  OLECHAR** array = grown ? grown.Get() : chunks_;
  uint32_t made = chunkCount_;
  try {
    // Without a larger array, new chunks go into spare entries of chunks_, which count for nothing
    // until chunkCount_ is raised at the end.
    for (; made < needed; ++made) array[made] = AllocateBlock<OLECHAR>(kChunkChars);
  } catch (...) {
    // Frees only the chunks made by this call; the entry whose allocation threw was never
    // assigned.
    for (uint32_t i = chunkCount_; i < made; ++i) delete[] array[i];
    throw;
  }
  if (grown) {
    delete[] chunks_;
    chunks_ = grown.Release();
    arrayCapacity_ = grownCapacity;
  }
  chunkCount_ = needed;
}

// Splits the text at chunk borders: 10 characters at position 2010 put 6 at the end of chunk 0 and
// 4 at the start of chunk 1.
void MessageBuffer::WriteAt(uint32_t pos, const OLECHAR* pch, uint32_t cch) noexcept {
  while (cch != 0) {
    uint32_t offset = pos % kChunkChars;
    uint32_t n = std::min(cch, kChunkChars - offset);
    std::memcpy(chunks_[pos / kChunkChars] + offset, pch, n * sizeof(OLECHAR));
    pos += n;
    pch += n;
    cch -= n;
  }
}

// The copy is built in a local buffer and swapped in when complete, so a throw leaves the
// attachment intact. The local then leaves with the old pointer array and frees that, not the
// caller's text.
void MessageBuffer::TakeOwnedCopy(uint32_t extra) {
  MessageBuffer owned;
  owned.Reserve(static_cast<uint64_t>(length_) + extra);
  for (uint32_t i = 0, n = ChunksWithText(length_); i < n; ++i) {
    // Full chunks except the last: a length of 5000 gives 2016, 2016 and 968.
    uint32_t cch = std::min(kChunkChars, length_ - i * kChunkChars);
    owned.WriteAt(i * kChunkChars, chunks_[i], cch);
  }
  owned.length_ = length_;
  Swap(owned);
}

void MessageBuffer::Append(const OLECHAR* psz) {
  uint64_t cch = OleStrLen(psz);
  if (cch > kMaxLength) throw std::bad_alloc();
  Append(psz, static_cast<uint32_t>(cch));
}

void MessageBuffer::Append(const OLECHAR* pch, uint32_t cch) {
  if (pch == nullptr || cch == 0) return;
  // Must precede Reserve and WriteAt, which would otherwise add chunks to, and write into, the
  // caller's text.
  if (!ownsChunks_) TakeOwnedCopy(cch);
  Reserve(static_cast<uint64_t>(length_) + cch);
  WriteAt(length_, pch, cch);
  // Raised only after the characters are in place; if Reserve throws, the length still describes
  // the old text.
  length_ += cch;
}

HRESULT MessageBuffer::Attach(const OLECHAR* pch, uint32_t cch) {
  if (pch == nullptr || cch == 0) return E_INVALIDARG;
  // A text of exactly 2016 characters gets two entries, the second null.
  auto entries = static_cast<uint32_t>(ChunksFor(cch));
  OLECHAR** array = AllocateBlock<OLECHAR*>(entries);
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t offset = static_cast<uint64_t>(i) * kChunkChars;
    // The pointers are never written through: an attached buffer copies before it appends.
    array[i] = offset < cch ? const_cast<OLECHAR*>(pch) + offset : nullptr;
  }
  // The old contents go only once the new array exists. Clear also resets ownsChunks_ to true, so
  // the flag has to be set after it.
  Clear();
  chunks_ = array;
  chunkCount_ = entries;
  arrayCapacity_ = entries;
  length_ = cch;
  ownsChunks_ = false;
  return S_OK;
}

void MessageBuffer::CopyTo(OLECHAR* pDest) const noexcept {
  if (pDest == nullptr) return;
  for (uint32_t i = 0, n = ChunksWithText(length_); i < n; ++i) {
    uint32_t cch = std::min(kChunkChars, length_ - i * kChunkChars);
    std::memcpy(pDest + static_cast<size_t>(i) * kChunkChars, chunks_[i], cch * sizeof(OLECHAR));
  }
  // An empty buffer skips the loop, never touching its null chunk array, and still gets its
  // terminator.
  pDest[length_] = 0;
}

HRESULT MessageBuffer::ToAutomationString(BSTR* pbstr) const {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = nullptr;
  // SysAllocStringLen adds room for a terminator beyond the length, which CopyTo fills. Length 0
  // yields an allocated empty string, not null.
  BSTR bstrText = SysAllocStringLen(nullptr, length_);
  if (bstrText == nullptr) return E_OUTOFMEMORY;
  CopyTo(bstrText);
  *pbstr = bstrText;
  return S_OK;
}

}  // namespace qv
