/*
 * Builds trace lines out of small pieces and passes each piece to the attached sink. Event lines
 * go through the threshold test in TraceEvent and begin with the prefix; location lines skip both.
 * Every piece ends up in TraceWrite, which loads the sink afresh, so a sink swapped in the middle
 * of a line receives only the remaining pieces. Only the sink pointer changes after construction,
 * and it is atomic.
 */
#include "userservices/qvcfilesvcs/errors/call_trace.h"

namespace qv {
namespace {

constexpr OLECHAR kDefaultPrefix[] = OLESTR("&QVCE&");
static_assert(sizeof(kDefaultPrefix) / sizeof(OLECHAR) <= CallTrace::kPrefixChars,
              "the prefix fits its field");

// Writes the decimal form of value and its terminator into buf; returns buf.
OLECHAR* FormatDecimal(int32_t value, OLECHAR (&buf)[12]) {
  // Counted in 64 bits so that the most negative value has a magnitude.
  int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  // Digits are written from the end backwards. The longest text, "-2147483648", has 11 characters
  // and with its terminator fills all 12 places. The result points into buf, so buf must outlive
  // its use.
  OLECHAR* p = buf + 11;
  *p = 0;
  // The body runs at least once, so 0 gives "0" and not an empty text.
  do {
    *--p = static_cast<OLECHAR>(OLESTR('0') + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = OLESTR('-');
  return p;
}

}  // namespace

CallTrace& CallTrace::Instance() {
  // A function-local static: its initialisation runs once, also when threads race to it.
  static CallTrace trace;
  return trace;
}

CallTrace::CallTrace() noexcept {
  uint32_t i = 0;
  for (; kDefaultPrefix[i] != 0; ++i) prefix_[i] = kDefaultPrefix[i];
  // The copy above stops before the terminator; this fill supplies it.
  for (; i < kPrefixChars; ++i) prefix_[i] = 0;
}

void CallTrace::TraceWrite(const OLECHAR* text) const noexcept {
  // Acquire pairs with the exchange in AttachSink: what a thread wrote to the sink before
  // attaching it is visible here.
  ITraceSink* sink = sink_.load(std::memory_order_acquire);
  if (sink == nullptr || text == nullptr) return;
  sink->Write(text);
}

void CallTrace::TraceEvent(int32_t level, TraceKind kind, const OLECHAR* text) const noexcept {
  if (level <= threshold_) return;
  TraceWrite(prefix_);
  if (kind == TraceKind::kEnter) {
    TraceWrite(OLESTR(" >>>> Enter "));
    TraceWrite(text);
    TraceWrite(OLESTR("()\n"));
  } else {
    TraceWrite(OLESTR(" !!!! "));
    TraceWrite(text);
    TraceWrite(OLESTR("\n"));
  }
}

void CallTrace::TraceEnter(int32_t level, const OLECHAR* operation) const noexcept {
  TraceEvent(level, TraceKind::kEnter, operation);
}

void CallTrace::TraceError(const OLECHAR* text) const noexcept {
  TraceEvent(kErrorLevel, TraceKind::kError, text);
}

void CallTrace::TraceLocation(const SourceLocation& location,
                              const OLECHAR* text) const noexcept {
  if (location.file == nullptr) return;
  OLECHAR strLine[12];
  TraceWrite(location.file);
  TraceWrite(OLESTR("("));
  TraceWrite(FormatDecimal(location.line, strLine));
  TraceWrite(OLESTR(") : "));
  if (text != nullptr) TraceWrite(text);
  TraceWrite(OLESTR("\n"));
}

ITraceSink* CallTrace::AttachSink(ITraceSink* sink) noexcept {
  return sink_.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace qv
