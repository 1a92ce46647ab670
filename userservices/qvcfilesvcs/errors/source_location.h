// The file-and-line tag of a site that raises or catches a failure, for the trace.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

// The wide form of a narrow string literal, after its macros are expanded: QV_WIDEN(__FILE__).
#define QV_WIDEN_LITERAL(text) OLESTR(text)
#define QV_WIDEN(text) QV_WIDEN_LITERAL(text)

// This source file's name as a wide string literal.
#define QV_WIDE_FILE QV_WIDEN(__FILE__)

// The location of the line it is written on.
#define QV_HERE (::qv::SourceLocation{QV_WIDE_FILE, __LINE__})

namespace qv {

// A raising or catching site: the source file's name (not owned; normally a literal) and the
// line. A location without a file name stands for no location and is not traced.
struct SourceLocation {
  const OLECHAR* file = nullptr;
  int32_t line = 0;
};

}  // namespace qv
