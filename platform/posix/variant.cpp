// The automation variant: initialisation, clearing, copying and the conversions that late-bound
// calls need (scripts pass numbers as VT_I2, VT_I4 or VT_R8, booleans as VT_BOOL, and sometimes
// numbers as text).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/com/com.h"

// Holds variants by ownership: a plain BSTR or interface pointer belongs to its variant, while
// anything behind VT_BYREF belongs to someone else and is never freed here. VariantInit overwrites
// without releasing, so it suits fresh storage; VariantClear releases first and then calls it.
// VariantCopy and VariantChangeType finish their new value in a local before clearing the
// destination, so a failure leaves the destination as it was. Most conversions pass through a
// double, read by NumberOf or NumberOfText, then range-checked or written out by ToText.
extern "C" void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

extern "C" HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  // The tag is compared whole below, so a by-reference variant is merely reset and the storage it
  // points to stays untouched.
  if ((pvarg->vt & VT_BYREF) == 0) {
    switch (pvarg->vt) {
      case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

extern "C" HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARIANT copy = *pvargSrc;
  if ((copy.vt & VT_BYREF) == 0) {
    if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
      // Copying by stored length rather than up to a NUL keeps embedded NULs.
      copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal != nullptr) {
      copy.punkVal->AddRef();
    }
  }
  // Clearing comes after the AddRef above: if the destination held the last reference to the same
  // object, clearing first would destroy it.
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}

namespace {

// The value of a numeric or boolean variant as a double; false when it has none.
bool NumberOf(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_I1: *out = static_cast<signed char>(v.cVal); return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4: case VT_INT: *out = v.lVal; return true;
    case VT_UI4: case VT_UINT: *out = v.ulVal; return true;
    case VT_I8: *out = static_cast<double>(v.llVal); return true;
    case VT_UI8: *out = static_cast<double>(v.ullVal); return true;
    case VT_R4: *out = v.fltVal; return true;
    case VT_R8: case VT_DATE: *out = v.dblVal; return true;
    // Any nonzero boolVal becomes -1, the numeric value of VARIANT_TRUE.
    case VT_BOOL: *out = v.boolVal != 0 ? -1.0 : 0.0; return true;
    // An empty variant counts as 0, but VT_NULL falls to the default and has no number.
    case VT_EMPTY: *out = 0; return true;
    case VT_ERROR: *out = v.scode; return true;
    default: return false;
  }
}

// Parses a decimal number from a BSTR (ASCII digits, optional sign, optional fraction).
bool NumberOfText(BSTR b, double* out) {
  std::string text;
  for (UINT i = 0, n = SysStringLen(b); i < n; ++i) {
    // Refused before narrowing, since the cast would drop the high byte: 0x0131 would become 0x31,
    // the digit 1.
    if (b[i] > 0x7F) return false;
    text.push_back(static_cast<char>(b[i]));
  }
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  // Blank text must fail here; strtod would return 0 for it with nothing left over, which looks
  // like success.
  if (*begin == 0) return false;
  char* end = nullptr;
  // strtod leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  double d = std::strtod(begin, &end);
  while (*end == ' ' || *end == '\t') ++end;
  // All of the text must be used: "12 " passes, "12abc" stops at the a and fails.
  if (*end != 0 || errno == ERANGE) return false;
  *out = d;
  return true;
}

// Rounds half to even, as automation conversions do.
double BankersRound(double d) { return std::nearbyint(d); }

HRESULT ToText(double d, bool isBool, bool isInteger, BSTR* out) {
  std::string s;
  if (isBool) s = d != 0 ? "True" : "False";
  else if (isInteger) s = std::to_string(static_cast<long long>(d));
  else {
    char buf[64];
    // Fifteen significant digits hide binary rounding noise, so 0.1 prints as 0.1.
    snprintf(buf, sizeof buf, "%.15g", d);
    s = buf;
  }
  std::u16string w(s.begin(), s.end());
  *out = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Source and destination may be the same variant, because the destination is cleared only after
// the result is complete.
extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                     USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  // A shallow copy that borrows the caller's string or interface pointer, so it must not be
  // cleared.
  VARIANT src = *pvarSrc;
  // A by-reference source is read through its reference.
  if (src.vt & VT_BYREF) {
    VARTYPE base = static_cast<VARTYPE>(src.vt & ~VT_BYREF);
    if (src.byref == nullptr) return DISP_E_TYPEMISMATCH;
    if (base == VT_VARIANT) return VariantChangeType(pvargDest, src.pvarVal, wFlags, vt);
    VARIANT deref;
    VariantInit(&deref);
    deref.vt = base;
    switch (base) {
      case VT_I2: deref.iVal = *src.piVal; break;
      case VT_I4: case VT_INT: deref.lVal = *src.plVal; break;
      case VT_UI4: case VT_UINT: deref.ulVal = *reinterpret_cast<ULONG*>(src.byref); break;
      case VT_R8: case VT_DATE: deref.dblVal = *src.pdblVal; break;
      case VT_BOOL: deref.boolVal = *src.pboolVal; break;
      // The string and the interface pointers below are borrowed as well; the recursive call
      // duplicates or adds a reference to what it keeps, and deref is never cleared.
      case VT_BSTR: deref.bstrVal = *src.pbstrVal; break;
      case VT_DISPATCH: deref.pdispVal = *src.ppdispVal; break;
      case VT_UNKNOWN: deref.punkVal = *src.ppunkVal; break;
      case VT_UI1: deref.bVal = *src.pbVal; break;
      case VT_ERROR: deref.scode = *src.pscode; break;
      default: return DISP_E_TYPEMISMATCH;
    }
    return VariantChangeType(pvargDest, &deref, wFlags, vt);
  }

  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  if (src.vt == vt) {
    // VariantCopy clears result first, which frees nothing because its pointer is still null.
    HRESULT hr = VariantCopy(&result, &src);
    if (FAILED(hr)) return hr;
  } else if (vt == VT_BSTR) {
    double d = 0;
    if (!NumberOf(src, &d)) return DISP_E_TYPEMISMATCH;
    bool isInteger = src.vt != VT_R4 && src.vt != VT_R8 && src.vt != VT_DATE;
    // Empty becomes a zero-length string, not the "0" that NumberOf's value would give.
    if (src.vt == VT_EMPTY) {
      result.bstrVal = SysAllocStringLen(nullptr, 0);
      if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else {
      HRESULT hr = ToText(d, src.vt == VT_BOOL, isInteger, &result.bstrVal);
      if (FAILED(hr)) return hr;
    }
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt == VT_EMPTY || src.vt == VT_NULL) {
      result.punkVal = nullptr;
    } else if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
      if (src.punkVal == nullptr) {
        result.punkVal = nullptr;
      } else {
        // The reference QueryInterface adds passes to result and so to the destination.
        HRESULT hr = src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                                 reinterpret_cast<void**>(&result.punkVal));
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
      }
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else {
    double d = 0;
    if (src.vt == VT_BSTR) {
      if (vt == VT_BOOL) {
        // A null BSTR is a valid empty string, but the string constructor needs a real pointer.
        std::u16string t(src.bstrVal != nullptr ? src.bstrVal : u"", SysStringLen(src.bstrVal));
        if (t == u"True" || t == u"true" || t == u"TRUE") d = -1;
        else if (t == u"False" || t == u"false" || t == u"FALSE") d = 0;
        else if (!NumberOfText(src.bstrVal, &d)) return DISP_E_TYPEMISMATCH;
      } else if (!NumberOfText(src.bstrVal, &d)) {
        return DISP_E_TYPEMISMATCH;
      }
    } else if (!NumberOf(src, &d)) {
      return DISP_E_TYPEMISMATCH;
    }
    // Ranges are tested on the rounded value: for VT_I2, 32767.4 becomes 32767 and fits, while
    // 32767.5 becomes 32768 and overflows.
    double r = BankersRound(d);
    switch (vt) {
      case VT_I2:
        if (r < -32768.0 || r > 32767.0) return DISP_E_OVERFLOW;
        result.iVal = static_cast<SHORT>(r);
        break;
      case VT_I4: case VT_INT:
        if (r < -2147483648.0 || r > 2147483647.0) return DISP_E_OVERFLOW;
        result.lVal = static_cast<LONG>(r);
        break;
      case VT_UI4: case VT_UINT:
        if (r < 0 || r > 4294967295.0) return DISP_E_OVERFLOW;
        result.ulVal = static_cast<ULONG>(r);
        break;
      case VT_UI1:
        if (r < 0 || r > 255.0) return DISP_E_OVERFLOW;
        result.bVal = static_cast<BYTE>(r);
        break;
      case VT_R8:
        result.dblVal = d;
        break;
      case VT_BOOL:
        // Uses the unrounded d, so 0.4 is true although r is 0.
        result.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
      default:
        return DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(pvargDest);
  *pvargDest = result;
  return S_OK;
}
