// Fakes that a test creates on the heap, on the object frame.
//
// A fake derives from ScopedObjectRoot (no module lock counts it, so a test's module-lock
// assertions see the component's objects alone) and from the interfaces it answers, and declares
// its interface map; the frame gives it IUnknown.
#pragma once

#include <utility>

#include "platform/com/owners.h"
#include "platform/frame/com_object.h"

namespace qv::testing {

// A new fake of class T, built from args, holding one reference: the caller's. Its last release
// destroys it.
template <class T, class... Args>
ComPtr<ComObject<T>> NewFake(Args&&... args) {
  auto* object = new ComObject<T>(std::forward<Args>(args)...);
  object->AddRef();
  return ComPtr<ComObject<T>>(object);
}

}  // namespace qv::testing
