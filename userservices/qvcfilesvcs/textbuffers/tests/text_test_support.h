// Helpers shared by the text buffer tests: readable texts for failure messages.
#pragma once

#include <cstdio>
#include <string>

#include "platform/com/com.h"
#include "platform/com/testing_hooks.h"

namespace qv::textbuffers_test {

// Makes allocations fail after `succeeding` more, until the scope ends (even when an expectation
// fails on the way).
class AllocationFailureScope {
 public:
  explicit AllocationFailureScope(long succeeding) {
    qv::testing::FailAllocationsAfter(succeeding);
  }
  ~AllocationFailureScope() { qv::testing::StopFailingAllocations(); }
  AllocationFailureScope(const AllocationFailureScope&) = delete;
  AllocationFailureScope& operator=(const AllocationFailureScope&) = delete;
};

using OleString = std::basic_string<OLECHAR>;

// ASCII stays as it is; every other code unit is written as \uXXXX, so failures print readably on
// both builds.
inline std::string Narrow(const OLECHAR* pch, size_t cch) {
  std::string out;
  for (size_t i = 0; i < cch; ++i) {
    auto c = static_cast<uint16_t>(pch[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", c);
      out += escaped;
    }
  }
  return out;
}
inline std::string Narrow(const OLECHAR* psz) { return Narrow(psz, OleStrLen(psz)); }
inline std::string Narrow(const OleString& s) { return Narrow(s.data(), s.size()); }

// A text of n characters cycling through the letters, so that misplaced pieces show.
inline OleString Letters(size_t n, size_t start = 0) {
  OleString s(n, OLESTR('a'));
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<OLECHAR>(OLESTR('a') + (start + i) % 26);
  return s;
}

}  // namespace qv::textbuffers_test
