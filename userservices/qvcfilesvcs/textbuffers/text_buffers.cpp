// TextBuilder, and the chunk storage of MessageBuffer. The base64 codec is in base64.cpp, the
// formatter and TextBuilder::Format in format.cpp.
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

#include <cstring>
#include <functional>
#include <new>

#include "userservices/qvcfilesvcs/textbuffers/buffer_allocation.h"

namespace qv {

using textbuffers_detail::AllocateBlock;

namespace {

// A text length computed in 64 bits, as a builder length; beyond the builder's limit it cannot
// be allocated.
uint32_t CheckedNeed(uint64_t need) {
  if (need >= TextBuilder::kMaxCapacity) throw std::bad_alloc();
  return static_cast<uint32_t>(need);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TextBuilder

TextBuilder::TextBuilder(OLECHAR* storage, uint32_t capacity, bool ownsStorage) noexcept
    : begin_(storage), end_(storage), capacity_(storage != nullptr ? capacity : 0),
      ownsStorage_(ownsStorage) {
  if (capacity_ != 0) *begin_ = 0;
}

TextBuilder::~TextBuilder() {
  if (ownsStorage_) delete[] begin_;
}

uint32_t TextBuilder::GrownCapacity(uint64_t need) {
  if (need >= kMaxCapacity) throw std::bad_alloc();
  return static_cast<uint32_t>(((need + 1) / 512 + 1) * 512);
}

void TextBuilder::Grow(uint32_t need) {
  if (capacity_ > static_cast<uint64_t>(need) + 1) return;
  uint32_t capacity = GrownCapacity(need);
  OLECHAR* storage = AllocateBlock<OLECHAR>(capacity);
  uint32_t length = Length();
  if (length != 0) std::memcpy(storage, begin_, length * sizeof(OLECHAR));
  storage[length] = 0;
  Adopt(storage, capacity, length);
}

void TextBuilder::Adopt(OLECHAR* storage, uint32_t capacity, uint32_t length) noexcept {
  if (ownsStorage_) delete[] begin_;
  begin_ = storage;
  end_ = storage + length;
  capacity_ = capacity;
  ownsStorage_ = true;
}

bool TextBuilder::PointsIntoText(const OLECHAR* p) const noexcept {
  if (begin_ == nullptr) return false;
  std::less<const OLECHAR*> before;
  return !before(p, begin_) && !before(end_, p);
}

void TextBuilder::Append(const OLECHAR* psz) {
  Append(psz, static_cast<uint32_t>(OleStrLen(psz)));
}

void TextBuilder::Append(const OLECHAR* pch, uint32_t cch) {
  if (pch == nullptr || cch == 0) return;
  uint64_t need = static_cast<uint64_t>(Length()) + cch;
  if (need >= capacity_) {
    // Growing copies the text, so a source inside it is found again at the same offset.
    bool inText = PointsIntoText(pch);
    size_t offset = inText ? static_cast<size_t>(pch - begin_) : 0;
    Grow(CheckedNeed(need));
    if (inText) pch = begin_ + offset;
  }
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
  if (need >= capacity_) {
    bool inText = pch != nullptr && PointsIntoText(pch);
    size_t offset = inText ? static_cast<size_t>(pch - begin_) : 0;
    Grow(CheckedNeed(need));
    if (inText) pch = begin_ + offset;
  }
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

}  // namespace qv
