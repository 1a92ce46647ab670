/*
 * Computes SHA-256 digests as hexadecimal text, on the caller's thread or on one worker thread per
 * object. Both threaded classes feed a single ContentSha256, and whether thread_ is joinable tells
 * them which path was taken. The worker alone touches hash_ until it is joined; only then does the
 * caller finish the digest. In the pipelined class, buffers circulate between a free list and a
 * queue under one mutex, with one condition variable signalling both directions.
 */
#include "hosts/core/content_sha256.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

namespace qv::hostcore {

void ContentSha256::Update(const uint8_t* data, size_t size) noexcept {
  // A failure sticks: later pieces are skipped and Final raises, since this noexcept method
  // cannot.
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
  // Joinable means the constructor started the thread, so the bytes are already being hashed;
  // hashing them here too would count them twice.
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
    // Room for all the buffers up front, so that push_back in the noexcept Update never has to
    // allocate.
    queue->queued.reserve(Queue::kBuffers);
    // Set before the thread starts, because Work dereferences queue_ at once.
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
    // Ending alone does not stop the loop: copies still queued are hashed first, so Final misses
    // none.
    if (queue.queued.empty()) return;  // ending, and every copy hashed
    Queue::Buffer* buffer = queue.queued.front();
    lock.unlock();
    // Hashed without the lock so Update can go on queueing; the buffer stays out of the free list
    // meanwhile, so it cannot be overwritten.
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
    // A piece of 2.5 MiB goes out as slices of 1, 1 and 0.5 MiB.
    const size_t slice = std::min(size, Queue::kBufferBytes);
    Queue::Buffer* buffer;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.changed.wait(lock, [&] { return !queue.free.empty(); });
      buffer = queue.free.back();
      queue.free.pop_back();
    }
    // The buffer is in neither list here, so it is filled without the lock.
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
    // Once joined, the worker has drained the queue and hash_ belongs to this thread.
    thread_.join();
  }
  return hash_.Final();
}

}  // namespace qv::hostcore
