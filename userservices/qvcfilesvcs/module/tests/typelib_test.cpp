// The type library widl compiled, read back through the automation runtime and held against
// the member table: every name, DISPID, kind, parameter, flag, default and help string.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/com/module_file.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::plat::InterfaceDesc;
using qv::plat::MemberDesc;
using qv::plat::ParamDesc;

// Null reads as an empty string, so a missing name or help string compares equal to an empty one
// in the checks below.
std::wstring Text(const OLECHAR* text) { return text != nullptr ? text : L""; }
std::wstring Text(const Bstr& text) { return text.Text(); }

// This program's own file, which carries the type library as TYPELIB 1 as the DLL does, or the
// built QVCFileSvcs.dll beside it.
std::wstring CarrierPath(bool dll) {
  Bstr bstrPath;
  // EXPECT is used rather than ASSERT because a fatal assertion returns without a value, which a
  // function returning a string cannot do.
  EXPECT_EQ(S_OK, qv::plat::GetModuleFilePath(&bstrPath));
  std::wstring path = Text(bstrPath);
  if (dll) path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"QVCFileSvcs.dll";
  return path;
}

ComPtr<ITypeLib> LoadCarriedTypeLib(bool dll) {
  ComPtr<ITypeLib> spLib;
  // REGKIND_NONE loads the library without registering it, so running the tests leaves the
  // machine's registry as it was. A failed load is recorded here and leaves no usable pointer,
  // which is why the tests assert on the result before using it.
  EXPECT_EQ(S_OK, LoadTypeLibEx(CarrierPath(dll).c_str(), REGKIND_NONE, spLib.Receive()));
  return spLib;
}

struct Documentation {
  Bstr name;
  Bstr help;
};

// With MEMBERID_NIL this reads the name and help of the type itself, otherwise those of one
// member. The two Bstr owners take over the strings the runtime allocates.
Documentation DocumentationOf(ITypeInfo* pti, MEMBERID memid) {
  Documentation doc;
  EXPECT_EQ(S_OK, pti->GetDocumentation(memid, doc.name.Receive(), doc.help.Receive(), nullptr,
                                        nullptr));
  return doc;
}

// The parameter's type as the member table writes it: the value's type, with one level of
// pointer taken off an [out] parameter, and the library's own interfaces as VT_DISPATCH with
// their names.
void ExpectParamType(ITypeInfo* pti, const TYPEDESC& declared, const ParamDesc& param) {
  // Walks down the declared type one pointer at a time. An [out] BSTR* is VT_PTR to VT_BSTR, so
  // after one step VT_BSTR is compared with the table.
  const TYPEDESC* t = &declared;
  if ((param.flags & qv::plat::kParamOut) != 0) {
    ASSERT_EQ(VT_PTR, t->vt);
    t = t->lptdesc;
  }
  if (param.interfaceName == nullptr) {
    EXPECT_EQ(param.vt, t->vt);
    return;
  }
  // An interface value is itself a pointer to a user-defined type. An [out] interface parameter
  // therefore has two VT_PTR levels: the first came off above and the second is checked here.
  ASSERT_EQ(VT_PTR, t->vt);
  ASSERT_EQ(VT_USERDEFINED, t->lptdesc->vt);
  ComPtr<ITypeInfo> spRef;
  // An HREFTYPE has meaning just within the type info that supplied it, so it must be resolved
  // through pti.
  ASSERT_EQ(S_OK, pti->GetRefTypeInfo(t->lptdesc->hreftype, spRef.Receive()));
  EXPECT_EQ(Text(param.interfaceName), Text(DocumentationOf(spRef.Get(), MEMBERID_NIL).name));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, spRef->GetTypeAttr(&attr));
  EXPECT_TRUE((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0);
  spRef->ReleaseTypeAttr(attr);
}

// Checks the function at `index` against the table row at the same position, so the order of both
// matters. The caller keeps vtableStride across calls: index 0 sets it and later members use it.
void ExpectMember(ITypeInfo* pti, UINT index, const MemberDesc& member, UINT* vtableStride) {
  SCOPED_TRACE(Text(member.name));
  FUNCDESC* func = nullptr;
  ASSERT_EQ(S_OK, pti->GetFuncDesc(index, &func));
  EXPECT_EQ(member.dispid, func->memid);
  EXPECT_EQ(member.kind == qv::plat::MemberKind::kMethod ? INVOKE_FUNC : INVOKE_PROPERTYGET,
            func->invkind);
  EXPECT_EQ(CC_STDCALL, func->callconv);
  EXPECT_EQ(VT_HRESULT, func->elemdescFunc.tdesc.vt);
  // Vtable slots follow IUnknown's three and IDispatch's four operations, in table order.
  if (index == 0) *vtableStride = func->oVft / 7;
  EXPECT_EQ((7 + index) * *vtableStride, static_cast<UINT>(func->oVft));
  // Fatal, because the loops below index the function's parameters and names by the table's count.
  ASSERT_EQ(member.paramCount, func->cParams);

  // GetNames puts the member's name first and its parameters after it, so 16 entries hold a member
  // with up to 15 parameters. Each returned string belongs to the caller and is freed in the loop.
  BSTR names[16] = {};
  UINT got = 0;
  ASSERT_EQ(S_OK, pti->GetNames(func->memid, names, 16, &got));
  ASSERT_EQ(1u + member.paramCount, got);
  EXPECT_EQ(Text(member.name), names[0]);
  for (UINT i = 0; i < got; ++i) {
    if (i > 0) {
      EXPECT_EQ(Text(member.params[i - 1].name), names[i]);
    }
    SysFreeString(names[i]);
  }

  for (uint16_t p = 0; p < member.paramCount; ++p) {
    const ParamDesc& param = member.params[p];
    // The element array is part of func's memory, so ReleaseFuncDesc has to wait until the
    // parameters are done.
    const ELEMDESC& elem = func->lprgelemdescParam[p];
    SCOPED_TRACE(Text(param.name));
    EXPECT_EQ(param.flags, elem.paramdesc.wParamFlags);
    ExpectParamType(pti, elem.tdesc, param);
    if ((param.flags & qv::plat::kParamHasDefault) != 0) {
      // pparamdescex is filled in just for a parameter with a default, so it is read under the
      // flag alone.
      ASSERT_NE(nullptr, elem.paramdesc.pparamdescex);
      VARIANT asLong;
      VariantInit(&asLong);
      // The library stores a default in the parameter's own type. Converting it to VT_I4 lets one
      // integer column in the table serve them all; a VARIANT_BOOL true, for instance, becomes -1.
      // The converted value owns nothing and needs no clearing.
      ASSERT_EQ(S_OK,
                VariantChangeType(&asLong, &elem.paramdesc.pparamdescex->varDefaultValue, 0, VT_I4));
      EXPECT_EQ(param.defaultValue, asLong.lVal);
    }
  }
  Documentation doc = DocumentationOf(pti, func->memid);
  EXPECT_EQ(Text(member.name), Text(doc.name));
  EXPECT_EQ(Text(member.helpString), Text(doc.help));
  pti->ReleaseFuncDesc(func);
}

void ExpectInterface(ITypeLib* plib, const InterfaceDesc& iface) {
  SCOPED_TRACE(Text(iface.name));
  ComPtr<ITypeInfo> spDispatch;
  // For a dual interface the lookup by IID gives the dispatch side, so TKIND_DISPATCH is expected
  // first and the vtable side is reached from it.
  ASSERT_EQ(S_OK, plib->GetTypeInfoOfGuid(*iface.iid, spDispatch.Receive()));
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(S_OK, spDispatch->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_DISPATCH, attr->typekind);
  EXPECT_TRUE((attr->wTypeFlags & TYPEFLAG_FDUAL) != 0);
  EXPECT_EQ(0, attr->wMajorVerNum);
  EXPECT_EQ(0, attr->wMinorVerNum);
  spDispatch->ReleaseTypeAttr(attr);
  Documentation doc = DocumentationOf(spDispatch.Get(), MEMBERID_NIL);
  EXPECT_EQ(Text(iface.name), Text(doc.name));
  EXPECT_EQ(Text(iface.helpString), Text(doc.help));

  // The vtable side of the dual interface: derived from IDispatch, own members only.
  HREFTYPE hrefInterface = 0;
  // Index -1 is the automation convention for asking a dual dispatch interface for its vtable
  // partner.
  ASSERT_EQ(S_OK, spDispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &hrefInterface));
  ComPtr<ITypeInfo> spInterface;
  ASSERT_EQ(S_OK, spDispatch->GetRefTypeInfo(hrefInterface, spInterface.Receive()));
  ASSERT_EQ(S_OK, spInterface->GetTypeAttr(&attr));
  EXPECT_EQ(TKIND_INTERFACE, attr->typekind);
  // The mask limits the comparison to these two flags, so others may be set without failing the
  // test.
  EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION,
            attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
  EXPECT_EQ(iface.memberCount, attr->cFuncs);
  EXPECT_EQ(0, attr->cVars);
  // The count is copied out because attr is invalid once it has been released.
  const UINT funcs = attr->cFuncs;
  spInterface->ReleaseTypeAttr(attr);

  HREFTYPE hrefBase = 0;
  // Implemented type 0 of a vtable interface is its direct base.
  ASSERT_EQ(S_OK, spInterface->GetRefTypeOfImplType(0, &hrefBase));
  ComPtr<ITypeInfo> spBase;
  ASSERT_EQ(S_OK, spInterface->GetRefTypeInfo(hrefBase, spBase.Receive()));
  ASSERT_EQ(S_OK, spBase->GetTypeAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(IID_IDispatch, attr->guid));
  spBase->ReleaseTypeAttr(attr);

  UINT stride = 0;
  // Both bounds are needed because a count mismatch above is not fatal: the loop then stops at the
  // shorter list. A fatal failure inside ExpectMember ends just that call, so the remaining
  // members are still checked.
  for (UINT f = 0; f < funcs && f < iface.memberCount; ++f) {
    ExpectMember(spInterface.Get(), f, iface.members[f], &stride);
  }
}

// Over the test program's copy and the DLL's own.
class TypeLibraryFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(TypeLibraryFileTest, LibraryAttributes) {
  ComPtr<ITypeLib> spLib = LoadCarriedTypeLib(GetParam());
  ASSERT_TRUE(spLib);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(S_OK, spLib->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(*qv::kQVCFileSvcsTypeLib.libid, attr->guid));
  EXPECT_EQ(qv::kQVCFileSvcsTypeLib.majorVersion, attr->wMajorVerNum);
  EXPECT_EQ(qv::kQVCFileSvcsTypeLib.minorVersion, attr->wMinorVerNum);
  EXPECT_EQ(0u, attr->lcid);
  EXPECT_EQ(SYS_WIN32, attr->syskind);
  spLib->ReleaseTLibAttr(attr);

  Bstr bstrName, bstrHelp;
  // Index -1 asks for the documentation of the library itself instead of one of its types.
  ASSERT_EQ(S_OK, spLib->GetDocumentation(-1, bstrName.Receive(), bstrHelp.Receive(), nullptr,
                                          nullptr));
  EXPECT_EQ(Text(qv::kQVCFileSvcsTypeLib.name), Text(bstrName));
  EXPECT_EQ(Text(qv::kQVCFileSvcsTypeLib.helpString), Text(bstrHelp));
  // Exactly the table's interfaces and classes, nothing else.
  EXPECT_EQ(static_cast<UINT>(qv::kQVCFileSvcsTypeLib.interfaceCount +
                              qv::kQVCFileSvcsTypeLib.coclassCount),
            spLib->GetTypeInfoCount());
}

TEST_P(TypeLibraryFileTest, InterfacesMatchTheMemberTable) {
  ComPtr<ITypeLib> spLib = LoadCarriedTypeLib(GetParam());
  ASSERT_TRUE(spLib);
  for (uint16_t i = 0; i < qv::kQVCFileSvcsTypeLib.interfaceCount; ++i) {
    ExpectInterface(spLib.Get(), *qv::kQVCFileSvcsTypeLib.interfaces[i]);
  }
}

TEST_P(TypeLibraryFileTest, ClassesMatchTheTable) {
  ComPtr<ITypeLib> spLib = LoadCarriedTypeLib(GetParam());
  ASSERT_TRUE(spLib);
  for (uint16_t c = 0; c < qv::kQVCFileSvcsTypeLib.coclassCount; ++c) {
    const qv::plat::CoclassDesc& coclass = qv::kQVCFileSvcsTypeLib.coclasses[c];
    SCOPED_TRACE(Text(coclass.name));
    ComPtr<ITypeInfo> spClass;
    ASSERT_EQ(S_OK, spLib->GetTypeInfoOfGuid(*coclass.clsid, spClass.Receive()));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, spClass->GetTypeAttr(&attr));
    EXPECT_EQ(TKIND_COCLASS, attr->typekind);
    // This flag is a statement in the type library and does not show that a class object exists.
    EXPECT_TRUE((attr->wTypeFlags & TYPEFLAG_FCANCREATE) != 0);
    ASSERT_EQ(coclass.interfaceCount, attr->cImplTypes);
    // Released here because attr is reused for each implemented interface below.
    spClass->ReleaseTypeAttr(attr);
    Documentation doc = DocumentationOf(spClass.Get(), MEMBERID_NIL);
    EXPECT_EQ(Text(coclass.name), Text(doc.name));
    EXPECT_EQ(Text(coclass.helpString), Text(doc.help));
    for (uint16_t i = 0; i < coclass.interfaceCount; ++i) {
      // Starts at -1 so that a call that succeeds without writing the flags is noticed.
      INT flags = -1;
      ASSERT_EQ(S_OK, spClass->GetImplTypeFlags(i, &flags));
      EXPECT_EQ(coclass.interfaces[i].flags, flags);
      HREFTYPE href = 0;
      ASSERT_EQ(S_OK, spClass->GetRefTypeOfImplType(i, &href));
      ComPtr<ITypeInfo> spImpl;
      ASSERT_EQ(S_OK, spClass->GetRefTypeInfo(href, spImpl.Receive()));
      ASSERT_EQ(S_OK, spImpl->GetTypeAttr(&attr));
      // Both sides of a dual interface share one IID, so the comparison holds whichever side the
      // reference leads to.
      EXPECT_TRUE(IsEqualGUID(*coclass.interfaces[i].iface->iid, attr->guid));
      spImpl->ReleaseTypeAttr(attr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, TypeLibraryFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "TheDll" : "ThisProgram");
                         });

// The DLL exports its four entry points by name with the ordinals 1 to 4.
TEST(ComponentDllTest, ExportsByNameAndOrdinal) {
  // The full path makes the loader take the DLL beside this program instead of searching for one.
  HMODULE module = LoadLibraryW(CarrierPath(true).c_str());
  ASSERT_NE(nullptr, module);
  // The order is significant: the name at index 0 must have ordinal 1, and so on up to ordinal 4.
  const char* const kNames[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                "DllUnregisterServer"};
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    FARPROC byName = GetProcAddress(module, kNames[ordinal - 1]);
    ASSERT_NE(nullptr, byName) << kNames[ordinal - 1];
    // MAKEINTRESOURCEA passes the number in place of a name pointer, which makes GetProcAddress
    // look up by ordinal. Equal addresses show that both routes reach the same function.
    EXPECT_EQ(byName, GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) << kNames[ordinal - 1];
  }
  EXPECT_EQ(nullptr, GetProcAddress(module, MAKEINTRESOURCEA(5)));
  FreeLibrary(module);
}

}  // namespace
