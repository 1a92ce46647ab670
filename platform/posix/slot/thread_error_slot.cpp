/*
 * Gives every calling thread the address of its own pointer, wrapped in a struct whose destructor
 * releases the object.
 */
#include "platform/posix/slot/thread_error_slot.h"

namespace {

struct ErrorSlot {
  IErrorInfo* held = nullptr;
  ~ErrorSlot() {
    if (held != nullptr) held->Release();
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IErrorInfo** QvThreadErrorSlot() noexcept {
  static thread_local ErrorSlot slot;
  return &slot.held;
}
