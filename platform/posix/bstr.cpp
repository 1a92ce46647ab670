// Automation strings: a 32-bit byte length, the characters, and a zero character.
#include <cstdlib>
#include <cstring>

#include "platform/com/com.h"
#include "platform/com/automation_limits.h"
#include "platform/com/large_blocks.h"
#include "platform/com/testing_hooks.h"
#include "platform/posix/large_pages.h"
#include "platform/posix/slot/large_strings.h"

namespace {

bool IsLarge(uint32_t cb) { return cb >= qv::plat::posix::kLargeBlockBytes; }

// Allocates room for cb bytes of text, writes the prefix and two terminating zero bytes (so an
// odd byte length is terminated too); the text itself is not initialised. Returns the text
// pointer or null.
BSTR AllocateBytes(uint32_t cb) {
  if (cb > 0xFFFFFFFFu - sizeof(uint32_t) - sizeof(OLECHAR) - 1) return nullptr;
  if (!qv::testing::AllocationMayProceed()) return nullptr;
  // Rounded up to whole characters, plus the terminator.
  size_t total = sizeof(uint32_t) + ((static_cast<size_t>(cb) + 1) & ~static_cast<size_t>(1)) +
                 sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &cb, sizeof(cb));
  std::memset(block + sizeof(uint32_t) + cb, 0, total - sizeof(uint32_t) - cb);
  BSTR text = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  // A string of a whole file's contents: huge pages spare a fault per 4 KiB as it is written,
  // and its record lets a reader take its length instead of scanning for the terminator.
  if (IsLarge(cb)) {
    qv::plat::posix::AdviseHugePages(block, total);
    QvNoteLargeString(text);
  }
  return text;
}

unsigned char* BlockOf(BSTR bstr) { return reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t); }

}  // namespace

// NOTE: as on Windows, a null pch leaves the characters uninitialised (only the terminator is
// written): a caller that asks for a string to write over pays no pass over it.
extern "C" BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  if (cch > qv::plat::kMaxAutomationStringChars) return nullptr;
  BSTR b = AllocateBytes(cch * static_cast<uint32_t>(sizeof(OLECHAR)));
  if (b == nullptr) return nullptr;
  if (pch != nullptr) std::memcpy(b, pch, static_cast<size_t>(cch) * sizeof(OLECHAR));
  return b;
}

extern "C" BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(OleStrLen(psz)));
}

extern "C" BSTR SysAllocStringByteLen(const char* psz, UINT len) {
  BSTR b = AllocateBytes(len);
  if (b == nullptr) return nullptr;
  if (psz != nullptr) std::memcpy(b, psz, len);
  else std::memset(b, 0, len);
  return b;
}

extern "C" int SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (pbstr == nullptr) return FALSE;
  BSTR fresh = SysAllocStringLen(psz, len);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

extern "C" int SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(OleStrLen(psz)));
}

extern "C" void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  if (IsLarge(SysStringByteLen(bstr))) QvForgetLargeString(bstr);
  std::free(BlockOf(bstr));
}

extern "C" UINT SysStringByteLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  uint32_t cb;
  std::memcpy(&cb, BlockOf(bstr), sizeof(cb));
  return cb;
}

extern "C" UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

bool qv::plat::KnownAutomationStringLength(const OLECHAR* text, size_t* cch) noexcept {
  if (text == nullptr || !QvIsLargeString(text)) return false;
  *cch = SysStringLen(const_cast<BSTR>(text));
  return true;
}
