#include "hosts/core/content_codec.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "hosts/core/host_text.h"
#include "platform/com/content_hash.h"
#include "platform/com/large_blocks.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_groups.h"
#include "userservices/qvcfilesvcs/textbuffers/base64_vector.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"

namespace qv::sample {
namespace {

using textbuffers_detail::EncodeTail;
using textbuffers_detail::kGroupBytes;
using textbuffers_detail::kGroupChars;

// Groups the codec takes per call: 32 KiB of text, small enough to check again while it is in
// the cache.
constexpr size_t kBlockGroups = 4096;

using textbuffers_detail::DecodeGroups;
using textbuffers_detail::EncodeGroups;

// Makes *bytes (empty) `size` bytes long. A whole file's worth is put on large pages where the
// system offers them before it is first written: its fresh-page faults, one per 4 KiB, were a
// fifth of the time an add of a large file took.
void SizeForContents(std::vector<uint8_t>* bytes, size_t size) {
  if (size >= plat::kLargeBlockBytes) {
    bytes->reserve(size);
    // One byte makes data() the block's start; the rest is untouched until advised.
    bytes->resize(1);
    plat::AdviseLargeBlock(bytes->data(), bytes->capacity());
  }
  bytes->resize(size);
}

bool Cleared(std::vector<uint8_t>* bytes) {
  bytes->clear();
  return false;
}

// The 6-bit value of an alphabet character; -1 for every other character, "=" included.
int Base64Value(OLECHAR c) {
  if (c >= OLESTR('A') && c <= OLESTR('Z')) return c - OLESTR('A');
  if (c >= OLESTR('a') && c <= OLESTR('z')) return c - OLESTR('a') + 26;
  if (c >= OLESTR('0') && c <= OLESTR('9')) return c - OLESTR('0') + 52;
  if (c == OLESTR('+')) return 62;
  if (c == OLESTR('/')) return 63;
  return -1;
}

uint32_t ReadLe16(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }
uint32_t ReadLe32(const uint8_t* p) { return ReadLe16(p) | (ReadLe16(p + 2) << 16); }

// Subtraction modulo 65536 with end-around borrow.
uint32_t SubtractWithBorrow(uint32_t partial, uint32_t value) {
  const uint32_t borrow = partial < value ? 1 : 0;
  return (partial - value - borrow) & 0xFFFF;
}

uint32_t Fold(uint64_t wide) {
  while ((wide >> 16) != 0) wide = (wide & 0xFFFF) + (wide >> 16);
  return static_cast<uint32_t>(wide);
}

// The 16-bit words summed with end-around carry. The sum is taken as a ones' complement sum: two
// words at a time into a wide accumulator, folded at the end, which gives the same value as
// folding after every word (the representative stays nonzero once any word was).
uint32_t SumWords(const uint8_t* data, size_t size) {
  uint64_t wide = 0;
  size_t i = 0;
  // Rounds of 1 GiB keep the accumulator from overflowing.
  constexpr size_t kRoundBytes = size_t{1} << 30;
  while (size - i >= 4) {
    const size_t end = i + std::min<size_t>((size - i) & ~size_t{3}, kRoundBytes);
    uint64_t round = 0;
    for (; i < end; i += 4) round += ReadLe32(data + i);
    wide += (round & 0xFFFFFFFF) + (round >> 32);
  }
  if (size - i >= 2) {
    wide += ReadLe16(data + i);
    i += 2;
  }
  if (i < size) wide += data[i];
  return Fold(wide);
}

}  // namespace

void AppendBase64(const uint8_t* data, size_t size, HostText* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(Base64Chars(size)));
  EncodeBase64(data, size, out->data() + start);
}

void EncodeBase64(const uint8_t* data, size_t size, OLECHAR* pch) {  // Blocks bounded so the codec's 32-bit counts hold them.
  while (size >= kGroupBytes) {
    const size_t groups = std::min<size_t>(size / kGroupBytes, kBlockGroups);
    EncodeGroups(data, static_cast<uint32_t>(groups),
                 static_cast<uint32_t>(std::min<size_t>(size, kBlockGroups * kGroupBytes + 32)),
                 pch);
    data += groups * kGroupBytes;
    size -= groups * kGroupBytes;
    pch += groups * kGroupChars;
  }
  if (size != 0) EncodeTail(data, static_cast<uint32_t>(size), pch);
}

void Base64Stream::Append(const uint8_t* data, size_t size) noexcept {
  if (carried_ != 0) {
    while (carried_ < kGroupBytes && size != 0) {
      carry_[carried_++] = *data++;
      --size;
    }
    if (carried_ < kGroupBytes) return;
    EncodeBase64(carry_, kGroupBytes, pch_);
    pch_ += kGroupChars;
    carried_ = 0;
  }
  const size_t whole = size / kGroupBytes * kGroupBytes;
  EncodeBase64(data, whole, pch_);
  pch_ += whole / kGroupBytes * kGroupChars;
  for (size_t i = whole; i < size; ++i) carry_[carried_++] = data[i];
}

OLECHAR* Base64Stream::Finish() noexcept {
  if (carried_ != 0) {
    EncodeBase64(carry_, carried_, pch_);
    pch_ += kGroupChars;
    carried_ = 0;
  }
  return pch_;
}

bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (cch % 4 != 0) return false;
  if (cch == 0) return true;
  // Only the last group may hold the fill; it is read apart.
  const bool lastFilled = pch[cch - 1] == OLESTR('=');
  const size_t whole = cch / kGroupChars - (lastFilled ? 1 : 0);
  SizeForContents(bytes, whole * kGroupBytes + (lastFilled ? kGroupBytes : 0));
  // The codec is lenient; a text is strict exactly when every group decodes to three bytes and
  // the bytes encode back to the same characters, since the encoder writes only the alphabet.
  OLECHAR again[kBlockGroups * kGroupChars];
  for (size_t g = 0; g < whole;) {
    const auto groups = static_cast<uint32_t>(std::min<size_t>(whole - g, kBlockGroups));
    const OLECHAR* in = pch + g * kGroupChars;
    uint8_t* out = bytes->data() + g * kGroupBytes;
    if (DecodeGroups(in, groups, out) != groups * kGroupBytes) return Cleared(bytes);
    EncodeGroups(out, groups, groups * kGroupBytes, again);
    if (std::memcmp(again, in, sizeof(OLECHAR) * groups * kGroupChars) != 0) {
      return Cleared(bytes);
    }
    g += groups;
  }
  if (!lastFilled) return true;
  const OLECHAR* last = pch + cch - kGroupChars;
  const size_t fill = last[2] == OLESTR('=') ? 2 : 1;
  int v[4] = {0, 0, 0, 0};
  for (size_t k = 0; k < 4 - fill; ++k) {
    v[k] = Base64Value(last[k]);
    if (v[k] < 0) return Cleared(bytes);
  }
  const uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
  // Bits that the fill leaves over must be zero, or two texts would give the same bytes.
  if ((fill == 1 && (group & 0xFF) != 0) || (fill == 2 && (group & 0xFFFF) != 0)) {
    return Cleared(bytes);
  }
  uint8_t* out = bytes->data() + whole * kGroupBytes;
  out[0] = static_cast<uint8_t>(group >> 16);
  out[1] = static_cast<uint8_t>(group >> 8);
  bytes->resize(whole * kGroupBytes + 3 - fill);
  return true;
}

uint32_t ComputeContentChecksum(const uint8_t* data, size_t size) {
  ContentChecksum checksum;
  checksum.Update(data, size);
  return checksum.Value();
}

void ContentChecksum::Update(const uint8_t* data, size_t size) noexcept {
  if (size == 0) return;
  const uint64_t start = size_;
  Capture(data, size, start);
  size_ += size;
  // A piece that starts inside a word: its first byte is that word's high byte.
  if (hasOddByte_) {
    wide_ += oddByte_ | (static_cast<uint32_t>(data[0]) << 8);
    hasOddByte_ = false;
    ++data;
    --size;
  }
  wide_ += SumWords(data, size & ~size_t{1});
  if ((size & 1) != 0) {
    hasOddByte_ = true;
    oddByte_ = data[size - 1];
  }
}

// Keeps the DOS header and, once it names one, the bytes of the image header that the checksum
// takes back out; they may arrive in any piece.
void ContentChecksum::Capture(const uint8_t* data, size_t size, uint64_t start) noexcept {
  if (start < kHeadBytes) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes - start));
    std::memcpy(head_ + start, data, n);
    if (start + size >= kHeadBytes && head_[0] == 'M' && head_[1] == 'Z') {
      probing_ = true;
      signature_ = ReadLe32(head_ + 60);
    }
  }
  if (!probing_) return;
  // Bytes before this piece lie in the head: only the piece that completes it reaches back.
  for (uint64_t at = signature_ + captured_; captured_ < kImageBytes && at < start + size; ++at) {
    image_[captured_++] = at >= start ? data[at - start] : head_[at];
  }
}

uint32_t ContentChecksum::Value() const noexcept {
  uint32_t partial = Fold(wide_ + (hasOddByte_ ? oddByte_ : 0));
  if (captured_ == kImageBytes) {
    constexpr size_t kMagicOffset = 24;
    constexpr size_t kChecksumOffset = 88;
    const uint32_t magic = ReadLe16(image_ + kMagicOffset);
    if (image_[0] == 'P' && image_[1] == 'E' && image_[2] == 0 && image_[3] == 0 &&
        (magic == 0x10B || magic == 0x20B)) {
      const uint32_t stored = ReadLe32(image_ + kChecksumOffset);
      partial = SubtractWithBorrow(partial, stored & 0xFFFF);
      partial = SubtractWithBorrow(partial, stored >> 16);
    }
  }
  return partial + static_cast<uint32_t>(size_);
}

void ContentSha256::Update(const uint8_t* data, size_t size) noexcept {
  if (!failed_ && !hash_.Update(data, size)) failed_ = true;
}

HostText ContentSha256::Final() {
  uint8_t digest[plat::kSha256Bytes];
  if (failed_ || !hash_.Final(digest)) {
    Refuse(E_FAIL, OLESTR("The SHA-256 of the contents cannot be computed: the platform's "
                          "cryptography failed."));
  }
  OLECHAR hex[plat::kSha256HexChars + 1];
  plat::FormatSha256Hex(digest, hex);
  return HostText(hex);
}

HostText ComputeContentSha256(const uint8_t* data, size_t size) {
  ContentSha256 hash;
  hash.Update(data, size);
  return hash.Final();
}

BackgroundSha256::BackgroundSha256(const uint8_t* data, size_t size) : data_(data), size_(size) {
  if (size < kHashApartBytes) return;
  try {
    thread_ = std::thread([this] { hash_.Update(data_, size_); });
  } catch (const std::system_error&) {
    // No thread: Result() hashes the bytes itself.
  }
}

BackgroundSha256::~BackgroundSha256() {
  if (thread_.joinable()) thread_.join();
}

HostText BackgroundSha256::Result() {
  if (thread_.joinable()) {
    thread_.join();
  } else {
    hash_.Update(data_, size_);
  }
  return hash_.Final();
}

// Copies waiting to be hashed, in the order they came, and the buffers free for the next ones.
struct PipelinedSha256::Queue {
  static constexpr size_t kBufferBytes = size_t{1} << 20;
  static constexpr int kBuffers = 4;

  struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Buffer*> queued;  // oldest first
  std::vector<Buffer*> free;
  bool ending = false;
  Buffer buffers[kBuffers];
};

PipelinedSha256::PipelinedSha256(uint64_t expectedBytes) {
  if (expectedBytes < kHashApartBytes) return;
  try {
    auto queue = std::make_unique<Queue>();
    for (Queue::Buffer& buffer : queue->buffers) {
      buffer.bytes.reset(new uint8_t[Queue::kBufferBytes]);
      queue->free.push_back(&buffer);
    }
    queue->queued.reserve(Queue::kBuffers);
    queue_ = std::move(queue);
    thread_ = std::thread([this] { Work(); });
  } catch (const std::exception&) {
    // No memory or no thread: pieces are hashed as they come.
    queue_.reset();
  }
}

PipelinedSha256::~PipelinedSha256() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->ending = true;
  }
  queue_->changed.notify_all();
  thread_.join();
}

void PipelinedSha256::Work() noexcept {
  Queue& queue = *queue_;
  std::unique_lock<std::mutex> lock(queue.mutex);
  for (;;) {
    queue.changed.wait(lock, [&] { return queue.ending || !queue.queued.empty(); });
    if (queue.queued.empty()) return;  // ending, and every copy hashed
    Queue::Buffer* buffer = queue.queued.front();
    lock.unlock();
    hash_.Update(buffer->bytes.get(), buffer->size);
    lock.lock();
    queue.queued.erase(queue.queued.begin());
    queue.free.push_back(buffer);
    queue.changed.notify_all();
  }
}

void PipelinedSha256::Update(const uint8_t* data, size_t size) noexcept {
  if (!thread_.joinable()) {
    hash_.Update(data, size);
    return;
  }
  Queue& queue = *queue_;
  while (size != 0) {
    const size_t slice = std::min(size, Queue::kBufferBytes);
    Queue::Buffer* buffer;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&] { return !queue.free.empty(); });
      buffer = queue.free.back();
      queue.free.pop_back();
    }
    std::memcpy(buffer->bytes.get(), data, slice);
    buffer->size = slice;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.queued.push_back(buffer);
    }
    queue.changed.notify_all();
    data += slice;
    size -= slice;
  }
}

HostText PipelinedSha256::Final() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(queue_->mutex);
      queue_->ending = true;
    }
    queue_->changed.notify_all();
    thread_.join();
  }
  return hash_.Final();
}

void IntactContents::Require(const HostText& consequence) {
  const HostText actual = actualSha256_.Final();
  const uint32_t checksum = actualChecksum_.Value();
  const bool sized = actualChecksum_.Size() == size_;
  if (sized && (sha256_.empty() || actual == sha256_) && checksum == checksum_) return;
  HostText description =
      HostText(OLESTR("The stored contents of ")) + label_ +
      OLESTR(" are damaged: their SHA-256 is ") + actual + OLESTR(" and their checksum ") +
      SignedDecimal(static_cast<int32_t>(checksum)) + OLESTR(", but ") +
      (sha256_.empty() ? HostText(OLESTR("no hash")) : sha256_) + OLESTR(" and ") +
      SignedDecimal(static_cast<int32_t>(checksum_)) +
      OLESTR(" were recorded when they were stored.");
  if (!sized) {
    description += HostText(OLESTR(" They hold ")) + UnsignedDecimal(actualChecksum_.Size()) +
                   OLESTR(" bytes, but ") + UnsignedDecimal(size_) + OLESTR(" were recorded.");
  }
  if (!consequence.empty()) description += OLESTR(" ") + consequence;
  Refuse(E_FAIL, description + OLESTR(" Restore the workspace database from a backup."));
}

}  // namespace qv::sample
