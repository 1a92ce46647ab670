// Interface identifiers of the standard interfaces, and the registry form of a GUID.
#include "platform/com/com.h"

// The identifiers are Windows' own values, so objects and hosts agree on every platform.
extern "C" {
// Defines the identifier constants with C linkage and converts a GUID to and from its 38-character
// braced text. Writing goes through PutHex, which returns the position after its digits so that
// the calls chain. Reading checks the length and punctuation first, then lets ReadHex take each
// group at a fixed offset. Both directions share one layout, so CLSIDFromString accepts what
// StringFromGUID2 writes.
const IID IID_NULL = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IErrorRecords = {0x0c733a67, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Takes the highest digit first: with 4 digits the shifts are 12, 8, 4 and 0, so 0x2A1C gives
// "2A1C" and 2 gives "0002". Writes no terminator.
OLECHAR* PutHex(OLECHAR* p, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) *p++ = kHexDigits[(value >> (i * 4)) & 0xF];
  return p;
}

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Sets *value only when every digit was valid. More than 8 digits would shift the first ones out
// of v.
bool ReadHex(const OLECHAR* p, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = HexValue(p[i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *value = v;
  return true;
}

}  // namespace

extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  constexpr int kChars = 38;
  // The terminator needs a 39th unit; a smaller buffer is left untouched.
  if (lpsz == nullptr || cchMax < kChars + 1) return 0;
  OLECHAR* p = lpsz;
  *p++ = u'{';
  p = PutHex(p, rguid.Data1, 8);
  *p++ = u'-';
  p = PutHex(p, rguid.Data2, 4);
  *p++ = u'-';
  p = PutHex(p, rguid.Data3, 4);
  *p++ = u'-';
  p = PutHex(p, rguid.Data4[0], 2);
  p = PutHex(p, rguid.Data4[1], 2);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) p = PutHex(p, rguid.Data4[i], 2);
  *p++ = u'}';
  *p = 0;
  return kChars + 1;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  // The length is tested first, so the fixed indexes here and below stay inside the text.
  if (OleStrLen(lpsz) != 38 || lpsz[0] != u'{' || lpsz[9] != u'-' || lpsz[14] != u'-' ||
      lpsz[19] != u'-' || lpsz[24] != u'-' || lpsz[37] != u'}') {
    return E_INVALIDARG;
  }
  // Filled locally, so a bad digit leaves *pclsid unchanged.
  GUID g{};
  uint32_t v = 0;
  if (!ReadHex(lpsz + 1, 8, &g.Data1)) return E_INVALIDARG;
  if (!ReadHex(lpsz + 10, 4, &v)) return E_INVALIDARG;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(lpsz + 15, 4, &v)) return E_INVALIDARG;
  g.Data3 = static_cast<uint16_t>(v);
  // The step from 22 to 25 skips the hyphen at 24; the last pair is at 35 and 36, just before the
  // brace.
  const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(lpsz + offsets[i], 2, &v)) return E_INVALIDARG;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  *pclsid = g;
  return S_OK;
}
