// The member table itself: the identifier scheme, and the numbering rules of the DISPIDs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/interfaces/type_library.h"

namespace {

using qv::plat::InterfaceDesc;
using qv::plat::MemberDesc;
using qv::plat::MemberKind;

// Narrows table text for comparison and for failure messages. Casting each unit to char is enough
// for plain ASCII names but would garble others. A null pointer gives an empty string, so a
// missing help text fails a check instead of crashing.
std::string Ascii(const OLECHAR* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Folds ASCII letters only and ignores the locale. Two names that differ just in case then collide
// in a set, as they would in a lookup by name that ignores case.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Every identifier of the component shares the last four groups of the library's.
TEST(TypeLibraryTableTest, IdentifiersFollowTheScheme) {
  const GUID& lib = qv::LIBID_QVCFileSvcs;
  struct Row {
    const GUID* guid;
    uint32_t first;
  };
  // Only the first group tells the identifiers apart: 380000nn for the library, 380001nn for
  // interfaces and 380002nn for classes.
  const Row rows[] = {
      {&qv::LIBID_QVCFileSvcs, 0x38000000},          {&qv::IID_IQVCFileSvcsMain, 0x38000101},
      {&qv::IID_IQVCCheckoutFolderDlg, 0x38000102},  {&qv::IID_IQVCFileSvcsMainEvents, 0x38000103},
      {&qv::IID_IQVCFileSummary, 0x38000104},        {&qv::CLSID_Main, 0x38000201},
      {&qv::CLSID_QVCCheckoutFolderDlg, 0x38000202}, {&qv::CLSID_QVCFileSummary, 0x38000203},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.first, row.guid->Data1);
    EXPECT_EQ(lib.Data2, row.guid->Data2);
    EXPECT_EQ(lib.Data3, row.guid->Data3);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lib.Data4[i], row.guid->Data4[i]);
  }
}

TEST(TypeLibraryTableTest, LibraryNamesItsInterfacesAndClasses) {
  const qv::plat::TypeLibDesc& lib = qv::kQVCFileSvcsTypeLib;
  EXPECT_EQ("QVCFileSvcs", Ascii(lib.name));
  EXPECT_EQ("QVCFileSvcs Version 38.0", Ascii(lib.helpString));
  EXPECT_EQ(380, lib.majorVersion);
  EXPECT_EQ(0, lib.minorVersion);
  // Fatal, because the loops below rely on the arrays having the expected length and order.
  ASSERT_EQ(4, lib.interfaceCount);
  ASSERT_EQ(3, lib.coclassCount);
  // Interfaces in the order of their identifiers 380001nn.
  for (uint16_t i = 0; i < lib.interfaceCount; ++i) {
    // For i = 1 this expects 0x38000102, the folder dialog. The position in the list is therefore
    // tied to the identifier, and reordering the list breaks the test.
    EXPECT_EQ(0x38000101u + i, lib.interfaces[i]->iid->Data1) << Ascii(lib.interfaces[i]->name);
    EXPECT_EQ(Ascii(lib.interfaces[i]->name) + " Interface", Ascii(lib.interfaces[i]->helpString));
  }
  for (uint16_t i = 0; i < lib.coclassCount; ++i) {
    EXPECT_EQ(0x38000201u + i, lib.coclasses[i].clsid->Data1) << Ascii(lib.coclasses[i].name);
  }
}

// Within one interface a name or a DISPID leads to exactly one member, whatever the case.
TEST(TypeLibraryTableTest, NamesAndDispidsAreUniquePerInterface) {
  const qv::plat::TypeLibDesc& lib = qv::kQVCFileSvcsTypeLib;
  for (uint16_t i = 0; i < lib.interfaceCount; ++i) {
    const InterfaceDesc& iface = *lib.interfaces[i];
    std::set<std::string> names;
    std::set<DISPID> dispids;
    // The events interface has no members and a null member array; with a count of 0 the loop
    // never touches it.
    for (uint16_t m = 0; m < iface.memberCount; ++m) {
      // insert reports in second whether the value was new, so a repeated name or DISPID turns it
      // false.
      EXPECT_TRUE(names.insert(Upper(Ascii(iface.members[m].name))).second)
          << Ascii(iface.members[m].name);
      EXPECT_TRUE(dispids.insert(iface.members[m].dispid).second) << Ascii(iface.members[m].name);
      EXPECT_NE(nullptr, iface.members[m].invoke);
      EXPECT_FALSE(Ascii(iface.members[m].helpString).empty());
    }
  }
}

// Parameters: [in] ones first, at most one [out, retval] and only last, names unique.
TEST(TypeLibraryTableTest, RetvalIsTheLastParameter) {
  const qv::plat::TypeLibDesc& lib = qv::kQVCFileSvcsTypeLib;
  for (uint16_t i = 0; i < lib.interfaceCount; ++i) {
    const InterfaceDesc& iface = *lib.interfaces[i];
    for (uint16_t m = 0; m < iface.memberCount; ++m) {
      const MemberDesc& member = iface.members[m];
      std::set<std::string> names;
      for (uint16_t p = 0; p < member.paramCount; ++p) {
        const auto& param = member.params[p];
        bool retval = (param.flags & qv::plat::kParamRetval) != 0;
        // Out and retval have to occur together and in has to be their opposite, so a parameter is
        // either input or the result. Plain output and in-out parameters are ruled out.
        EXPECT_EQ(retval, (param.flags & qv::plat::kParamOut) != 0) << Ascii(member.name);
        EXPECT_EQ(!retval, (param.flags & qv::plat::kParamIn) != 0) << Ascii(member.name);
        if (retval) {
          // AddFile has four parameters, so its result must be at p = 3. This also limits a member
          // to one result, since two cannot both be last.
          EXPECT_EQ(member.paramCount - 1, p) << Ascii(member.name);
        }
        EXPECT_TRUE(names.insert(Upper(Ascii(param.name))).second) << Ascii(member.name);
      }
    }
  }
}

// Main's only property is 0x60020001; its methods count up from 0x60020101 in interface order,
// skipping the property.
TEST(TypeLibraryTableTest, MainNumbersMethodsPastItsProperty) {
  const InterfaceDesc& iface = qv::kIQVCFileSvcsMainDesc;
  ASSERT_EQ(9, iface.memberCount);
  // Advances on methods only. MakeLinkedFileEmbedded takes 0x60020106, FileSummary leaves the
  // counter alone, and GetLatestVersion gets 0x60020107.
  DISPID next = 0x60020101;
  int properties = 0;
  for (uint16_t m = 0; m < iface.memberCount; ++m) {
    const MemberDesc& member = iface.members[m];
    if (member.kind == MemberKind::kPropertyGet) {
      EXPECT_EQ(0x60020001, member.dispid) << Ascii(member.name);
      ++properties;
    } else {
      EXPECT_EQ(next++, member.dispid) << Ascii(member.name);
    }
  }
  EXPECT_EQ(1, properties);
  // The property sits among the methods, at the seventh place of the interface, although its
  // number is outside their run.
  EXPECT_EQ("FileSummary", Ascii(iface.members[6].name));
}

// The summary's DISPIDs have seven hexadecimal digits and follow the property order.
TEST(TypeLibraryTableTest, SummaryPropertiesCountFrom06002001) {
  const InterfaceDesc& iface = qv::kIQVCFileSummaryDesc;
  const char* const kOrder[] = {"OID", "Filename", "LinkPath", "CheckoutOwner", "IsLinked",
                                "Checksum"};
  // Fatal, because the loop indexes kOrder, which holds six names, by the member count.
  ASSERT_EQ(6, iface.memberCount);
  for (uint16_t m = 0; m < iface.memberCount; ++m) {
    EXPECT_EQ(kOrder[m], Ascii(iface.members[m].name));
    // The last one, Checksum, has m = 5 and so 0x06002006.
    EXPECT_EQ(0x06002001 + m, iface.members[m].dispid);
    EXPECT_EQ("property " + Ascii(iface.members[m].name), Ascii(iface.members[m].helpString));
    EXPECT_EQ(MemberKind::kPropertyGet, iface.members[m].kind);
  }
}

}  // namespace
