/*
 * Keeps a set of addresses behind one mutex, so that threads can add, remove and look up large
 * strings at the same time. The pointers serve as plain keys and are not followed.
 */
#include "platform/posix/slot/large_strings.h"

#include <mutex>
#include <new>
#include <unordered_set>

namespace {

struct LargeStrings {
  std::mutex lock;
  std::unordered_set<const void*> live;
};

// Never destroyed: strings may be freed by destructors that run after this library's.
LargeStrings& Record() noexcept {
  static LargeStrings* record = new LargeStrings();
  return *record;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool QvNoteLargeString(
    const void* text) noexcept {
  LargeStrings& record = Record();
  std::lock_guard<std::mutex> guard(record.lock);
  // The function is noexcept, so an exception that got out would end the process.
  try {
    record.live.insert(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" __attribute__((visibility("default"))) void QvForgetLargeString(
    const void* text) noexcept {
  LargeStrings& record = Record();
  std::lock_guard<std::mutex> guard(record.lock);
  // This must happen before the memory is freed, or another thread could get the same address,
  // record it and lose its entry here.
  record.live.erase(text);
}

extern "C" __attribute__((visibility("default"))) bool QvIsLargeString(
    const void* text) noexcept {
  LargeStrings& record = Record();
  std::lock_guard<std::mutex> guard(record.lock);
  return record.live.count(text) != 0;
}
