// The call trace: diagnostic lines written at a few points of the error handling.
//
// One CallTrace object serves the whole component. It is created the first time any trace
// operation runs (safely, when several threads get there at once) and is never replaced. Event
// lines are filtered by level against the threshold (1: entry lines, at level 1, never pass;
// error lines, at level 3, always do); location lines are not filtered. Every piece of a line is
// handed to the attached sink as a separate write. The component attaches no sink, so its trace
// text is formatted and then discarded: it has no output of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/errors/source_location.h"

namespace qv {

// Where trace text goes once attached: one zero-terminated piece of text at a time.
// NOTE: Write may be called on several threads at once, and its pieces of lines written at the
// same moment may interleave; it must not throw.
class ITraceSink {
 public:
  virtual void Write(const OLECHAR* text) noexcept = 0;

 protected:
  ~ITraceSink() = default;
};

// The kinds of event line.
enum class TraceKind : OLECHAR {
  kEnter = OLESTR('>'),
  kError = OLESTR('!'),
};

class CallTrace {
 public:
  // The level at which TraceError writes its lines.
  static constexpr int32_t kErrorLevel = 3;
  // Characters of the prefix field, its terminator included.
  static constexpr uint32_t kPrefixChars = 16;

  // The one trace object, created on first use.
  static CallTrace& Instance();

  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;

  // Hands the text to the sink; without a sink (or for a null text) nothing happens.
  void TraceWrite(const OLECHAR* text) const noexcept;
  // Writes one event line, when level is above the threshold: the prefix, then for kEnter
  // " >>>> Enter ", the text and "()\n", for kError " !!!! ", the text and "\n".
  void TraceEvent(int32_t level, TraceKind kind, const OLECHAR* text) const noexcept;
  void TraceEnter(int32_t level, const OLECHAR* operation) const noexcept;
  void TraceError(const OLECHAR* text) const noexcept;
  // Writes one location line, unfiltered and without prefix: the file name, "(", the line in
  // decimal, ") : ", the text when there is one, and "\n". A location without file name writes
  // nothing.
  void TraceLocation(const SourceLocation& location, const OLECHAR* text) const noexcept;

  int32_t Threshold() const noexcept { return threshold_; }
  const OLECHAR* Prefix() const noexcept { return prefix_; }

  // Attaches a sink (null detaches) and returns the one attached before. The sink is borrowed:
  // it must outlive its attachment. Only tests and diagnostic tools attach one.
  ITraceSink* AttachSink(ITraceSink* sink) noexcept;

 private:
  CallTrace() noexcept;

  const int32_t threshold_ = 1;
  OLECHAR prefix_[kPrefixChars];
  std::atomic<ITraceSink*> sink_{nullptr};
};

}  // namespace qv
