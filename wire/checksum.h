// The file checksum that every party computes and the workspace compares, as the platform's
// image-help library (MapFileAndCheckSumW) defines it for a file of L bytes:
//   1. the ones'-complement sum of the bytes as 16-bit little-endian words (an odd last byte is
//      a word with high byte 0), folded to 16 bits;
//   2. for a program image in the Portable Executable layout ("MZ"; at the 32-bit offset stored
//      at byte 60, inside the file, "PE\0\0"; 24 bytes after it the optional-header magic 0x10B
//      or 0x20B), the image's stored CheckSum (88 bytes after "PE\0\0") is taken out again: its
//      low 16 bits and then its high 16 bits are subtracted with end-around borrow;
//   3. plus L, modulo 2^32.
// A file that begins like an image but whose headers do not fit this layout is summed as plain
// bytes. Files of any length work, beyond 4 GiB included. An empty file gives 0; the component
// refuses to checksum one (an empty file has no checksum), the hosts store none.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::wire {

// Watches the bytes of a file go by for the headers of a program image: the first 64 bytes,
// and the 92 bytes from the offset stored at byte 60 (the signature up to the end of the
// CheckSum field), wherever the pieces cut them.
class ImageHeaderProbe {
 public:
  // A piece of the file at the given offset; pieces arrive in order, without gaps.
  void See(const uint8_t* bytes, size_t count, uint64_t offset) noexcept;

  // The CheckSum stored in the image's header, when the file of `length` bytes is a program
  // image whose headers lie inside it.
  bool FindStoredChecksum(uint64_t length, uint32_t* stored) const noexcept;

 private:
  static constexpr uint32_t kDosBytes = 64;
  static constexpr uint32_t kNtOffsetField = 60;
  static constexpr uint32_t kMagicField = 24;
  static constexpr uint32_t kCheckSumField = 88;
  static constexpr uint32_t kNtBytes = kCheckSumField + 4;

  uint8_t dos_[kDosBytes] = {};
  uint32_t dosSeen_ = 0;
  uint8_t nt_[kNtBytes] = {};
  uint32_t ntSeen_ = 0;
  uint64_t ntOffset_ = 0;
  bool ntKnown_ = false;
};

// The checksum of bytes handed over in pieces of any size, as if they were joined. Sums 64 bits
// at a time, so a file costs about what reading it from the page cache does.
class FileChecksum {
 public:
  void Update(const uint8_t* data, size_t size) noexcept;
  // The checksum of every byte handed over so far.
  uint32_t Value() const noexcept;
  uint64_t Size() const noexcept { return size_; }

 private:
  static constexpr int kLanes = 4;
  void AddEvenAligned(const uint8_t* bytes, size_t count) noexcept;

  // The bytes summed as little-endian 64-bit words from even offsets, each carry out of 64 bits
  // counted apart, in four lanes that keep the additions from waiting on each other.
  uint64_t sum_[kLanes] = {};
  uint64_t carries_[kLanes] = {};
  // High bytes of words that a piece boundary split, each already shifted into place.
  uint64_t splitHighs_ = 0;
  uint64_t size_ = 0;
  ImageHeaderProbe probe_;
};

// The checksum of the bytes at once.
uint32_t ComputeChecksum(const uint8_t* data, size_t size) noexcept;

}  // namespace qv::wire
