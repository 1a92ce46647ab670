// The count of the host's live objects, kept by a member of each object class.
#pragma once

namespace qv::hostcore {

// Counts one object from its construction to its destruction.
class LiveObject {
 public:
  LiveObject() noexcept;
  ~LiveObject();
  LiveObject(const LiveObject&) = delete;
  LiveObject& operator=(const LiveObject&) = delete;
};

// The host's objects alive in this process (workspaces, commands, error objects): 0 when every
// reference has been released.
long LiveHostObjects() noexcept;

}  // namespace qv::hostcore
