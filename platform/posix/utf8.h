// Text conversions for the POSIX layer's own variable-length texts (paths of any length, the
// registry file), over the bounded converters of posix_text.h. Both directions are strict and
// answer a Windows error number (0 on success); on failure the output is empty.
#pragma once

#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/posix/posix_text.h"

namespace qv::plat::posix {

// A UTF-8 text of n bytes gives at most n UTF-16 units; a UTF-16 text of n units at most 3n
// bytes (a surrogate pair's four bytes stand for two units).
inline uint32_t Utf8ToUtf16(const std::string& text, std::u16string* out) {
  out->clear();
  std::unique_ptr<OLECHAR[]> buffer(new OLECHAR[text.size() + 1]);
  uint32_t error = Utf8ToUtf16(text.c_str(), buffer.get(), text.size() + 1);
  if (error == 0) out->assign(buffer.get());
  return error;
}

inline uint32_t Utf16ToUtf8(const std::u16string& text, std::string* out) {
  out->clear();
  std::unique_ptr<char[]> buffer(new char[3 * text.size() + 1]);
  uint32_t error = Utf16ToUtf8(text.c_str(), buffer.get(), 3 * text.size() + 1, false);
  if (error == 0) out->assign(buffer.get());
  return error;
}

}  // namespace qv::plat::posix
