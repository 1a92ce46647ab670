// IDispatch from the member table: the late binding that a type library gives on Windows.
#include <cstring>

#include "platform/com/com.h"
#include "platform/com/type_info.h"

namespace qv::plat {
namespace {

// Automation names compare without regard to case; the table's names are ASCII.
OLECHAR FoldCase(OLECHAR c) { return (c >= OLESTR('a') && c <= OLESTR('z')) ? c - 0x20 : c; }

bool NamesMatch(const OLECHAR* a, const OLECHAR* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && FoldCase(*a) == FoldCase(*b)) {
    ++a;
    ++b;
  }
  return *a == 0 && *b == 0;
}

const MemberDesc* FindMemberByName(const InterfaceDesc& iface, const OLECHAR* name) {
  for (uint16_t i = 0; i < iface.memberCount; ++i) {
    if (NamesMatch(iface.members[i].name, name)) return &iface.members[i];
  }
  return nullptr;
}

WORD InvokeKindOf(const MemberDesc& member) {
  return member.kind == MemberKind::kMethod ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
}

bool IsInParam(const ParamDesc& param) { return (param.flags & kParamRetval) == 0; }

// A caller leaves out an optional argument either by passing fewer arguments or by passing
// VT_ERROR with DISP_E_PARAMNOTFOUND in its place.
bool IsMissingMarker(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// The value a variant holds, through one level of reference.
VARTYPE ValueTypeOf(const VARIANT& v) {
  if (v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal != nullptr) return v.pvarVal->vt;
  return static_cast<VARTYPE>(v.vt & ~VT_BYREF);
}

// An object parameter takes an object (possibly none, as a script's Nothing) and nothing else:
// Windows' late binding turns neither an empty variant nor the null value (VT_NULL) into one.
// This layer's converter would, so the difference is settled here.
HRESULT CoerceArgument(VARIANT* dest, const VARIANT& source, VARTYPE vt) {
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    VARTYPE held = ValueTypeOf(source);
    if (held != VT_DISPATCH && held != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  }
  return VariantChangeType(dest, &source, 0, vt);
}

// The [in] arguments of one call, coerced to their parameters' types; released on every path.
class CoercedArguments {
 public:
  explicit CoercedArguments(uint16_t count) : count_(count) {
    for (uint16_t i = 0; i < count_; ++i) VariantInit(&values_[i]);
  }
  ~CoercedArguments() {
    for (uint16_t i = 0; i < count_; ++i) VariantClear(&values_[i]);
  }
  CoercedArguments(const CoercedArguments&) = delete;
  CoercedArguments& operator=(const CoercedArguments&) = delete;

  VARIANT* Data() { return values_; }
  VARIANT& operator[](uint16_t i) { return values_[i]; }

  static constexpr uint16_t kCapacity = 16;

 private:
  uint16_t count_;
  VARIANT values_[kCapacity];
};

// Hands the thread's error information, if any, to the caller's EXCEPINFO.
void FillExceptionInfo(HRESULT hr, EXCEPINFO* pExcepInfo) {
  std::memset(pExcepInfo, 0, sizeof(*pExcepInfo));
  pExcepInfo->scode = hr;
  IErrorInfo* perrinfo = nullptr;
  if (GetErrorInfo(0, &perrinfo) != S_OK || perrinfo == nullptr) return;
  perrinfo->GetSource(&pExcepInfo->bstrSource);
  perrinfo->GetDescription(&pExcepInfo->bstrDescription);
  perrinfo->GetHelpFile(&pExcepInfo->bstrHelpFile);
  perrinfo->GetHelpContext(&pExcepInfo->dwHelpContext);
  perrinfo->Release();
}

}  // namespace

DispatchServer::~DispatchServer() = default;

HRESULT DispatchServer::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT DispatchServer::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT DispatchServer::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                      DISPID* rgDispId) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;

  const MemberDesc* member = FindMemberByName(iface_, rgszNames[0]);
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = member->dispid;

  HRESULT hr = S_OK;
  for (UINT i = 1; i < cNames; ++i) {
    for (uint16_t p = 0; p < member->paramCount; ++p) {
      if (NamesMatch(member->params[p].name, rgszNames[i])) rgDispId[i] = p;
    }
    if (rgDispId[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT DispatchServer::Invoke(IDispatch* self, DISPID dispIdMember, REFIID riid, LCID lcid,
                               WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                               EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const MemberDesc* member = FindMember(iface_, dispIdMember);
  if (member == nullptr || (InvokeKindOf(*member) & wFlags) == 0) return DISP_E_MEMBERNOTFOUND;
  if (pDispParams == nullptr) return E_INVALIDARG;
  if (pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr) return E_INVALIDARG;
  if (pDispParams->cNamedArgs > pDispParams->cArgs ||
      (pDispParams->cNamedArgs > 0 && pDispParams->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }

  // The table puts the [in] parameters first and the [out, retval] one, if any, last.
  uint16_t inCount = 0;
  while (inCount < member->paramCount && IsInParam(member->params[inCount])) ++inCount;
  if (inCount > CoercedArguments::kCapacity) return E_UNEXPECTED;
  if (pDispParams->cArgs > inCount) return DISP_E_BADPARAMCOUNT;

  // Positional arguments come last in rgvarg, in reverse order; named ones first.
  const UINT positional = pDispParams->cArgs - pDispParams->cNamedArgs;
  const VARIANT* sources[CoercedArguments::kCapacity] = {};
  UINT sourceIndex[CoercedArguments::kCapacity] = {};
  for (UINT i = 0; i < positional; ++i) {
    sources[i] = &pDispParams->rgvarg[pDispParams->cArgs - 1 - i];
    sourceIndex[i] = pDispParams->cArgs - 1 - i;
  }
  for (UINT n = 0; n < pDispParams->cNamedArgs; ++n) {
    DISPID position = pDispParams->rgdispidNamedArgs[n];
    if (position < 0 || position >= inCount || sources[position] != nullptr) {
      if (puArgErr != nullptr) *puArgErr = n;
      return DISP_E_PARAMNOTFOUND;
    }
    sources[position] = &pDispParams->rgvarg[n];
    sourceIndex[position] = n;
  }

  CoercedArguments args(inCount);
  for (uint16_t p = 0; p < inCount; ++p) {
    const ParamDesc& param = member->params[p];
    if (sources[p] == nullptr || IsMissingMarker(*sources[p])) {
      if ((param.flags & kParamHasDefault) != 0) {
        VARIANT fallback;
        VariantInit(&fallback);
        fallback.vt = VT_I4;
        fallback.lVal = param.defaultValue;
        HRESULT hr = VariantChangeType(&args[p], &fallback, 0, param.vt);
        if (FAILED(hr)) return hr;
        continue;
      }
      if (sources[p] == nullptr) return DISP_E_BADPARAMCOUNT;
      if (puArgErr != nullptr) *puArgErr = sourceIndex[p];
      return DISP_E_PARAMNOTOPTIONAL;
    }
    HRESULT hr = CoerceArgument(&args[p], *sources[p], param.vt);
    if (FAILED(hr)) {
      if (puArgErr != nullptr) *puArgErr = sourceIndex[p];
      return hr;
    }
  }

  SetErrorInfo(0, nullptr);
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = member->invoke(self, args.Data(), &result);
  if (FAILED(hr)) {
    VariantClear(&result);
    if (pExcepInfo != nullptr) FillExceptionInfo(hr, pExcepInfo);
    return DISP_E_EXCEPTION;
  }
  if (pVarResult != nullptr) {
    VariantInit(pVarResult);
    *pVarResult = result;
  } else {
    VariantClear(&result);
  }
  return S_OK;
}

}  // namespace qv::plat
