// The resource owners and the automation strings beneath them.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/com/large_blocks.h"
#include "platform/com/owners.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/com_object.h"

namespace {

using qv::Bstr;
using qv::ComError;
using qv::ComPtr;

// A counted fake: reports its count and whether it was destroyed.
class Counted : public qv::ScopedObjectRoot, public IUnknown {
 public:
  // The table ends with a null entry and lists IUnknown alone, which is why a query for IDispatch
  // on this fake gives E_NOINTERFACE.
  static const qv::InterfaceMapEntry<Counted>* InterfaceMap() noexcept {
    static const qv::InterfaceMapEntry<Counted> kMap[] = {
        {&IID_IUnknown, &qv::InterfaceOf<Counted, IUnknown>},
        {nullptr, nullptr},
    };
    return kMap;
  }
  ULONG refs() const { return InternalRefCount(); }

 protected:
  // The caller's counter goes up here and down in the destructor, so it holds the number of fakes
  // now alive.
  explicit Counted(int* alive) : alive_(alive) { ++*alive_; }
  ~Counted() { --*alive_; }

 private:
  // Borrowed from the test that made the object, so that variable must outlive every reference to
  // it.
  int* alive_;
};
using CountedObject = qv::ComObject<Counted>;

// A new fake, with the one reference its first owner adopts.
CountedObject* NewCounted(int* alive) {
  // A new object starts with a count of zero; the AddRef makes it 1, the reference that an
  // adopting ComPtr or a VARIANT later gives back.
  auto* object = new CountedObject(alive);
  object->AddRef();
  return object;
}

TEST(ComPtrTest, ReleasesOnDestructionAndReset) {
  int alive = 0;
  {
    ComPtr<CountedObject> sp(NewCounted(&alive));
    EXPECT_EQ(1, alive);
    // Copy adds a reference of its own, while the constructor from a raw pointer adopts the one it
    // is given. The count goes from 1 to 2 here, and back to 1 at the Reset.
    ComPtr<CountedObject> spCopy = ComPtr<CountedObject>::Copy(sp.Get());
    EXPECT_EQ(2u, sp->refs());
    spCopy.Reset();
    EXPECT_EQ(1u, sp->refs());
    // Moving passes the reference along without touching the count, so it stays 1 and the source
    // is left empty.
    ComPtr<CountedObject> spMoved(std::move(sp));
    EXPECT_FALSE(sp);
    EXPECT_EQ(1u, spMoved->refs());
  }
  // The inner scope has ended, so the last owner, spMoved, has dropped the count from 1 to 0 and
  // the object is gone.
  EXPECT_EQ(0, alive);
}

TEST(ComPtrTest, ReleaseHandsOverAndReceiveEmptiesFirst) {
  int alive = 0;
  ComPtr<CountedObject> sp(NewCounted(&alive));
  // Release lets go of the pointer without lowering the count. The raw pointer now carries the
  // only reference, and the object would leak if spOther did not adopt it.
  CountedObject* raw = sp.Release();
  EXPECT_FALSE(sp);
  EXPECT_EQ(1, alive);
  ComPtr<CountedObject> spOther(raw);
  // Receive gives the address for an out parameter. It drops the held reference first, since a
  // callee overwriting the pointer would otherwise leak the old object.
  CountedObject** place = spOther.Receive();
  EXPECT_EQ(0, alive);
  EXPECT_EQ(nullptr, *place);
}

TEST(ComPtrTest, AsQueriesIntoAnEmptiedOwner) {
  int alive = 0;
  ComPtr<CountedObject> sp(NewCounted(&alive));
  ComPtr<IUnknown> spUnk;
  // A successful query adds a reference for the receiving owner, so the object is now held by both
  // sp and spUnk.
  EXPECT_EQ(S_OK, sp.As(IID_IUnknown, &spUnk));
  EXPECT_EQ(2u, sp->refs());
  ComPtr<IDispatch> spDisp;
  EXPECT_EQ(E_NOINTERFACE, sp.As(IID_IDispatch, &spDisp));
  EXPECT_FALSE(spDisp);
  ComPtr<CountedObject> spEmpty;
  // An empty owner has no object to query, and As reports that as E_POINTER.
  EXPECT_EQ(E_POINTER, spEmpty.As(IID_IUnknown, &spUnk));
}

TEST(BstrTest, LengthPrefixAndTerminator) {
  Bstr b = Bstr::Copy(OLESTR("abc"));
  ASSERT_TRUE(b);
  EXPECT_EQ(3u, b.Length());
  // The byte length is twice the character count, 3 * 2 = 6, and leaves out the terminator checked
  // on the next line.
  EXPECT_EQ(6u, SysStringByteLen(b.Get()));
  EXPECT_EQ(0, b.Get()[3]);
  // Embedded zeros are kept by the counted form.
  const OLECHAR withZero[] = {u'a', 0, u'b'};
  // With an explicit count the copy runs past the zero at index 1 and keeps the 'b' at index 2.
  Bstr z = Bstr::Copy(withZero, 3);
  EXPECT_EQ(3u, z.Length());
  EXPECT_EQ(u'b', z.Get()[2]);
}

TEST(BstrTest, NullIsEmpty) {
  // A null BSTR stands for an empty string: its length is 0, and freeing it at the end of the test
  // does nothing.
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  Bstr b = Bstr::Copy(nullptr);
  EXPECT_FALSE(b);
  // Text gives a readable empty string even when the owner holds null, so index 0 can be read
  // without a check.
  EXPECT_EQ(0, b.Text()[0]);
  SysFreeString(nullptr);
}

TEST(BstrTest, ZeroLengthStringIsNotNull) {
  // A null source with length 0 still allocates a string holding just its terminator, unlike
  // SysAllocString, which returns null for null.
  BSTR b = SysAllocStringLen(nullptr, 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0u, SysStringLen(b));
  EXPECT_EQ(0, b[0]);
  SysFreeString(b);
}

TEST(BstrTest, ReAllocReplacesTheText) {
  BSTR b = SysAllocString(OLESTR("short"));
  // The old string is freed and b is pointed at the new one, so a pointer saved before this call
  // would dangle and a single free at the end is enough.
  ASSERT_TRUE(SysReAllocString(&b, OLESTR("a longer text")));
  EXPECT_EQ(0, OleStrCmp(OLESTR("a longer text"), b));
  SysFreeString(b);
}

TEST(BstrTest, CopyThrowsComErrorWhenAllocationFails) {
#if defined(_WIN32)
  GTEST_SKIP() << "oleaut32 allocates automation strings on Windows";
#else
  // With zero allocations allowed, the very next one fails. Both ways out of the try block stop
  // the failures before they reach an assertion, whose message may itself need memory.
  qv::testing::FailAllocationsAfter(0);
  try {
    Bstr::Copy(OLESTR("x"));
    qv::testing::StopFailingAllocations();
    FAIL() << "no ComError";
  } catch (const ComError& e) {
    qv::testing::StopFailingAllocations();
    EXPECT_EQ(E_OUTOFMEMORY, e.Error());
    IErrorInfo* info = e.ErrorInfo();
    EXPECT_EQ(nullptr, info);
  }
#endif
}

// Every exception that reaches a boundary becomes one HRESULT, and never a success.
TEST(ResultOfExceptionTest, EachKindBecomesItsResult) {
  struct Case {
    const char* label;
    void (*raise)();
    HRESULT expected;
  };
  // Success codes carried by a ComError become E_UNEXPECTED, so a throw can't pass for success.
  // The thrown int covers types that don't derive from std::exception.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"failing ComError", [] { throw ComError(E_ACCESSDENIED); }, E_ACCESSDENIED},
      {"ComError with S_OK", [] { throw ComError(S_OK); }, E_UNEXPECTED},
      {"ComError with S_FALSE", [] { throw ComError(S_FALSE); }, E_UNEXPECTED},
      {"anything else", [] { throw 42; }, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // No case expects S_OK, so a raise that failed to throw would show up as a mismatch below.
    HRESULT caught = S_OK;
    try {
      c.raise();
    } catch (...) {
      // The function takes no argument and looks at the exception being handled, so it has to be
      // called inside the handler.
      caught = qv::ResultOfCurrentException();
    }
    EXPECT_EQ(c.expected, caught);
    // The same table goes through the wrapper, which runs the callable and maps what it throws.
    // The lambda's S_OK is reached only if raise returns.
    EXPECT_EQ(c.expected, qv::ReturnResultOf([&c]() -> HRESULT {
                c.raise();
                return S_OK;
              }));
  }
  // Without an exception the result passes through unchanged, S_FALSE included.
  EXPECT_EQ(S_FALSE, qv::ReturnResultOf([] { return S_FALSE; }));
}

TEST(GuidTest, RegistryFormRoundTrip) {
  const GUID g = {0x38000000, 0x1234, 0xABCD, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // The text form has 38 characters, braces and hyphens included, and the 39th place is for the
  // terminator, which the returned count includes.
  OLECHAR text[39];
  ASSERT_EQ(39, StringFromGUID2(g, text, 39));
  EXPECT_EQ(0, OleStrCmp(OLESTR("{38000000-1234-ABCD-0123-456789ABCDEF}"), text));
  OLECHAR small[38];
  small[0] = u'#';
  // One place short, the call returns 0 instead of cutting the text off.
  EXPECT_EQ(0, StringFromGUID2(g, small, 38));
  CLSID back{};
  ASSERT_EQ(S_OK, CLSIDFromString(text, &back));
  EXPECT_TRUE(IsEqualGUID(g, back));
}

TEST(VariantTest, ClearReleasesOwnedValues) {
  int alive = 0;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // The variant takes over the one reference from NewCounted, so VariantClear alone brings the
  // count to 0 and destroys the object.
  v.punkVal = NewCounted(&alive);
  EXPECT_EQ(S_OK, VariantClear(&v));
  EXPECT_EQ(0, alive);
  EXPECT_EQ(VT_EMPTY, v.vt);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("text"));
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(S_OK, VariantCopy(&copy, &v));
  // The copy has its own string with equal text, so both variants must be cleared and neither
  // clear affects the other.
  EXPECT_NE(v.bstrVal, copy.bstrVal);
  EXPECT_EQ(0, OleStrCmp(v.bstrVal, copy.bstrVal));
  VariantClear(&v);
  VariantClear(&copy);
}

TEST(VariantTest, ChangeTypeCoversScriptArguments) {
  VARIANT src, dst;
  VariantInit(&src);
  VariantInit(&dst);
  src.vt = VT_I2;
  src.iVal = -7;
  ASSERT_EQ(S_OK, VariantChangeType(&dst, &src, 0, VT_I4));
  EXPECT_EQ(VT_I4, dst.vt);
  EXPECT_EQ(-7, dst.lVal);

  // A numeric variant owns nothing, so its type and value can be overwritten without a
  // VariantClear.
  src.vt = VT_R8;
  src.dblVal = 2.5;
  ASSERT_EQ(S_OK, VariantChangeType(&dst, &src, 0, VT_I4));
  EXPECT_EQ(2, dst.lVal);  // half to even

  src.vt = VT_I4;
  src.lVal = 1;
  ASSERT_EQ(S_OK, VariantChangeType(&dst, &src, 0, VT_BOOL));
  // VARIANT_TRUE is -1, so the 1 is turned into the automation form of true and not merely copied.
  EXPECT_EQ(VARIANT_TRUE, dst.boolVal);

  src.vt = VT_R8;
  // 3e10 is beyond the largest LONG, 2147483647, so the conversion reports overflow instead of
  // wrapping.
  src.dblVal = 3e10;
  EXPECT_EQ(DISP_E_OVERFLOW, VariantChangeType(&dst, &src, 0, VT_I4));

  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(OLESTR("42"));
  ASSERT_EQ(S_OK, VariantChangeType(&dst, &src, 0, VT_I4));
  EXPECT_EQ(42, dst.lVal);
  // The source owns its string, so it has to be cleared before the next one is stored or the first
  // would leak.
  VariantClear(&src);
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocString(OLESTR("x42"));
  EXPECT_EQ(DISP_E_TYPEMISMATCH, VariantChangeType(&dst, &src, 0, VT_I4));
  VariantClear(&src);

  LONG value = 9;
  // A by-reference variant points at the local and doesn't own it, so only dst, which receives a
  // new string, is cleared.
  src.vt = VT_I4 | VT_BYREF;
  src.plVal = &value;
  ASSERT_EQ(S_OK, VariantChangeType(&dst, &src, 0, VT_BSTR));
  EXPECT_EQ(0, OleStrCmp(OLESTR("9"), dst.bstrVal));
  VariantClear(&dst);
}

// Only the start of a live automation string is ever known, and then with its own length; a
// plain text, a small string, a pointer inside a string and a freed string never are (a reader
// of them must not look before the pointer). Windows' runtime cannot be asked at all.
TEST(KnownStringLengthTest, OnlyTheStartOfALiveLargeStringIsKnown) {
  const size_t kLarge = size_t{3} << 20;  // 6 MiB of text
  std::basic_string<OLECHAR> plain(kLarge, OLESTR('a'));
  BSTR large = SysAllocStringLen(plain.data(), static_cast<UINT>(kLarge));
  ASSERT_NE(nullptr, large);
  large[10] = 0;  // the length counts, not the first NUL
  Bstr small = Bstr::Copy(OLESTR("small"));
  // A marker value: a lookup that fails must leave the output untouched, which is checked after
  // the failing calls.
  size_t cch = 12345;
  for (const OLECHAR* unknown : {static_cast<const OLECHAR*>(plain.c_str()),
                                 static_cast<const OLECHAR*>(small.Get()),
                                 static_cast<const OLECHAR*>(large + 1)}) {
    EXPECT_FALSE(qv::plat::KnownAutomationStringLength(unknown, &cch));
  }
  EXPECT_FALSE(qv::plat::KnownAutomationStringLength(nullptr, &cch));
  EXPECT_EQ(12345u, cch);
#if !defined(_WIN32)
  EXPECT_TRUE(qv::plat::KnownAutomationStringLength(large, &cch));
  // The full 3145728 characters are reported although a zero was written at index 10.
  EXPECT_EQ(kLarge, cch);
#endif
  // Just the address is kept for the last lookup; the memory behind it must not be read once the
  // string is freed.
  const OLECHAR* const freed = large;
  SysFreeString(large);
  EXPECT_FALSE(qv::plat::KnownAutomationStringLength(freed, &cch));
}

}  // namespace
