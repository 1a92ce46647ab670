/*
 * Writes and reads the record text that serves as an error description. On the writing side,
 * AppendAttribute replaces the double quotes of a value because they delimit it, and
 * FormatHostErrorRecords builds each host record separately, traces it and then joins it to the
 * output. On the reading side, ParseNextAttribute steps through a text one attribute at a time,
 * and ExtractDescAttribute repeats it until it meets a Desc or the terminator. Writer and reader
 * must agree on the tag, the quotes and the blanks between attributes.
 */
#include "userservices/qvcfilesvcs/errors/error_records.h"

#include <cstdarg>

#include "platform/com/system.h"
#include "userservices/qvcfilesvcs/errors/call_trace.h"

namespace qv {
namespace {

// In-place room for the texts read and written here.
constexpr uint32_t kSystemMessageChars = 512;
constexpr uint32_t kFallbackChars = 256;
constexpr uint32_t kHostRecordChars = 1024;
constexpr uint32_t kAttributeNameChars = 32;
constexpr uint32_t kAttributeValueChars = 1024;
// The registry form of an identifier, braces and terminator included.
constexpr int kGuidTextChars = 39;

constexpr OLECHAR kInterfaceSourcePrefix[] = OLESTR("OLEDB Interface::");

struct HrName {
  HRESULT hr;
  const OLECHAR* name;
};

// The only codes written by name; every other one is written in hexadecimal.
constexpr HrName kHrNames[] = {
    {E_NOTIMPL, OLESTR("E_NOTIMPL")},
    {E_NOINTERFACE, OLESTR("E_NOINTERFACE")},
    {E_POINTER, OLESTR("E_POINTER")},
    {E_FAIL, OLESTR("E_FAIL")},
    {E_UNEXPECTED, OLESTR("E_UNEXPECTED")},
    {E_ACCESSDENIED, OLESTR("E_ACCESSDENIED")},
    {E_OUTOFMEMORY, OLESTR("E_OUTOFMEMORY")},
    {E_INVALIDARG, OLESTR("E_INVALIDARG")},
};

// Changes only A to Z, so the outcome of a comparison does not depend on the locale.
OLECHAR AsciiLower(OLECHAR c) noexcept {
  return (c >= OLESTR('A') && c <= OLESTR('Z')) ? static_cast<OLECHAR>(c + 32) : c;
}

// True when text begins with prefix (zero-terminated), compared without regard to ASCII case.
bool BeginsWithNoCase(const OLECHAR* text, const OLECHAR* prefix) noexcept {
  // A text shorter than the prefix fails at its own terminator, so nothing behind it is read:
  // "<QV" against "<QVError" stops at the fourth character.
  for (; *prefix != 0; ++text, ++prefix) {
    if (*text == 0 || AsciiLower(*text) != AsciiLower(*prefix)) return false;
  }
  return true;
}

bool EqualsNoCase(const OLECHAR* a, const OLECHAR* b) noexcept {
  // The prefix match has shown that a holds at least as many characters as b, so this index is at
  // most a's terminator.
  return BeginsWithNoCase(a, b) && a[OleStrLen(b)] == 0;
}

// The carriage return is left out on purpose of the search: if it counted as a blank,
// ParseNextAttribute would step over "\r\n" to the next record's tag, and ExtractDescAttribute
// could return the Desc of an older record.
bool IsBlank(OLECHAR c) noexcept {
  return c == OLESTR(' ') || c == OLESTR('\t') || c == OLESTR('\n');
}

const OLECHAR* SkipBlanks(const OLECHAR* p) noexcept {
  while (IsBlank(*p)) ++p;
  return p;
}

// Appends "0x" and the 32 bits of hr in lower-case hexadecimal without leading zeros.
void AppendHexValue(TextBuilder& text, HRESULT hr) {
  static constexpr OLECHAR kDigits[] = OLESTR("0123456789abcdef");
  // Room for "0x", eight digits and the terminator, which a code such as 0x80004005 uses up
  // completely.
  OLECHAR strHex[11];
  OLECHAR* p = strHex + 10;
  *p = 0;
  // The shift below must bring in zeros. A negative HRESULT shifted as a signed number would keep
  // its sign bits and never reach 0, so the loop would not end.
  uint32_t value = static_cast<uint32_t>(hr);
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--p = OLESTR('x');
  *--p = OLESTR('0');
  text.Append(p);
}

void AppendHexAttribute(TextBuilder& text, const OLECHAR* name, HRESULT hr) {
  OLECHAR strValueStackBuf[12];
  TextBuilder strValue(strValueStackBuf, 12);
  AppendHexValue(strValue, hr);
  AppendAttribute(text, name, strValue.Text());
}

// Formats into a fixed buffer, cutting what does not fit.
template <uint32_t N>
void FormatInto(OLECHAR (&buf)[N], const OLECHAR* format, ...) {
  va_list args;
  va_start(args, format);
  FormatText(buf, N, format, args);
  va_end(args);
}

Bstr AllocateText(const OLECHAR* pch, uint32_t cch) noexcept {
  return Bstr(SysAllocStringLen(pch, cch));
}

// The description and source of one host record's error information; both stay empty when it
// cannot be read.
struct HostRecordTexts {
  Bstr bstrDescription;
  Bstr bstrSource;
};

HostRecordTexts ReadHostRecordTexts(IErrorRecords* pRecords, ULONG index, LCID lcid) {
  HostRecordTexts texts;
  ComPtr<IErrorInfo> spInfo;
  // A call that succeeds but hands out no object is treated like a failed one.
  if (FAILED(pRecords->GetErrorInfo(index, lcid, spInfo.Receive())) || !spInfo) return texts;
  if (FAILED(spInfo->GetDescription(texts.bstrDescription.Receive()))) {
    texts.bstrDescription.Reset();
  }
  if (FAILED(spInfo->GetSource(texts.bstrSource.Receive()))) texts.bstrSource.Reset();
  return texts;
}

void AppendHostRecord(IErrorRecords* pRecords, ULONG index, LCID lcid, TextBuilder& record) {
  ERRORINFO basic{};
  HRESULT hrBasic = pRecords->GetBasicErrorInfo(index, &basic);
  if (FAILED(hrBasic)) {
    // Nothing of the structure was returned: name no interface, and report why.
    basic = ERRORINFO{};
    basic.iid = IID_NULL;
    basic.hrError = hrBasic;
  }
  HostRecordTexts texts = ReadHostRecordTexts(pRecords, index, lcid);

  record.Append(kRecordOpen);
  if (texts.bstrDescription.Length() != 0) {
    AppendAttribute(record, OLESTR("Desc"), texts.bstrDescription.Get());
  }
  if (texts.bstrSource.Length() != 0) {
    AppendAttribute(record, OLESTR("Src"), texts.bstrSource.Get());
  } else {
    OLECHAR strIid[kGuidTextChars];
    // The registry form has 38 characters and fits with its terminator. Should the conversion
    // return 0, the source is the bare prefix.
    if (StringFromGUID2(basic.iid, strIid, kGuidTextChars) == 0) strIid[0] = 0;
    // The prefix has 17 characters and the identifier 38, so the text takes 56 places with its
    // terminator.
    OLECHAR strSourceStackBuf[64];
    TextBuilder strSource(strSourceStackBuf, 64);
    strSource.Append(kInterfaceSourcePrefix);
    strSource.Append(strIid);
    AppendAttribute(record, OLESTR("Src"), strSource.Text());
  }
  // Host records never use the status names.
  AppendHexAttribute(record, OLESTR("HR"), basic.hrError);
  record.Append(kRecordClose);
}

}  // namespace

bool BeginsWithRecordTag(const OLECHAR* text) noexcept {
  return text != nullptr && BeginsWithNoCase(text, kRecordTag);
}

void AppendAttribute(TextBuilder& text, const OLECHAR* name, const OLECHAR* value) {
  text.Append(name);
  text.Append(OLESTR("=\""));
  if (value != nullptr) {
    // run marks the first character not yet appended. For the value a"b, the loop appends a and an
    // apostrophe and moves run to b, which the Append after the loop writes together with
    // everything up to the terminator.
    const OLECHAR* run = value;
    for (const OLECHAR* p = value; *p != 0; ++p) {
      if (*p != OLESTR('"')) continue;
      text.Append(run, static_cast<uint32_t>(p - run));
      text.AppendChar(OLESTR('\''));
      run = p + 1;
    }
    text.Append(run);
  }
  text.Append(OLESTR("\" "));
}

void AppendHrAttribute(TextBuilder& text, HRESULT hr) {
  // An exact match is needed: E_FAIL is written as its name, while a code outside the table, such
  // as 0x80040E14, becomes "0x80040e14".
  for (const HrName& entry : kHrNames) {
    if (entry.hr == hr) {
      AppendAttribute(text, OLESTR("HR"), entry.name);
      return;
    }
  }
  AppendHexAttribute(text, OLESTR("HR"), hr);
}

namespace detail {

uint32_t TrimTrailingLineBreak(const OLECHAR* text, uint32_t length) noexcept {
  // Since length is at least 2 past this test, one character remains to be looked at after the
  // line feed is dropped. "Denied\r\n" goes from 8 to 7 to 6; a lone "\n" stays at 1.
  if (length <= 1 || text[length - 1] != OLESTR('\n')) return length;
  --length;
  if (text[length - 1] == OLESTR('\r')) --length;
  return length;
}

}  // namespace detail

Bstr GetSystemMessage(HRESULT hr) noexcept {
  OLECHAR strMessage[kSystemMessageChars];
  uint32_t cch = plat::GetSystemMessageText(hr, strMessage, kSystemMessageChars);
  if (cch != 0) return AllocateText(strMessage, detail::TrimTrailingLineBreak(strMessage, cch));

  OLECHAR strFallback[kFallbackChars];
  FormatInto(strFallback, OLESTR("Unknown error 0x%0lX"), static_cast<uint32_t>(hr));
  return AllocateText(strFallback, static_cast<uint32_t>(OleStrLen(strFallback)));
}

void FormatHostErrorRecords(IErrorRecords* pRecords, TextBuilder& out) {
  if (pRecords == nullptr) return;
  const LCID lcid = plat::GetSystemDefaultLocale();
  ULONG cRecords = 0;
  if (FAILED(pRecords->GetRecordCount(&cRecords))) return;

  for (ULONG i = 0; i < cRecords; ++i) {
    // Each record gets a builder of its own, so that the trace line holds this record alone and
    // not the ones already in out.
    OLECHAR recordBufStackBuf[kHostRecordChars];
    TextBuilder recordBuf(recordBufStackBuf, kHostRecordChars);
    AppendHostRecord(pRecords, i, lcid, recordBuf);
    CallTrace::Instance().TraceError(recordBuf.Text());
    // Written before each record but the first, so the list neither starts nor ends with a
    // separator.
    if (i != 0) out.Append(kRecordSeparator);
    out.Append(recordBuf.Text(), recordBuf.Length());
  }
}

const OLECHAR* ParseNextAttribute(const OLECHAR* position, TextBuilder& name,
                                  TextBuilder& value) {
  name.Clear();
  value.Clear();
  if (position == nullptr) return nullptr;

  // Over <QVError Desc="a" /> the first call yields Desc and a and stops at the blank after the
  // closing quote. The second skips that blank, steps over "/>" with both builders empty and
  // returns the terminator's position.
  const OLECHAR* p = SkipBlanks(position);
  if (BeginsWithNoCase(p, kRecordOpen)) p = SkipBlanks(p + kRecordOpenChars);
  // Name and value stay empty here, so callers must be ready for an empty name before the text is
  // at its end.
  if (p[0] == OLESTR('/') && p[1] == OLESTR('>')) return p + 2;

  const OLECHAR* start = p;
  while (*p != 0 && *p != OLESTR('=')) ++p;
  name.Append(start, static_cast<uint32_t>(p - start));
  if (*p == OLESTR('=')) {
    ++p;
    // Both steps check for the terminator first; a text that ends in "=" yields a name with an
    // empty value.
    if (*p != 0) ++p;  // the opening quote, whatever it is
  }

  start = p;
  while (*p != 0 && *p != OLESTR('"')) ++p;
  value.Append(start, static_cast<uint32_t>(p - start));
  if (*p == OLESTR('"')) ++p;
  return p;
}

Bstr ExtractDescAttribute(const OLECHAR* description) {
  if (!BeginsWithRecordTag(description)) {
    if (description == nullptr) return Bstr();
    return AllocateText(description, static_cast<uint32_t>(OleStrLen(description)));
  }
  OLECHAR attribStackBuf[kAttributeNameChars];
  OLECHAR descStackBuf[kAttributeValueChars];
  TextBuilder attrib(attribStackBuf, kAttributeNameChars);
  TextBuilder desc(descStackBuf, kAttributeValueChars);
  // The loop ends because ParseNextAttribute moves forward on each call as long as the terminator
  // is not reached.
  for (const OLECHAR* p = description; *p != 0;) {
    p = ParseNextAttribute(p, attrib, desc);
    if (attrib.Length() != 0 && EqualsNoCase(attrib.Text(), OLESTR("Desc"))) {
      return AllocateText(desc.Text(), desc.Length());
    }
  }
  return AllocateText(OLESTR(""), 0);
}

}  // namespace qv
