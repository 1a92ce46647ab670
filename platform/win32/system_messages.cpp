// System message texts on Windows: the system message table, in the user's default language.
#include "platform/com/system.h"

namespace qv::plat {

uint32_t GetSystemMessageText(HRESULT hr, OLECHAR* buf, uint32_t cap) {
  if (buf == nullptr || cap == 0) return 0;
  const DWORD cch = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr),
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, cap, nullptr);
  // A message that does not fit fails with ERROR_INSUFFICIENT_BUFFER; guard the bound anyway.
  if (cch == 0 || cch >= cap) return 0;
  return cch;
}

const char* GetSystemErrorName(HRESULT) { return nullptr; }

LCID GetSystemDefaultLocale() { return GetSystemDefaultLCID(); }

}  // namespace qv::plat
