// QVCFileSummary: the snapshot's getters, null kept apart from empty, and its creation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/module_lock.h"
#include "userservices/qvcfilesvcs/summary/file_summary.h"
#include "userservices/qvcfilesvcs/summary/owned_text.h"

namespace {

using qv::Bstr;
using qv::ComPtr;
using qv::IQVCFileSummary;
using OleString = std::basic_string<OLECHAR>;

// Out arguments start with this value, so a getter that reports success without writing is caught.
// It must never be dereferenced or freed.
const BSTR kBstrSentinel = reinterpret_cast<BSTR>(0xdeadbeef);

// ---------------------------------------------------------------------------------------------
// OwnedText

TEST(OwnedTextTest, KeepsNullApartFromEmpty) {
  qv::OwnedText text;
  EXPECT_EQ(nullptr, text.Get());
  // An empty text still needs one allocated element for its terminator, so the pointer is non-null
  // while the length is 0.
  ASSERT_EQ(S_OK, text.Assign(OLESTR("")));
  ASSERT_NE(nullptr, text.Get());
  EXPECT_EQ(0u, OleStrLen(text.Get()));
  ASSERT_EQ(S_OK, text.Assign(nullptr));
  EXPECT_EQ(nullptr, text.Get());
}

TEST(OwnedTextTest, CopiesAndReplaces) {
  // A writable array, so that the source can be altered after the copy. If the object had kept the
  // pointer, the stored text would read "Xirst".
  OLECHAR source[] = OLESTR("first");
  qv::OwnedText text;
  ASSERT_EQ(S_OK, text.Assign(source));
  EXPECT_NE(source, text.Get());
  source[0] = OLESTR('X');
  EXPECT_EQ(0, OleStrCmp(OLESTR("first"), text.Get()));
  ASSERT_EQ(S_OK, text.Assign(OLESTR("second")));
  EXPECT_EQ(0, OleStrCmp(OLESTR("second"), text.Get()));
}

// Assigning the held copy, or a part of it, never reads freed memory (the sanitizer build
// would say so).
TEST(OwnedTextTest, AssigningItselfOrItsTail) {
  qv::OwnedText text;
  ASSERT_EQ(S_OK, text.Assign(OLESTR("folder/name")));
  const OLECHAR* held = text.Get();
  ASSERT_EQ(S_OK, text.Assign(held));
  // An unchanged address shows that assigning the held pointer returned early without making a new
  // copy.
  EXPECT_EQ(held, text.Get());
  // Seven characters skip "folder/", so the source lies inside the buffer about to be replaced.
  // This works because Assign finishes the new copy before it frees the old one.
  ASSERT_EQ(S_OK, text.Assign(text.Get() + 7));
  EXPECT_EQ(0, OleStrCmp(OLESTR("name"), text.Get()));
}

TEST(OwnedTextTest, FailedCopyKeepsThePreviousText) {
  qv::OwnedText text;
  ASSERT_EQ(S_OK, text.Assign(OLESTR("kept")));
  // Zero lets no further allocation through, so the very next one fails.
  qv::testing::FailAllocationsAfter(0);
  HRESULT hr = text.Assign(OLESTR("lost"));
  // The hook is switched off before the checks, so that allocations made while reporting a result
  // are not affected.
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  EXPECT_EQ(0, OleStrCmp(OLESTR("kept"), text.Get()));
}

// ---------------------------------------------------------------------------------------------
// The getters

struct SummaryRow {
  const char* what;
  LONG oid;
  const OLECHAR* filename;
  const OLECHAR* linkPath;
  DWORD checksum;
  bool isLinked;
  const OLECHAR* checkoutOwner;
  // Kept apart from the input because the getter returns the same 32 bits as a signed number:
  // 4294967295 goes in and -1 comes out.
  LONG expectedChecksum;
};

const SummaryRow kRows[] = {
    {"embedded file", 17, OLESTR("report.txt"), OLESTR(""), 123456, false, OLESTR(""), 123456},
    {"linked file checked out", 4, OLESTR("plan.vsd"), OLESTR("\\\\server\\share\\plan.vsd"),
     1, true, OLESTR("alice"), 1},
    {"texts the header never had", -3, nullptr, nullptr, 0, false, nullptr, 0},
    {"checksum with every bit set", 8, OLESTR("a"), OLESTR(""), 4294967295u, false, OLESTR(""), -1},
    {"checksum of 2^31", 9, OLESTR("b"), OLESTR(""), 2147483648u, false, OLESTR(""),
     static_cast<LONG>(0x80000000u)},
};

// Takes the getter as a member pointer so that one routine covers the three text properties. A
// null `expected` demands a null string, while an empty one demands a real string of length 0.
void ExpectText(const OLECHAR* expected, HRESULT (STDMETHODCALLTYPE IQVCFileSummary::*getter)(BSTR*),
                IQVCFileSummary* summary) {
  BSTR value = kBstrSentinel;
  ASSERT_EQ(S_OK, (summary->*getter)(&value));
  if (expected == nullptr) {
    EXPECT_EQ(nullptr, value);
    return;
  }
  ASSERT_NE(nullptr, value);
  // The string is built from its stored length, not up to the first zero, so a wrong BSTR length
  // also fails the comparison.
  EXPECT_EQ(OleString(expected), OleString(value, SysStringLen(value)));
  // Each successful read returns a string that the caller owns.
  SysFreeString(value);
}

TEST(FileSummaryTest, GettersGiveTheSnapshot) {
  for (const SummaryRow& row : kRows) {
    SCOPED_TRACE(row.what);
    ComPtr<IQVCFileSummary> spSummary;
    ASSERT_EQ(S_OK, qv::CreateFileSummary(row.oid, row.filename, row.linkPath, row.checksum,
                                          row.isLinked, row.checkoutOwner, spSummary.Receive()));
    // The preset differs from the OID in each row, so an unwritten result cannot pass by chance.
    LONG oid = static_cast<LONG>(0xdeadbeef);
    ASSERT_EQ(S_OK, spSummary->get_OID(&oid));
    EXPECT_EQ(row.oid, oid);
    ExpectText(row.filename, &IQVCFileSummary::get_Filename, spSummary.Get());
    ExpectText(row.linkPath, &IQVCFileSummary::get_LinkPath, spSummary.Get());
    ExpectText(row.checkoutOwner, &IQVCFileSummary::get_CheckoutOwner, spSummary.Get());
    // This preset is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the getter has to write
    // one of them.
    VARIANT_BOOL linked = 0x5a5a;
    ASSERT_EQ(S_OK, spSummary->get_IsLinked(&linked));
    EXPECT_EQ(row.isLinked ? VARIANT_TRUE : VARIANT_FALSE, linked);
    LONG checksum = static_cast<LONG>(0xdeadbeef);
    ASSERT_EQ(S_OK, spSummary->get_Checksum(&checksum));
    EXPECT_EQ(row.expectedChecksum, checksum);
  }
}

// The summary keeps its own copies: the caller's texts may change or go afterwards.
TEST(FileSummaryTest, TextsAreCopiedAndEveryReadIsANewString) {
  OLECHAR name[] = OLESTR("draft.doc");
  ComPtr<IQVCFileSummary> spSummary;
  ASSERT_EQ(S_OK, qv::CreateFileSummary(1, name, nullptr, 0, false, nullptr, spSummary.Receive()));
  name[0] = OLESTR('X');
  // Both strings stay alive together. Were the first freed before the second read, the allocator
  // could reuse its address and the inequality below would mean nothing.
  Bstr first, second;
  ASSERT_EQ(S_OK, spSummary->get_Filename(first.Receive()));
  ASSERT_EQ(S_OK, spSummary->get_Filename(second.Receive()));
  EXPECT_NE(first.Get(), second.Get());
  EXPECT_EQ(0, OleStrCmp(OLESTR("draft.doc"), first.Get()));
  EXPECT_EQ(0, OleStrCmp(OLESTR("draft.doc"), second.Get()));
}

TEST(FileSummaryTest, NullOutPointersAreRefused) {
  ComPtr<IQVCFileSummary> spSummary;
  ASSERT_EQ(S_OK, qv::CreateFileSummary(1, OLESTR("a"), OLESTR("b"), 2, true, OLESTR("c"),
                                        spSummary.Receive()));
  EXPECT_EQ(E_POINTER, spSummary->get_OID(nullptr));
  EXPECT_EQ(E_POINTER, spSummary->get_Filename(nullptr));
  EXPECT_EQ(E_POINTER, spSummary->get_LinkPath(nullptr));
  EXPECT_EQ(E_POINTER, spSummary->get_CheckoutOwner(nullptr));
  EXPECT_EQ(E_POINTER, spSummary->get_IsLinked(nullptr));
  EXPECT_EQ(E_POINTER, spSummary->get_Checksum(nullptr));
  // The out pointer is tested before anything is created, so this refusal does not depend on the
  // other arguments.
  EXPECT_EQ(E_POINTER, qv::CreateFileSummary(1, nullptr, nullptr, 0, false, nullptr, nullptr));
}

// A copy that cannot be allocated is a failure, not a missing text.
TEST(FileSummaryTest, FailedTextCopyIsReported) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows runtime allocates automation strings without the test hook";
#else
  ComPtr<IQVCFileSummary> spSummary;
  ASSERT_EQ(S_OK, qv::CreateFileSummary(1, OLESTR("a.txt"), nullptr, 0, false, nullptr,
                                        spSummary.Receive()));
  BSTR value = kBstrSentinel;
  // Armed after the summary exists, so the failure falls on the getter's string and not on the
  // creation.
  qv::testing::FailAllocationsAfter(0);
  HRESULT hr = spSummary->get_Filename(&value);
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  // The sentinel must be gone: the getter clears its out argument before it tries to allocate.
  EXPECT_EQ(nullptr, value);
#endif
}

// Every allocation of the creation can fail: each failure leaves no object and no lock.
TEST(FileSummaryTest, CreationFailsCleanlyAtEveryAllocation) {
  // Compared with a starting count instead of zero, so locks already held by the test program do
  // not matter.
  const long baseLocks = qv::ModuleLockCount();
  // Each round lets one more allocation succeed than the last, which moves the failure through the
  // creation step by step. The loop has no upper bound and ends at the first success.
  for (long after = 0;; ++after) {
    SCOPED_TRACE(after);
    // A non-null preset shows that a failed creation really sets the out pointer to null.
    IQVCFileSummary* p = reinterpret_cast<IQVCFileSummary*>(0xdeadbeef);
    qv::testing::FailAllocationsAfter(after);
    HRESULT hr = qv::CreateFileSummary(5, OLESTR("a"), OLESTR("b"), 1, false, OLESTR("c"), &p);
    qv::testing::StopFailingAllocations();
    if (SUCCEEDED(hr)) {
      ASSERT_NE(nullptr, p);
      p->Release();
      // With one allocation for the object and one for each text, rounds 0 to 3 must fail and
      // round 4 is the earliest that can succeed. A success before that would mean an allocation
      // bypassed the hook.
      EXPECT_GE(after, 4) << "the object and its three texts";
      break;
    }
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(baseLocks, qv::ModuleLockCount());
  }
  // Reached after the successful round has released its object, so this covers the lock a living
  // summary holds.
  EXPECT_EQ(baseLocks, qv::ModuleLockCount());
}

// Late-bound reads use the seven-digit DISPIDs.
TEST(FileSummaryTest, LateBoundPropertiesByDispid) {
  ComPtr<IQVCFileSummary> spSummary;
  ASSERT_EQ(S_OK, qv::CreateFileSummary(77, OLESTR("x.bin"), nullptr, 0, true, nullptr,
                                        spSummary.Receive()));
  // A property read takes no arguments, so the same empty parameter block serves each call.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(S_OK, spSummary->Invoke(0x06002001, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_I4, result.vt);
  EXPECT_EQ(77, result.lVal);
  // The VT_I4 left in result by the first call owns no memory, so it can be overwritten without
  // clearing.
  ASSERT_EQ(S_OK, spSummary->Invoke(0x06002002, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  ASSERT_EQ(VT_BSTR, result.vt);
  EXPECT_EQ(0, OleStrCmp(OLESTR("x.bin"), result.bstrVal));
  // The string in result belongs to this test and would leak if the next call wrote over it.
  VariantClear(&result);
  ASSERT_EQ(S_OK, spSummary->Invoke(0x06002005, IID_NULL, LOCALE_USER_DEFAULT,
                                    DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_EQ(VT_BOOL, result.vt);
  EXPECT_EQ(VARIANT_TRUE, result.boolVal);
  // 0x60020001 has the same digits as the valid 0x06002001 with the leading zero moved. It is a
  // different number and must not reach the OID property.
  EXPECT_EQ(DISP_E_MEMBERNOTFOUND,
            spSummary->Invoke(0x60020001, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                              &none, &result, nullptr, nullptr));
}

}  // namespace
