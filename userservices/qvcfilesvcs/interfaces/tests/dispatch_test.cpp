// Late binding through the component's type information: names to DISPIDs, argument coercion,
// defaults, named arguments and exceptions.
//
// The same suite runs on both builds: on Windows against the type library widl compiled (the
// test program carries it as TYPELIB 1), elsewhere against the member table. Small fakes of
// the dual interfaces record what reached their vtable.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/com/type_info.h"
#include "platform/frame/com_object.h"
#include "platform/frame/dispatch_impl.h"
#include "userservices/qvcfilesvcs/interfaces/qvcfilesvcs_interfaces.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

namespace {

using qv::Bstr;
using qv::plat::DispatchServer;

// Recording fields and output slots start at this value, so a test can tell a zero that really
// arrived from a slot nobody wrote. The cast is needed because the constant does not fit a signed
// 32-bit LONG.
constexpr LONG kUntouched = static_cast<LONG>(0xdeadbeef);

// An automation object that only counts its references: a workspace as the fakes see it.
class CountingDispatchFace : public qv::ScopedObjectRoot, public IDispatch {
 public:
  // The array is returned as a bare pointer without a length, so the row of nulls has to stay last
  // to mark its end.
  static const qv::InterfaceMapEntry<CountingDispatchFace>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<CountingDispatchFace> kMap[] = {
        {&IID_IDispatch, &qv::InterfaceOf<CountingDispatchFace, IDispatch>},
        {nullptr, nullptr},
    };
    return kMap;
  }
  // The IDispatch methods all refuse, because the tests compare the workspace's address and its
  // reference count and call nothing on it. Code under test that tried to use the workspace would
  // get E_NOTIMPL.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return E_NOTIMPL;
  }
};
using CountingDispatch = qv::StackObject<CountingDispatchFace>;

// Leaves an error-information object with this description and source on the thread.
void PublishError(const OLECHAR* description, const OLECHAR* source) {
  // The writing side of an error object is ICreateErrorInfo and the thread's slot takes
  // IErrorInfo, so the object is filled through the first and then queried for the second.
  ICreateErrorInfo* pcerrinfo = nullptr;
  // A fatal gtest assertion returns from the function it stands in, which therefore has to be
  // void. The calling test carries on after such a failure.
  ASSERT_EQ(S_OK, CreateErrorInfo(&pcerrinfo));
  pcerrinfo->SetDescription(const_cast<LPOLESTR>(description));
  pcerrinfo->SetSource(const_cast<LPOLESTR>(source));
  IErrorInfo* perrinfo = nullptr;
  pcerrinfo->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&perrinfo));
  // SetErrorInfo takes its own reference for the thread, so both local references can be released
  // right after it and the object lives on in the slot.
  SetErrorInfo(0, perrinfo);
  perrinfo->Release();
  pcerrinfo->Release();
}

// The IUnknown and IDispatch part shared by the fakes of the dual interface I (identifier *Iid);
// the server reads the real description.
template <typename I, const IID* Iid>
class FakeDual : public qv::ScopedObjectRoot, public qv::DispatchImpl<I> {
 public:
  static const qv::InterfaceMapEntry<FakeDual>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<FakeDual> kMap[] = {
        {Iid, &qv::InterfaceOf<FakeDual, I>},
        {&IID_IDispatch, &qv::InterfaceOf<FakeDual, I>},
        {nullptr, nullptr},
    };
    return kMap;
  }

 protected:
  explicit FakeDual(const qv::plat::InterfaceDesc& desc)
      : qv::DispatchImpl<I>(qv::kQVCFileSvcsTypeLib, desc) {}
};

// Stands in for the dialog and records what Invoke delivered. With failWith left at S_OK,
// ShowDialog succeeds; a failure code there turns it into a failing member, with or without an
// error object on the thread.
class FolderDlgFake : public FakeDual<qv::IQVCCheckoutFolderDlg, &qv::IID_IQVCCheckoutFolderDlg> {
 public:
  FolderDlgFake() : FakeDual(qv::kIQVCCheckoutFolderDlgDesc) {}
  // The string is allocated anew on each call and belongs to the caller, as [out, retval] strings
  // do. A caller that drops it without freeing leaks it.
  HRESULT STDMETHODCALLTYPE get_SelectedFolder(BSTR* bstrSelection) override {
    ++selectedCalls;
    *bstrSelection = SysAllocString(OLESTR("/home/user/checkout"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowDialog(IDispatch* pWorkspace, LONG lParentHWnd,
                                       VARIANT_BOOL* pbDialogOK) override {
    // The count and the arguments are recorded before the failure branch, so a call that fails
    // still shows that it arrived and with what.
    ++showCalls;
    // The pointer is kept without AddRef. It serves for comparing addresses, and an extra
    // reference would upset the checks that the workspace's count is back at 1.
    lastWorkspace = pWorkspace;
    lastParent = lParentHWnd;
    // On failure the result slot stays unwritten, and the caller gets the HRESULT with whatever
    // error object was published just before.
    if (FAILED(failWith)) {
      if (publishOnFailure) PublishError(OLESTR("the chooser broke"), OLESTR("FakeFolderDlg"));
      return failWith;
    }
    *pbDialogOK = VARIANT_TRUE;
    return S_OK;
  }
  int selectedCalls = 0;
  int showCalls = 0;
  // Starts as a pointer that is not null, so that a null workspace reaching the member is
  // distinguishable from no call at all.
  IDispatch* lastWorkspace = reinterpret_cast<IDispatch*>(0xdeadbeef);
  LONG lastParent = kUntouched;
  HRESULT failWith = S_OK;
  // Set to false to fail without describing the failure, which leaves in place whatever the
  // thread's slot held when ShowDialog was entered.
  bool publishOnFailure = true;
};
using FakeFolderDlg = qv::StackObject<FolderDlgFake>;

// AddFile and get_FileSummary record their arguments and succeed. The other members are there so
// that the class can be instantiated; the tests look up their names but do not invoke them.
class MainFake : public FakeDual<qv::IQVCFileSvcsMain, &qv::IID_IQVCFileSvcsMain> {
 public:
  MainFake() : FakeDual(qv::kIQVCFileSvcsMainDesc) {}
  HRESULT STDMETHODCALLTYPE AddFile(BSTR bstrPath, VARIANT_BOOL bLinked, IDispatch* pWorkspace,
                                    LONG* OID) override {
    ++calls;
    // A null BSTR is a valid empty string in automation, and assigning a null pointer to a
    // basic_string is undefined, so null is recorded as empty text.
    lastPath.assign(bstrPath != nullptr ? bstrPath : OLESTR(""));
    // Kept as the raw VARIANT_BOOL and not as bool, so a test can tell VARIANT_TRUE, which is -1,
    // from a plain 1 passed through unconverted.
    lastLinked = bLinked;
    lastWorkspace = pWorkspace;
    *OID = 4711;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CheckoutFile(LONG, IDispatch*, BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckinFile(LONG, IDispatch*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFile(LONG, VARIANT_BOOL, BSTR, IDispatch*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UndoCheckout(LONG, IDispatch*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MakeLinkedFileEmbedded(LONG, IDispatch*) override {
    return E_NOTIMPL;
  }
  // Succeeds with a null interface, so a test can see how a null object result is packed into a
  // VARIANT.
  HRESULT STDMETHODCALLTYPE get_FileSummary(LONG OID, IDispatch* pWorkspace,
                                            qv::IQVCFileSummary** ppIFace) override {
    ++calls;
    lastOid = OID;
    lastWorkspace = pWorkspace;
    *ppIFace = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLatestVersion(LONG, IDispatch*, BSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsFileCheckedOutToMe(LONG, BSTR, IDispatch*, BSTR*) override {
    return E_NOTIMPL;
  }
  int calls = 0;
  std::basic_string<OLECHAR> lastPath;
  // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a value that was never delivered shows up
  // as such.
  VARIANT_BOOL lastLinked = 0x5a5a;
  LONG lastOid = kUntouched;
  IDispatch* lastWorkspace = reinterpret_cast<IDispatch*>(0xdeadbeef);
};
using MainFakeObject = qv::StackObject<MainFake>;

// The helpers from here on build argument variants. VariantInit comes first because it gives the
// variant a defined type; after that, vt and the union member written must agree, since the
// receiver reads the member that vt names.
VARIANT MakeI4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT MakeI2(SHORT v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I2;
  x.iVal = v;
  return x;
}
VARIANT MakeR8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
VARIANT MakeBool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  // VARIANT_TRUE is -1, all bits set. Assigning the bool directly would store 1, which fails a
  // comparison with VARIANT_TRUE.
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
VARIANT MakeDispatch(IDispatch* p) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_DISPATCH;
  // The variant borrows the pointer without AddRef, so it must not be passed to VariantClear,
  // which would release a reference that was never taken. The object has to outlive the call.
  x.pdispVal = p;
  return x;
}
VARIANT MakeMissing() {
  VARIANT x;
  VariantInit(&x);
  // Automation's marker for an argument left out in the middle of a list: an error variant holding
  // DISP_E_PARAMNOTFOUND. It still occupies a position in rgvarg, unlike an argument cut off at
  // the end.
  x.vt = VT_ERROR;
  x.scode = DISP_E_PARAMNOTFOUND;
  return x;
}
VARIANT MakeEmpty() {
  VARIANT x;
  // VariantInit already leaves VT_EMPTY, so there is nothing more to set.
  VariantInit(&x);
  return x;
}
// The string belongs to the test's Bstr; the variant only borrows it.
VARIANT MakeBstr(const Bstr& text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = text.Get();
  return x;
}

// Invokes with arguments given in their natural order (rgvarg holds them reversed).
HRESULT CallByDispid(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> args,
                     VARIANT* result = nullptr, EXCEPINFO* excep = nullptr,
                     UINT* argErr = nullptr) {
  // For {workspace, 9} this gives rgvarg[0] = 9 and rgvarg[1] = workspace. The variants are copied
  // bit by bit, so strings and objects inside them remain borrowed from the test and are not
  // cleared here.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // An empty list is passed as a null pointer with a count of 0. The second and fourth fields say
  // that no argument is named; tests for named arguments build their own DISPPARAMS.
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  // The second parameter of Invoke is reserved and has to be IID_NULL.
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep,
                        argErr);
}

// The identifiers are written out here and not read from the member table, so renumbering the
// table makes these tests fail instead of following along.
constexpr DISPID kShowDialog = 0x60020101;
constexpr DISPID kSelectedFolder = 0x60020001;
// Script engines such as VBScript send both flags when a call used as a value could be either a
// property read with arguments or a method, so a property get must accept the combination.
constexpr WORD kGet = DISPATCH_PROPERTYGET | DISPATCH_METHOD;

// ---------------------------------------------------------------------------------------------
// GetIDsOfNames

struct NameRow {
  const OLECHAR* name;
  DISPID dispid;
};

TEST(DispatchNamesTest, FolderDialogNamesMatchWithoutRegardToCase) {
  FakeFolderDlg dlg;
  const NameRow rows[] = {
      {OLESTR("ShowDialog"), kShowDialog},
      {OLESTR("showdialog"), kShowDialog},
      {OLESTR("SHOWDIALOG"), kShowDialog},
      {OLESTR("SelectedFolder"), kSelectedFolder},
      {OLESTR("selectedFOLDER"), kSelectedFolder},
  };
  for (const NameRow& row : rows) {
    // GetIDsOfNames takes an array of non-const strings though it only reads them, hence the cast.
    LPOLESTR names[] = {const_cast<LPOLESTR>(row.name)};
    // Starting from a value that is no member's identifier shows that the call wrote the slot.
    DISPID id = kUntouched;
    EXPECT_EQ(S_OK, dlg.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(row.dispid, id);
  }
}

TEST(DispatchNamesTest, MainNamesGiveTheTableDispids) {
  MainFakeObject main;
  // FileSummary is looked up by its property name, without the get_ of the C++ method, and its
  // identifier lies outside the run of the methods. The last row is in lower case to check that
  // case is ignored here too.
  const NameRow rows[] = {
      {OLESTR("AddFile"), 0x60020101},
      {OLESTR("CheckoutFile"), 0x60020102},
      {OLESTR("CheckinFile"), 0x60020103},
      {OLESTR("GetFile"), 0x60020104},
      {OLESTR("UndoCheckout"), 0x60020105},
      {OLESTR("MakeLinkedFileEmbedded"), 0x60020106},
      {OLESTR("FileSummary"), 0x60020001},
      {OLESTR("GetLatestVersion"), 0x60020107},
      {OLESTR("isfilecheckedouttome"), 0x60020108},
  };
  for (const NameRow& row : rows) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(row.name)};
    DISPID id = kUntouched;
    EXPECT_EQ(S_OK, main.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(row.dispid, id);
  }
}

TEST(DispatchNamesTest, UnknownNameGivesDispidUnknown) {
  FakeFolderDlg dlg;
  // The rows cover a known name with a letter added, a prefix of a known name, empty text, and a
  // member that exists on the Main interface but not on this one.
  const OLECHAR* const kUnknown[] = {OLESTR("ShowDialogs"), OLESTR("Show"), OLESTR(""),
                                     OLESTR("AddFile")};
  for (const OLECHAR* name : kUnknown) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = kUntouched;
    EXPECT_EQ(DISP_E_UNKNOWNNAME, dlg.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    // The slot is written even though the call fails: DISPID_UNKNOWN replaces the starting value.
    EXPECT_EQ(DISPID_UNKNOWN, id);
  }
}

TEST(DispatchNamesTest, FurtherNamesAreParameterPositions) {
  FakeFolderDlg dlg;
  // The first name is the member and the rest are its parameters, in any order and any case. The
  // identifiers come back in the order asked: lParentHWnd is the second parameter, so position 1,
  // and pWorkspace is position 0.
  LPOLESTR names[] = {const_cast<LPOLESTR>(OLESTR("ShowDialog")),
                      const_cast<LPOLESTR>(OLESTR("LPARENTHWND")),
                      const_cast<LPOLESTR>(OLESTR("pWorkspace"))};
  DISPID ids[3] = {kUntouched, kUntouched, kUntouched};
  EXPECT_EQ(S_OK, dlg.GetIDsOfNames(IID_NULL, names, 3, LOCALE_USER_DEFAULT, ids));
  EXPECT_EQ(kShowDialog, ids[0]);
  EXPECT_EQ(1, ids[1]);
  EXPECT_EQ(0, ids[2]);

  LPOLESTR wrong[] = {const_cast<LPOLESTR>(OLESTR("ShowDialog")),
                      const_cast<LPOLESTR>(OLESTR("hwnd"))};
  DISPID wrongIds[2] = {kUntouched, kUntouched};
  EXPECT_EQ(DISP_E_UNKNOWNNAME, dlg.GetIDsOfNames(IID_NULL, wrong, 2, LOCALE_USER_DEFAULT, wrongIds));
  // One bad parameter name fails the call as a whole, yet the names that were found keep their
  // identifiers and only the bad one becomes DISPID_UNKNOWN.
  EXPECT_EQ(kShowDialog, wrongIds[0]);
  EXPECT_EQ(DISPID_UNKNOWN, wrongIds[1]);
}

// The first parameter is reserved and must be IID_NULL. Even the identifier of the interface the
// object really implements is refused.
TEST(DispatchNamesTest, RejectsAnInterfaceIdentifier) {
  FakeFolderDlg dlg;
  LPOLESTR names[] = {const_cast<LPOLESTR>(OLESTR("ShowDialog"))};
  DISPID id = kUntouched;
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            dlg.GetIDsOfNames(qv::IID_IQVCCheckoutFolderDlg, names, 1, LOCALE_USER_DEFAULT, &id));
}

// ---------------------------------------------------------------------------------------------
// Type information

TEST(DispatchTypeInfoTest, CountAndTypeInfoAgree) {
  FakeFolderDlg dlg;
  UINT count = 0xdeadbeef;
  ASSERT_EQ(S_OK, dlg.GetTypeInfoCount(&count));
  EXPECT_EQ(E_POINTER, dlg.GetTypeInfoCount(nullptr));
  // Starts as a non-null pointer so that the branch without type information can check that a
  // failed call still sets it to null.
  ITypeInfo* pti = reinterpret_cast<ITypeInfo*>(0xdeadbeef);
#if defined(_WIN32)
  // The type library's own description of the interface.
  EXPECT_EQ(1u, count);
  ASSERT_EQ(S_OK, dlg.GetTypeInfo(0, LOCALE_USER_DEFAULT, &pti));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, pti->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(qv::IID_IQVCCheckoutFolderDlg, attr->guid));
  pti->ReleaseTypeAttr(attr);
  pti->Release();
  EXPECT_EQ(DISP_E_BADINDEX, dlg.GetTypeInfo(1, LOCALE_USER_DEFAULT, &pti));
#else
  // No type-information objects exist on this platform: there is none to hand out.
  EXPECT_EQ(0u, count);
  EXPECT_EQ(DISP_E_BADINDEX, dlg.GetTypeInfo(0, LOCALE_USER_DEFAULT, &pti));
  EXPECT_EQ(nullptr, pti);
#endif
}

// ---------------------------------------------------------------------------------------------
// Invoke: arguments

struct CoercionRow {
  const char* what;
  VARIANT arg;
  LONG expected;
};

// A script passes numbers as whatever type it holds them in; the member sees a long.
TEST(DispatchInvokeTest, CoercesTheParentWindowArgument) {
  // The by-reference variant points at this local, which has to stay alive while the rows are in
  // use.
  LONG byRefValue = 11;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  byRef.plVal = &byRefValue;
  // Declared outside the table because the row borrows the string; a temporary would be freed
  // before the first call.
  Bstr bstrNumber = Bstr::Copy(OLESTR("42"));
  // Three rows need care: 2.5 lies midway and goes to the even neighbour 2, not 3; true becomes -1
  // because VARIANT_TRUE has all bits set; the missing marker yields the declared default 0, the
  // same number as an empty variant but by another route.
  const CoercionRow rows[] = {
      {"long", MakeI4(-7), -7},
      {"short", MakeI2(5), 5},
      {"double, rounded half to even", MakeR8(2.5), 2},
      {"decimal text", MakeBstr(bstrNumber), 42},
      {"boolean true", MakeBool(true), -1},
      {"long by reference", byRef, 11},
      {"empty", MakeEmpty(), 0},
      {"missing marker takes the default", MakeMissing(), 0},
  };
  for (const CoercionRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh fake for each row starts the call count at 0 and the parent at kUntouched, so
    // nothing carries over from the row before.
    FakeFolderDlg dlg;
    CountingDispatch workspace;
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(S_OK, CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD,
                                 {MakeDispatch(&workspace), row.arg}, &result));
    EXPECT_EQ(1, dlg.showCalls);
    EXPECT_EQ(row.expected, dlg.lastParent);
    EXPECT_EQ(&workspace, dlg.lastWorkspace);
    // The count is back at 1 after the call: any reference taken while converting the arguments
    // was given up again.
    EXPECT_EQ(1u, workspace.Refs());
    // The member's [out, retval] parameter pbDialogOK comes back as the call's result, typed as a
    // boolean.
    EXPECT_EQ(VT_BOOL, result.vt);
    EXPECT_EQ(VARIANT_TRUE, result.boolVal);
  }
}

// Here the list is simply one argument shorter, with no missing marker. The member must still
// receive 0, which differs from the kUntouched it started with.
TEST(DispatchInvokeTest, OmittedParentWindowIsZero) {
  FakeFolderDlg dlg;
  CountingDispatch workspace;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD, {MakeDispatch(&workspace)},
                               &result));
  EXPECT_EQ(0, dlg.lastParent);
  EXPECT_EQ(VARIANT_TRUE, result.boolVal);
}

// A script's Nothing, a null object, reaches the member as null.
TEST(DispatchInvokeTest, NothingReachesTheMemberAsNull) {
  // What counts is the type tag: VT_DISPATCH with a null pointer is an object argument and is
  // accepted, while the untyped empties in the next test are not.
  FakeFolderDlg dlg;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK,
            CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD, {MakeDispatch(nullptr), MakeI4(3)},
                         &result));
  EXPECT_EQ(nullptr, dlg.lastWorkspace);
  EXPECT_EQ(3, dlg.lastParent);
}

// The automation runtime makes no object out of an empty variant or the null value (VT_NULL):
// they are refused like any other value that is not an object.
TEST(DispatchInvokeTest, EmptyAndNullValuesAreNoObjects) {
  VARIANT scriptNull;
  VariantInit(&scriptNull);
  scriptNull.vt = VT_NULL;
  const VARIANT kNoObjects[] = {MakeEmpty(), scriptNull};
  for (const VARIANT& arg : kNoObjects) {
    FakeFolderDlg dlg;
    EXPECT_EQ(DISP_E_TYPEMISMATCH,
              CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD, {arg, MakeI4(3)}));
    // The refusal comes before the member is entered, so the fake has counted no call.
    EXPECT_EQ(0, dlg.showCalls);
  }
}

TEST(DispatchInvokeTest, NamedParentWindowArgument) {
  FakeFolderDlg dlg;
  CountingDispatch workspace;
  // rgvarg: the named argument first, then the positional one.
  VARIANT args[2] = {MakeI4(9), MakeDispatch(&workspace)};
  // A named argument is identified by its parameter position, the number GetIDsOfNames gives for
  // lParentHWnd.
  DISPID named[1] = {1};
  // The count of 2 covers both arguments, and the 1 says how many of them are named. named[0]
  // belongs to args[0], so 9 goes to position 1 and the workspace fills position 0.
  DISPPARAMS params = {args, named, 2, 1};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, dlg.Invoke(kShowDialog, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                             &result, nullptr, nullptr));
  EXPECT_EQ(9, dlg.lastParent);
  EXPECT_EQ(&workspace, dlg.lastWorkspace);
}

// One call that has to fail before reaching the member, with the arguments in natural order.
struct BadArgumentRow {
  const char* what;
  std::vector<VARIANT> args;
  HRESULT expected;
};

// Arguments that cannot be made into the member's parameters never reach the member.
TEST(DispatchInvokeTest, RefusesArgumentsThatDoNotFit) {
  CountingDispatch workspace;
  Bstr bstrWord = Bstr::Copy(OLESTR("abc"));
  // ShowDialog takes two arguments from the caller; the result parameter does not count, so three
  // are too many. The workspace is not optional, so none at all is too few, whereas the lone
  // number fails on its type because the count of one is allowed.
  const BadArgumentRow rows[] = {
      {"text that is no number", {MakeDispatch(&workspace), MakeBstr(bstrWord)}, DISP_E_TYPEMISMATCH},
      {"too many arguments", {MakeDispatch(&workspace), MakeI4(1), MakeI4(2)}, DISP_E_BADPARAMCOUNT},
      {"no arguments", {}, DISP_E_BADPARAMCOUNT},
      {"a number for the workspace", {MakeI4(1)}, DISP_E_TYPEMISMATCH},
  };
  for (const BadArgumentRow& row : rows) {
    SCOPED_TRACE(row.what);
    FakeFolderDlg dlg;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(row.expected, CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD, row.args, &result));
    EXPECT_EQ(0, dlg.showCalls);
    // A refused call leaves the result variant as it was initialised, so there is nothing for the
    // caller to clear.
    EXPECT_EQ(VT_EMPTY, result.vt);
    EXPECT_EQ(1u, workspace.Refs());
  }
}

TEST(DispatchInvokeTest, ArgumentErrorNamesTheArgument) {
  FakeFolderDlg dlg;
  CountingDispatch workspace;
  Bstr bstrWord = Bstr::Copy(OLESTR("abc"));
  // Starts at a value that is no index, so that a 0 reported for the first rgvarg slot can be told
  // from a value left unset.
  UINT argErr = 0xdeadbeef;
  EXPECT_EQ(DISP_E_TYPEMISMATCH,
            CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD,
                         {MakeDispatch(&workspace), MakeBstr(bstrWord)}, nullptr, nullptr, &argErr));
#if defined(_WIN32)
  // Wine's type-library Invoke leaves the index unset; Windows' own sets it as below.
  EXPECT_TRUE(argErr == 0u || argErr == 0xdeadbeef);
#else
  // rgvarg index: the second argument sits first.
  EXPECT_EQ(0u, argErr);
#endif
}

TEST(DispatchInvokeTest, MainArgumentsReachTheVtableSlot) {
  MainFakeObject main;
  CountingDispatch workspace;
  Bstr bstrPath = Bstr::Copy(OLESTR("C:\\data\\report.txt"));
  VARIANT result;
  VariantInit(&result);
  // The short 1 is passed for a boolean parameter and has to arrive as VARIANT_TRUE, -1, not as 1.
  // With three different types in a row, arguments delivered in the wrong order would be noticed
  // too.
  ASSERT_EQ(S_OK, CallByDispid(&main, 0x60020101, DISPATCH_METHOD,
                               {MakeBstr(bstrPath), MakeI2(1), MakeDispatch(&workspace)}, &result));
  EXPECT_EQ(1, main.calls);
  EXPECT_EQ(std::basic_string<OLECHAR>(OLESTR("C:\\data\\report.txt")), main.lastPath);
  EXPECT_EQ(VARIANT_TRUE, main.lastLinked);
  EXPECT_EQ(&workspace, main.lastWorkspace);
  EXPECT_EQ(1u, workspace.Refs());
  // The new file's number is the [out, retval] parameter of AddFile and becomes the result, typed
  // VT_I4.
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(4711, result.lVal);
}

// DISPID 0x60020001 on Main is FileSummary, a property read with arguments.
TEST(DispatchInvokeTest, PropertyDispidReachesFileSummary) {
  MainFakeObject main;
  CountingDispatch workspace;
  VARIANT result;
  VariantInit(&result);
  // The short 12 is widened to the long the member takes.
  ASSERT_EQ(S_OK, CallByDispid(&main, 0x60020001, kGet, {MakeI2(12), MakeDispatch(&workspace)},
                               &result));
  EXPECT_EQ(1, main.calls);
  EXPECT_EQ(12, main.lastOid);
  EXPECT_EQ(&workspace, main.lastWorkspace);
  // A null interface is still an object result: the type is VT_DISPATCH with a null pointer, not
  // VT_EMPTY.
  EXPECT_EQ(VT_DISPATCH, result.vt);
  EXPECT_EQ(nullptr, result.pdispVal);
}

// ---------------------------------------------------------------------------------------------
// Invoke: members and results

TEST(DispatchInvokeTest, PropertyReadGivesANewString) {
  FakeFolderDlg dlg;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, CallByDispid(&dlg, kSelectedFolder, DISPATCH_PROPERTYGET, {}, &result));
  // Fatal, because the lines after it read bstrVal, which means nothing if the variant holds
  // another type.
  ASSERT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(0, OleStrCmp(OLESTR("/home/user/checkout"), result.bstrVal));
  // The result variant owns the string the member allocated, and clearing it frees the string.
  VariantClear(&result);
}

// Without a place for the result, the result is released, not leaked (the sanitizer build
// would report it).
TEST(DispatchInvokeTest, ResultWithoutPlaceIsReleased) {
  FakeFolderDlg dlg;
  EXPECT_EQ(S_OK, CallByDispid(&dlg, kSelectedFolder, kGet, {}, nullptr));
  // The getter runs although nobody wants its value.
  EXPECT_EQ(1, dlg.selectedCalls);
}

TEST(DispatchInvokeTest, UnknownMembersAndWrongKinds) {
  FakeFolderDlg dlg;
  CountingDispatch workspace;
  // This number belongs to a method of the Main interface; the dialog has no such member.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, CallByDispid(&dlg, 0x60020102, DISPATCH_METHOD, {}));
  // Seven hexadecimal digits, as in the file summary's numbering, and so a different number from
  // kSelectedFolder, 0x60020001.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND, CallByDispid(&dlg, 0x06002001, kGet, {}));
  // The next two calls use valid identifiers with the wrong kind of access: writing a property
  // that can only be read, and reading a method as a property. Each is reported as a missing
  // member, not as a bad argument.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            CallByDispid(&dlg, kSelectedFolder, DISPATCH_PROPERTYPUT, {MakeI4(1)}));
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            CallByDispid(&dlg, kShowDialog, DISPATCH_PROPERTYGET, {MakeDispatch(&workspace)}));
  EXPECT_EQ(0, dlg.showCalls + dlg.selectedCalls);
  // The reserved identifier is wrong here, and the call is refused with that error although the
  // DISPPARAMS pointer is null as well.
  EXPECT_EQ(DISP_E_UNKNOWNINTERFACE,
            dlg.Invoke(kShowDialog, qv::IID_IQVCCheckoutFolderDlg, LOCALE_USER_DEFAULT,
                       DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Invoke: failures

void ClearExcepInfo(EXCEPINFO* excep) {
  SysFreeString(excep->bstrSource);
  SysFreeString(excep->bstrDescription);
  SysFreeString(excep->bstrHelpFile);
}

TEST(DispatchExceptionTest, FailureCarriesTheThreadsErrorInformation) {
  FakeFolderDlg dlg;
  dlg.failWith = E_INVALIDARG;
  EXCEPINFO excep;
  // Filled with a nonzero pattern so that a field the server forgets to write is noticed. This
  // includes bstrHelpFile, which no check reads but ClearExcepInfo frees.
  std::memset(&excep, 0xab, sizeof excep);
  VARIANT result;
  VariantInit(&result);
  // The member's own code does not come back directly: Invoke returns DISP_E_EXCEPTION and
  // E_INVALIDARG travels in scode.
  EXPECT_EQ(DISP_E_EXCEPTION, CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD,
                                           {MakeDispatch(nullptr)}, &result, &excep));
  EXPECT_EQ(E_INVALIDARG, excep.scode);
  EXPECT_EQ(0, OleStrCmp(OLESTR("the chooser broke"), excep.bstrDescription));
  EXPECT_EQ(0, OleStrCmp(OLESTR("FakeFolderDlg"), excep.bstrSource));
  ClearExcepInfo(&excep);
  // The description went to the caller's EXCEPINFO; the slot is empty.
  IErrorInfo* perrinfo = reinterpret_cast<IErrorInfo*>(0xdeadbeef);
  EXPECT_EQ(S_FALSE, GetErrorInfo(0, &perrinfo));
  EXPECT_EQ(nullptr, perrinfo);
}

// A description left on the thread before the call does not pose as this call's.
TEST(DispatchExceptionTest, StaleErrorInformationIsNotReported) {
  FakeFolderDlg dlg;
  dlg.failWith = E_FAIL;
  // The fake fails without describing the failure, so any text in the EXCEPINFO could only come
  // from the object published on the next line.
  dlg.publishOnFailure = false;
  PublishError(OLESTR("an earlier failure"), OLESTR("Elsewhere"));
  EXCEPINFO excep;
  std::memset(&excep, 0, sizeof excep);
  EXPECT_EQ(DISP_E_EXCEPTION,
            CallByDispid(&dlg, kShowDialog, DISPATCH_METHOD, {MakeDispatch(nullptr)}, nullptr, &excep));
  EXPECT_EQ(E_FAIL, excep.scode);
  EXPECT_EQ(nullptr, excep.bstrDescription);
  ClearExcepInfo(&excep);
  // Empties the thread's slot so that nothing published here can reach a later test on the same
  // thread.
  SetErrorInfo(0, nullptr);
}

}  // namespace
