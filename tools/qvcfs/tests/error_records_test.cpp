// Reading error descriptions back as the client's lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "tests/support/fake_object.h"
#include "tools/qvcfs/error_records.h"

namespace qv::cli {

// Found by argument-dependent lookup, so they live beside ErrorLine.
bool operator==(const ErrorLine& a, const ErrorLine& b) {
  // The comparison is exact and case-sensitive over description, source and code, so "E_FAIL" and
  // its number written in hex count as different lines.
  return a.description == b.description && a.source == b.source && a.hr == b.hr;
}
// gtest calls this when an expectation fails. Without it a mismatch would be hard to read.
void PrintTo(const ErrorLine& line, std::ostream* os) {
  *os << "{" << line.description << " | " << line.source << " | " << line.hr << "}";
}

namespace {

struct UnpackCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  OleText description;
  std::vector<ErrorLine> lines;
};

class UnpackErrorRecordsTest : public ::testing::TestWithParam<UnpackCase> {};

// The reader does not sort: records are expected in the order they stand in the text, and newest
// comes first because the text has it that way.
TEST_P(UnpackErrorRecordsTest, GivesOneLinePerRecordNewestFirst) {
  EXPECT_EQ(GetParam().lines, UnpackErrorRecords(GetParam().description));
}

// Parsing is all or nothing. If the whole text is a run of well-formed records, each gives a line,
// and an absent attribute gives an empty string. If any part does not fit, the entire text comes
// back unchanged as the description of a single line. So a good record followed by "trailing
// words" yields one line holding both, not one parsed line with the rest lost.
INSTANTIATE_TEST_SUITE_P(
    Table, UnpackErrorRecordsTest,
    ::testing::Values(
        UnpackCase{"Empty", OleText(), {}},
        UnpackCase{"OneRecord",
                   OLESTR("<QVError Desc=\"Access is denied.\" Src=\"Main::CheckoutFile\" "
                          "HR=\"E_ACCESSDENIED\" />"),
                   {{"Access is denied.", "Main::CheckoutFile", "E_ACCESSDENIED"}}},
        UnpackCase{"TwoRecordsKeepTheirOrder",
                   OLESTR("<QVError Desc=\"newest\" HR=\"E_FAIL\" />\r\n"
                          "<QVError Desc=\"oldest\" Src=\"SampleWorkspace\" HR=\"0x80070005\" />"),
                   {{"newest", "", "E_FAIL"}, {"oldest", "SampleWorkspace", "0x80070005"}}},
        UnpackCase{"NoAttributes", OLESTR("<QVError />"), {{"", "", ""}}},
        UnpackCase{"LowerCaseTagAndNames", OLESTR("<qverror desc=\"d\" src=\"s\" hr=\"h\" />"),
                   {{"d", "s", "h"}}},
        UnpackCase{"UnknownAttributesAreIgnored",
                   OLESTR("<QVError Desc=\"d\" Extra=\"x\" HR=\"E_FAIL\" />"),
                   {{"d", "", "E_FAIL"}}},
        UnpackCase{"ApostrophesAndAngleBracketsStayInValues",
                   OLESTR("<QVError Desc=\"It's <held> by 'bob'\" />"),
                   {{"It's <held> by 'bob'", "", ""}}},
        UnpackCase{"ALineBreakInsideAValueStaysInIt",
                   OLESTR("<QVError Desc=\"first\r\nsecond\" HR=\"E_FAIL\" />"),
                   {{"first\r\nsecond", "", "E_FAIL"}}},
        UnpackCase{"PlainTextIsOneLine", OLESTR("There is no file with OID 9 in this workspace."),
                   {{"There is no file with OID 9 in this workspace.", "", ""}}},
        UnpackCase{"AnUnterminatedValueIsNotGuessedAt", OLESTR("<QVError Desc=\"cut"),
                   {{"<QVError Desc=\"cut", "", ""}}},
        UnpackCase{"AMissingEndIsNotGuessedAt", OLESTR("<QVError Desc=\"d\" "),
                   {{"<QVError Desc=\"d\" ", "", ""}}},
        UnpackCase{"TextAfterTheRecordsIsNotDropped",
                   OLESTR("<QVError Desc=\"d\" />\r\ntrailing words"),
                   {{"<QVError Desc=\"d\" />\r\ntrailing words", "", ""}}},
        UnpackCase{"RecordsJoinedWithoutALineBreakAreNotGuessedAt",
                   OLESTR("<QVError Desc=\"a\" /><QVError Desc=\"b\" />"),
                   {{"<QVError Desc=\"a\" /><QVError Desc=\"b\" />", "", ""}}},
        UnpackCase{"ATagWithoutABlankIsNoRecord", OLESTR("<QVErrorDesc=\"d\" />"),
                   {{"<QVErrorDesc=\"d\" />", "", ""}}},
        UnpackCase{"AnUnpairedSurrogateIsShownReplaced",
                   OleText(OLESTR("<QVError Desc=\"a")) + OLECHAR(0xD800) + OLESTR("\" />"),
                   {{"a\xEF\xBF\xBD", "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Publishes an error-information object made by the platform.
void PublishErrorInfo(const OLECHAR* description, const OLECHAR* source) {
  ComPtr<ICreateErrorInfo> spCreate;
  // A failed ASSERT returns from this helper only. The calling test goes on and then fails on its
  // own expectations.
  ASSERT_EQ(S_OK, CreateErrorInfo(spCreate.Receive()));
  // A null argument leaves the field unset, which differs from setting an empty string. The
  // const_cast is needed because the COM setters take non-const strings.
  if (description != nullptr) spCreate->SetDescription(const_cast<OLECHAR*>(description));
  if (source != nullptr) spCreate->SetSource(const_cast<OLECHAR*>(source));
  ComPtr<IErrorInfo> spInfo;
  ASSERT_EQ(S_OK, spCreate.As(IID_IErrorInfo, &spInfo));
  // The slot belongs to the calling thread and takes its own reference, so the object outlives the
  // two local pointers. Whatever was in the slot before is replaced.
  ASSERT_EQ(S_OK, SetErrorInfo(0, spInfo.Get()));
}

// An error object with a record collection, as a host publishes it; counts the live ones.
class FakeHostError : public ScopedObjectRoot, public IErrorInfo, public IErrorRecords {
 public:
  // The strings are borrowed, not copied, so they must outlive the object. The tests pass
  // literals.
  struct Record {
    HRESULT hr;
    const OLECHAR* description;
    const OLECHAR* source;
  };
  // Give at least one record: the source and description getters read the first without checking.
  explicit FakeHostError(std::vector<Record> records) : records_(std::move(records)) {}
  static inline std::atomic<int> live{0};

  // The table ends with a null entry and is static, so the returned pointer stays valid after the
  // call.
  static const InterfaceMapEntry<FakeHostError>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<FakeHostError> kMap[] = {
        {&IID_IErrorInfo, &InterfaceOf<FakeHostError, IErrorInfo>},
        {&IID_IErrorRecords, &InterfaceOf<FakeHostError, IErrorRecords>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* p) override { *p = GUID_NULL; return S_OK; }
  // Answers for the newest record only, as the description getter does. A reader that ignored the
  // collection would therefore see one error instead of all. The caller owns the returned string.
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* p) override {
    *p = SysAllocString(records_[0].source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* p) override {
    *p = SysAllocString(records_[0].description);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* p) override { *p = nullptr; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* p) override { *p = 0; return S_OK; }
  HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*,
                                           DWORD) override {
    return E_NOTIMPL;
  }
  // Only the code is filled in. The other fields are zeroed first, so the caller never reads
  // leftovers from its own buffer.
  HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG i, ERRORINFO* p) override {
    if (i >= records_.size()) return E_INVALIDARG;
    *p = ERRORINFO{};
    p->hrError = records_[i].hr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG, REFIID, IUnknown** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  // Builds a fresh platform object for each call. The final QueryInterface gives the caller a
  // reference of its own, which keeps the object alive once the local pointer is released.
  HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG i, LCID, IErrorInfo** pp) override {
    *pp = nullptr;
    if (i >= records_.size()) return E_INVALIDARG;
    ComPtr<ICreateErrorInfo> spCreate;
    CreateErrorInfo(spCreate.Receive());
    spCreate->SetDescription(const_cast<OLECHAR*>(records_[i].description));
    spCreate->SetSource(const_cast<OLECHAR*>(records_[i].source));
    return spCreate->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(pp));
  }
  HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* p) override {
    *p = static_cast<ULONG>(records_.size());
    return S_OK;
  }

 protected:
  // Pairs with the increment made by the count_ member. Being protected, it keeps tests from
  // deleting the object directly while references remain.
  ~FakeHostError() { --live; }

 private:
  std::vector<Record> records_;
  struct Count {
    Count() { ++live; }
  } count_;
};

class TakeThreadErrorLinesTest : public ::testing::Test {
 protected:
  // The slot is cleared before counting, because an object still held there would otherwise look
  // like a leak. It also keeps one test's error from reaching the next.
  ~TakeThreadErrorLinesTest() override {
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(0, FakeHostError::live.load());
  }
  static bool SlotIsEmpty() {
    // Starts as a non-null marker, so a null afterwards proves that the call wrote it.
    IErrorInfo* left = reinterpret_cast<IErrorInfo*>(0xdeadbeef);
    const HRESULT hr = GetErrorInfo(0, &left);
    return hr == S_FALSE && left == nullptr;
  }
};

// The object's own source is not lent to a record that lacks one: the second line's source stays
// empty. Codes are kept as the record spells them, even when the call's code is the same number.
TEST_F(TakeThreadErrorLinesTest, ReadsTheComponentsRecordsAndEmptiesTheSlot) {
  PublishErrorInfo(OLESTR("<QVError Desc=\"The file is checked out by bob.\" "
                          "Src=\"SampleWorkspace\" HR=\"0x80070005\" />\r\n"
                          "<QVError Desc=\"Access is denied.\" HR=\"E_ACCESSDENIED\" />"),
                   OLESTR("Main::CheckoutFile"));
  const std::vector<ErrorLine> expected = {
      {"The file is checked out by bob.", "SampleWorkspace", "0x80070005"},
      {"Access is denied.", "", "E_ACCESSDENIED"}};
  EXPECT_EQ(expected, TakeThreadErrorLines(E_ACCESSDENIED));
  EXPECT_TRUE(SlotIsEmpty());
}

TEST_F(TakeThreadErrorLinesTest, ARecordWithoutACodeGetsTheCallsCode) {
  PublishErrorInfo(OLESTR("<QVError Desc=\"d\" />"), nullptr);
  const std::vector<ErrorLine> expected = {{"d", "", "E_FAIL"}};
  EXPECT_EQ(expected, TakeThreadErrorLines(E_FAIL));
}

// Text that is no record carries neither source nor code, so the source comes from the error
// object and the code from the failed call.
TEST_F(TakeThreadErrorLinesTest, APlainDescriptionIsOneLineWithTheObjectsSource) {
  PublishErrorInfo(OLESTR("There is no file with OID 9 in this workspace."),
                   OLESTR("SampleWorkspace"));
  const std::vector<ErrorLine> expected = {
      {"There is no file with OID 9 in this workspace.", "SampleWorkspace", "E_INVALIDARG"}};
  EXPECT_EQ(expected, TakeThreadErrorLines(E_INVALIDARG));
}

TEST_F(TakeThreadErrorLinesTest, AHostsRecordCollectionGivesOneLinePerRecord) {
  // The second code is given as a number, 0x80004005, and is expected back by its name, E_FAIL.
  // The fixture's live count also checks that taking the lines releases the object and its
  // collection.
  auto fake = qv::testing::NewFake<FakeHostError>(std::vector<FakeHostError::Record>{
      {E_FAIL, OLESTR("The checkout cannot be stored."), OLESTR("SampleWorkspace")},
      {static_cast<HRESULT>(0x80004005u), OLESTR("database is locked"), OLESTR("SQLite")}});
  SetErrorInfo(0, static_cast<IErrorInfo*>(fake.Get()));
  fake.Reset();  // the slot holds the only reference now
  const std::vector<ErrorLine> expected = {
      {"The checkout cannot be stored.", "SampleWorkspace", "E_FAIL"},
      {"database is locked", "SQLite", "E_FAIL"}};
  EXPECT_EQ(expected, TakeThreadErrorLines(E_FAIL));
  EXPECT_TRUE(SlotIsEmpty());
}

// The system's own words: on Linux the errno's text for a Windows error number that an errno maps
// onto, pinned here; on Windows whatever the system's message table says (Wine words some of
// them differently from Windows).
#if defined(_WIN32)
#define EXPECT_SYSTEM_TEXT(pinned, keyword, actual) EXPECT_THAT(actual, ::testing::HasSubstr(keyword))
#else
// Each variant ignores one argument: the keyword here, the pinned text on Windows.
#define EXPECT_SYSTEM_TEXT(pinned, keyword, actual) EXPECT_EQ(pinned, actual)
#endif

TEST_F(TakeThreadErrorLinesTest, WithoutErrorInformationTheSystemMessageIsTheLine) {
  SetErrorInfo(0, nullptr);
  const std::vector<ErrorLine> lines = TakeThreadErrorLines(E_ACCESSDENIED);
  // Must stop the test on failure, since the next lines index the first element.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(SystemMessage(E_ACCESSDENIED), lines[0].description);
  // Comparing with SystemMessage alone would miss a change in SystemMessage itself, so the words
  // are checked too.
  EXPECT_SYSTEM_TEXT("Permission denied.", "denied", lines[0].description);
  EXPECT_EQ("E_ACCESSDENIED", lines[0].hr);
}

TEST_F(TakeThreadErrorLinesTest, AnEmptyDescriptionFallsBackToTheSystemMessage) {
  // A source alone does not count as a usable error: without a description there is nothing to
  // show, so the system's text is used.
  PublishErrorInfo(nullptr, OLESTR("somewhere"));
  const std::vector<ErrorLine> lines = TakeThreadErrorLines(E_INVALIDARG);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(SystemMessage(E_INVALIDARG), lines[0].description);
  // The keyword lacks its first letter so that it matches with either a capital or a small one.
  EXPECT_SYSTEM_TEXT("Invalid argument.", "arameter", lines[0].description);
}

// Lines with equal descriptions merge into the first one's place. Here the first and third match:
// the first keeps its position and its code E_ACCESSDENIED, takes the source "SampleWorkspace"
// that it lacked, and the third's code is dropped.
TEST(DistinctLinesTest, KeepsTheFirstOfRepeatedDescriptionsWithASource) {
  const std::vector<ErrorLine> lines = {{"File 1 is checked out to alice.", "", "E_ACCESSDENIED"},
                                        {"Outer.", "QVCFileSvcs", "E_FAIL"},
                                        {"File 1 is checked out to alice.", "SampleWorkspace",
                                         "0x80070005"}};
  const std::vector<ErrorLine> expected = {
      {"File 1 is checked out to alice.", "SampleWorkspace", "E_ACCESSDENIED"},
      {"Outer.", "QVCFileSvcs", "E_FAIL"}};
  EXPECT_EQ(expected, DistinctLines(lines));
  EXPECT_TRUE(DistinctLines({}).empty());
}

}  // namespace
}  // namespace qv::cli
