// Type information of dual interfaces, and the IDispatch service built on it.
//
// A component describes its type library once, as constant data in this form: the library, its
// classes, and every member of every dual interface with its DISPID, kind, parameters and help
// string. On Windows the description names the registered type library (and the module file that
// carries it) and late-bound calls go through the real ITypeInfo; elsewhere the description
// itself drives name lookup and invocation, so both builds answer the same names and DISPIDs.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qv::plat {

// Parameter attributes, as the type library's PARAMFLAG_ bits.
enum ParamFlags : uint16_t {
  kParamIn = 0x1,
  kParamOut = 0x2,
  kParamRetval = 0x8,
  kParamOptional = 0x10,
  kParamHasDefault = 0x20,
};

// One parameter. `vt` is the automation type of the value the caller passes or receives (VT_I4,
// VT_BSTR, VT_BOOL, VT_DISPATCH); an [out] parameter is a pointer to that type. A parameter of
// one of the library's own dual interfaces has VT_DISPATCH and names the interface in
// `interfaceName`. A parameter with kParamHasDefault takes `defaultValue` when the caller omits
// it.
struct ParamDesc {
  const OLECHAR* name;
  VARTYPE vt;
  uint16_t flags;
  LONG defaultValue;
  const OLECHAR* interfaceName;
};

enum class MemberKind : uint8_t { kMethod, kPropertyGet };

// Calls one member through its interface's vtable. `self` is the dual interface the member
// belongs to; `args` holds the [in] parameters in declaration order, each already of its
// parameter's type; `result` (VT_EMPTY on entry) receives the [out, retval] value when the call
// succeeds. Returns the member's HRESULT.
using MemberInvoker = HRESULT (*)(IDispatch* self, VARIANT* args, VARIANT* result);

struct MemberDesc {
  const OLECHAR* name;
  DISPID dispid;
  MemberKind kind;
  const OLECHAR* helpString;
  const ParamDesc* params;
  uint16_t paramCount;
  MemberInvoker invoke;
};

// One dual interface: its members in vtable order, after IUnknown's and IDispatch's.
struct InterfaceDesc {
  const IID* iid;
  const OLECHAR* name;
  const OLECHAR* helpString;
  const MemberDesc* members;
  uint16_t memberCount;
};

// The implementation flags of an interface of a class, as IMPLTYPEFLAG_ bits.
enum ImplFlags : uint16_t {
  kImplDefault = 0x1,
  kImplSource = 0x2,
};

struct ImplementedInterface {
  const InterfaceDesc* iface;
  uint16_t flags;
};

struct CoclassDesc {
  const CLSID* clsid;
  const OLECHAR* name;
  const OLECHAR* helpString;
  const ImplementedInterface* interfaces;
  uint16_t interfaceCount;
};

struct TypeLibDesc {
  const GUID* libid;
  const OLECHAR* name;
  const OLECHAR* helpString;
  WORD majorVersion;
  WORD minorVersion;
  const InterfaceDesc* const* interfaces;
  uint16_t interfaceCount;
  const CoclassDesc* coclasses;
  uint16_t coclassCount;
};

// The member of an interface with the given DISPID, or null.
const MemberDesc* FindMember(const InterfaceDesc& iface, DISPID dispid);

// Serves the four IDispatch operations of one object's dual interface.
//
// Windows: the type information is that of the registered type library (by identifier and
// version); when the library is not registered, the one the module file carries. It is loaded on
// first use and held until the server is destroyed. GetTypeInfoCount answers 1.
//
// Elsewhere: the description drives everything. Names match without regard to case; further
// names of GetIDsOfNames are parameter names, answered with their positions. Invoke coerces
// each argument to its parameter's type, gives omitted parameters with a default their default,
// accepts named arguments, and on a failing member returns DISP_E_EXCEPTION with EXCEPINFO
// filled from the thread's error information. No ITypeInfo exists there: GetTypeInfoCount
// answers 0 and GetTypeInfo DISP_E_BADINDEX.
//
// On both, Invoke empties the thread's error-information slot before it calls the member, so a
// description that a caller reads afterwards belongs to this call.
class DispatchServer {
 public:
  DispatchServer(const TypeLibDesc& library, const InterfaceDesc& iface) noexcept
      : library_(library), iface_(iface) {}
  ~DispatchServer();
  DispatchServer(const DispatchServer&) = delete;
  DispatchServer& operator=(const DispatchServer&) = delete;

  HRESULT GetTypeInfoCount(UINT* pctinfo);
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo);
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                        DISPID* rgDispId);
  // `self` is the object's dual interface, the one the description describes.
  HRESULT Invoke(IDispatch* self, DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                 DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                 UINT* puArgErr);

 private:
  const TypeLibDesc& library_;
  const InterfaceDesc& iface_;
  // Windows only: the interface's type information once loaded.
  ITypeInfo* typeInfo_ = nullptr;
};

}  // namespace qv::plat
