// Our own COM vocabulary for POSIX systems: the subset of the Windows SDK's types, codes and
// interfaces that the component and its hosts use, with the same names and binary layout.
//
// Interfaces are abstract structs without a virtual destructor, so their vtables hold exactly
// the declared operations in declaration order, as on Windows. STDMETHODCALLTYPE is empty: there
// is one calling convention here.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Scalar types.

typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef char16_t OLECHAR;
typedef char16_t WCHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef OLECHAR* BSTR;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef uint32_t UINT;
typedef int32_t INT;
typedef int32_t BOOL;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int16_t VARIANT_BOOL;
typedef uint16_t VARTYPE;
typedef LONG DISPID;
typedef LONG MEMBERID;
typedef DWORD LCID;
typedef double DATE;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t HWND;

#define OLESTR(str) u##str
#define STDMETHODCALLTYPE
#define STDAPI extern "C" HRESULT
#define STDAPI_(type) extern "C" type

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// ---------------------------------------------------------------------------------------------
// Status codes. The values are Windows' own, so descriptions and scripts read the same everywhere.

#define QV_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = QV_HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = QV_HR(0x80004002);
constexpr HRESULT E_POINTER = QV_HR(0x80004003);
constexpr HRESULT E_ABORT = QV_HR(0x80004004);
constexpr HRESULT E_FAIL = QV_HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = QV_HR(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = QV_HR(0x80070005);
constexpr HRESULT E_HANDLE = QV_HR(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = QV_HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = QV_HR(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = QV_HR(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = QV_HR(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = QV_HR(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = QV_HR(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = QV_HR(0x80040151);
constexpr HRESULT SELFREG_E_CLASS = QV_HR(0x80040201);
constexpr HRESULT SELFREG_E_TYPELIB = QV_HR(0x80040200);
constexpr HRESULT CO_E_NOTINITIALIZED = QV_HR(0x800401F0);
constexpr HRESULT XACT_E_INDOUBT = QV_HR(0x8004D016);
constexpr HRESULT RPC_E_CHANGED_MODE = QV_HR(0x80010106);
constexpr HRESULT STG_E_INVALIDPOINTER = QV_HR(0x80030009);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = QV_HR(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = QV_HR(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = QV_HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = QV_HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = QV_HR(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = QV_HR(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = QV_HR(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = QV_HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = QV_HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = QV_HR(0x8002000B);
constexpr HRESULT DISP_E_UNKNOWNLCID = QV_HR(0x8002000C);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = QV_HR(0x8002000F);
constexpr HRESULT DISP_E_BADPARAMCOUNT = QV_HR(0x8002000E);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = QV_HR(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = QV_HR(0x8002801D);

constexpr uint32_t FACILITY_WIN32 = 7;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The HRESULT of a Windows error number (the platform layer maps errno onto those numbers).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  return static_cast<HRESULT>(x) <= 0
             ? static_cast<HRESULT>(x)
             : static_cast<HRESULT>((x & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)

// Windows error numbers that the platform layer reports as its last error.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_CANCELLED = 1223;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// ---------------------------------------------------------------------------------------------
// Identifiers.

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

extern "C" const IID IID_NULL;
extern "C" const IID IID_IUnknown;
extern "C" const IID IID_IDispatch;
extern "C" const IID IID_ISequentialStream;
extern "C" const IID IID_IErrorInfo;
extern "C" const IID IID_ICreateErrorInfo;
extern "C" const IID IID_ISupportErrorInfo;
extern "C" const IID IID_IErrorRecords;
extern "C" const IID IID_IClassFactory;
extern "C" const IID IID_IConnectionPointContainer;
extern "C" const IID IID_IProvideClassInfo;
extern "C" const IID IID_IMalloc;
#define GUID_NULL IID_NULL
#define CLSID_NULL IID_NULL

// Writes the registry form of a GUID ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, 38
// characters) and its terminator. Returns the characters written including the terminator, or 0
// when cchMax is below 39 (nothing is written then).
extern "C" int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// Reads the registry form back. Returns S_OK, or E_INVALIDARG for anything else (pclsid is then
// left as it was).
extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);

// ---------------------------------------------------------------------------------------------
// Automation strings.
//
// A BSTR points at the first character; the 32-bit byte length sits just before it and a zero
// character follows the last one. Null is a valid, empty BSTR.

extern "C" BSTR SysAllocString(const OLECHAR* psz);
extern "C" BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
extern "C" BSTR SysAllocStringByteLen(const char* psz, UINT len);
extern "C" int SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
extern "C" int SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
extern "C" void SysFreeString(BSTR bstr);
extern "C" UINT SysStringLen(BSTR bstr);
extern "C" UINT SysStringByteLen(BSTR bstr);

// ---------------------------------------------------------------------------------------------
// Interfaces.

struct ITypeInfo;  // no type-information objects exist on this platform

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

// VARIANT: the subset of the automation variant that the component and its clients exchange.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_HRESULT = 25,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
typedef VARIANT VARIANTARG;

#define V_VT(X) ((X)->vt)
#define V_ISBYREF(X) (V_VT(X) & VT_BYREF)
#define V_I2(X) ((X)->iVal)
#define V_I4(X) ((X)->lVal)
#define V_UI4(X) ((X)->ulVal)
#define V_R8(X) ((X)->dblVal)
#define V_BOOL(X) ((X)->boolVal)
#define V_BSTR(X) ((X)->bstrVal)
#define V_UNKNOWN(X) ((X)->punkVal)
#define V_DISPATCH(X) ((X)->pdispVal)
#define V_ERROR(X) ((X)->scode)
#define V_I4REF(X) ((X)->plVal)
#define V_BSTRREF(X) ((X)->pbstrVal)
#define V_BOOLREF(X) ((X)->pboolVal)
#define V_DISPATCHREF(X) ((X)->ppdispVal)
#define V_VARIANTREF(X) ((X)->pvarVal)

extern "C" void VariantInit(VARIANTARG* pvarg);
// Releases what the variant owns (a BSTR, an interface reference) and makes it VT_EMPTY.
extern "C" HRESULT VariantClear(VARIANTARG* pvarg);
// Deep copy: the destination is cleared first; BSTRs are duplicated and references counted.
extern "C" HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts between the scalar and string types above (by-reference sources are dereferenced);
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when the value does not convert.
extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc,
                                     USHORT wFlags, VARTYPE vt);

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                           WORD wFlags, DISPPARAMS* pDispParams,
                                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};
typedef IDispatch* LPDISPATCH;

struct ISequentialStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

struct ISupportErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

// The OLE DB error-record collection, as a host's error-information object may offer it.
struct ERRORINFO {
  HRESULT hrError;
  DWORD dwMinor;
  CLSID clsid;
  IID iid;
  DISPID dispid;
};

struct IErrorRecords : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO* pErrorInfo, DWORD dwLookupID,
                                                   DISPPARAMS* pdispparams,
                                                   IUnknown* punkCustomError,
                                                   DWORD dwDynamicErrorID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG ulRecordNum,
                                                      ERRORINFO* pErrorInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG ulRecordNum, REFIID riid,
                                                         IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG ulRecordNum, LCID lcid,
                                                 IErrorInfo** ppErrorInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG ulRecordNum,
                                                       DISPPARAMS* pdispparams) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* pcRecords) = 0;
};

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

// ---------------------------------------------------------------------------------------------
// The per-thread error-information slot.
//
// SetErrorInfo releases the object the slot held and holds perrinfo (null empties the slot).
// GetErrorInfo hands the held reference to the caller and empties the slot; an empty slot answers
// S_FALSE with *pperrinfo null. CreateErrorInfo makes a new object that answers both
// ICreateErrorInfo and IErrorInfo. dwReserved must be 0.

extern "C" HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
extern "C" HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
extern "C" HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);

// The apartment model is a no-op here: every thread may use the component's objects.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
extern "C" HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
extern "C" void CoUninitialize();
