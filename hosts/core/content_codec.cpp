#include "hosts/core/content_codec.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "hosts/core/host_text.h"
#include "platform/com/content_hash.h"
#include "platform/com/large_blocks.h"
#include "wire/base64.h"
#include "wire/base64_groups.h"
#include "wire/base64_vector.h"

namespace qv::hostcore {
namespace {

using wire::kGroupBytes;
using wire::kGroupChars;

// Groups the codec takes per call: 32 KiB of text, small enough to check again while it is in
// the cache.
constexpr size_t kBlockGroups = 4096;

using wire::DecodeGroups;
using wire::EncodeGroups;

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

}  // namespace

void AppendBase64(const uint8_t* data, size_t size, HostText* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(wire::Base64Chars(size)));
  wire::EncodeBase64(data, size, out->data() + start);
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

}  // namespace qv::hostcore
