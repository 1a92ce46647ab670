#include "wire/checksum.h"

#include <cstring>

namespace qv::wire {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the checksum loads little-endian words as they lie in memory");

uint64_t Load64(const uint8_t* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint32_t Load32(const uint8_t* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

uint16_t Load16(const uint8_t* p) noexcept {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Copies the part of the bytes [offset, offset + count) that falls into the window
// [start, start + size) into window; *seen counts the window's bytes captured so far.
void Capture(const uint8_t* bytes, size_t count, uint64_t offset, uint64_t start,
             uint8_t* window, uint32_t size, uint32_t* seen) noexcept {
  const uint64_t from = offset > start ? offset : start;
  const uint64_t pieceEnd = offset + count;
  const uint64_t windowEnd = start + size;
  const uint64_t to = pieceEnd < windowEnd ? pieceEnd : windowEnd;
  if (from >= to) return;
  std::memcpy(window + (from - start), bytes + (from - offset), static_cast<size_t>(to - from));
  *seen += static_cast<uint32_t>(to - from);
}

// partial - value on 16 bits with end-around borrow: a borrow takes one more away.
uint32_t SubtractWithBorrow(uint32_t partial, uint32_t value) noexcept {
  const uint32_t borrow = partial < value ? 1 : 0;
  return (partial - value - borrow) & 0xFFFF;
}

}  // namespace

void ImageHeaderProbe::See(const uint8_t* bytes, size_t count, uint64_t offset) noexcept {
  Capture(bytes, count, offset, 0, dos_, kDosBytes, &dosSeen_);
  if (!ntKnown_ && dosSeen_ == kDosBytes) {
    ntOffset_ = Load32(dos_ + kNtOffsetField);
    ntKnown_ = true;
    // A window that starts among the first bytes takes those before this piece from where they
    // were kept.
    Capture(dos_, static_cast<size_t>(offset), 0, ntOffset_, nt_, kNtBytes, &ntSeen_);
  }
  if (ntKnown_) Capture(bytes, count, offset, ntOffset_, nt_, kNtBytes, &ntSeen_);
}

bool ImageHeaderProbe::FindStoredChecksum(uint64_t length, uint32_t* stored) const noexcept {
  if (dosSeen_ != kDosBytes || dos_[0] != 'M' || dos_[1] != 'Z') return false;
  if (ntOffset_ + kNtBytes > length || ntSeen_ != kNtBytes) return false;
  if (std::memcmp(nt_, "PE\0\0", 4) != 0) return false;
  const uint16_t magic = Load16(nt_ + kMagicField);
  if (magic != 0x10B && magic != 0x20B) return false;
  *stored = Load32(nt_ + kCheckSumField);
  return true;
}

// The exact sum N of the 64-bit words is kept as sum plus carries times 2^64. Since 2^16, and so
// 2^32, 2^48 and 2^64, leave the remainder 1 when divided by 65535, N has the same remainder
// modulo 65535 as the sum of the 16-bit words, as long as every 64-bit word starts at an even
// offset, and it is 0 exactly when every byte is 0. A short last word is padded with zero bytes,
// which adds nothing.
void FileChecksum::AddEvenAligned(const uint8_t* bytes, size_t count) noexcept {
  auto add = [this](int lane, uint64_t word) {
    sum_[lane] += word;
    carries_[lane] += sum_[lane] < word ? 1 : 0;
  };
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    add(0, Load64(bytes + i));
    add(1, Load64(bytes + i + 8));
    add(2, Load64(bytes + i + 16));
    add(3, Load64(bytes + i + 24));
  }
  for (; i + 8 <= count; i += 8) add(0, Load64(bytes + i));
  if (i < count) {
    uint8_t last[8] = {};
    std::memcpy(last, bytes + i, count - i);
    add(0, Load64(last));
  }
}

void FileChecksum::Update(const uint8_t* data, size_t size) noexcept {
  if (size == 0) return;
  probe_.See(data, size, size_);
  const bool startsInsideAWord = (size_ & 1) != 0;
  size_ += size;
  // The piece's first byte is the high byte of the word the previous piece began.
  if (startsInsideAWord) {
    splitHighs_ += uint64_t{data[0]} << 8;
    ++data;
    --size;
  }
  AddEvenAligned(data, size);
}

uint32_t FileChecksum::Value() const noexcept {
  // Folding after every word gives 0 for an all-zero file and otherwise the one value in
  // 1..65535 with the sum's remainder modulo 65535.
  uint64_t remainder = splitHighs_ % 65535;
  bool allZero = splitHighs_ == 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    remainder += sum_[lane] % 65535 + carries_[lane] % 65535;
    allZero = allZero && sum_[lane] == 0 && carries_[lane] == 0;
  }
  uint32_t partial = 0;
  if (!allZero) {
    remainder %= 65535;
    partial = remainder == 0 ? 65535 : static_cast<uint32_t>(remainder);
  }
  uint32_t stored = 0;
  if (probe_.FindStoredChecksum(size_, &stored)) {
    partial = SubtractWithBorrow(partial, stored & 0xFFFF);
    partial = SubtractWithBorrow(partial, stored >> 16);
  }
  return partial + static_cast<uint32_t>(size_);
}

uint32_t ComputeChecksum(const uint8_t* data, size_t size) noexcept {
  FileChecksum checksum;
  checksum.Update(data, size);
  return checksum.Value();
}

}  // namespace qv::wire
