// Reading descriptions back over arbitrary UTF-16 text: the input's bytes are little-endian code
// units, and the text ends at the first zero unit (or the input's end).
//
// Checked on every input: ParseNextAttribute always moves forward and never past the terminator;
// ExtractDescAttribute copies a text that is no record; and a record written by AppendAttribute
// reads back its value, with apostrophes for double quotes.
//
// description.dict holds the records' tokens in the same encoding:
//   errors_description_fuzzer -dict=description.dict CORPUS_DIR corpus/
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "userservices/qvcfilesvcs/errors/error_records.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool SameText(const qv::Bstr& bstr, const OLECHAR* text, size_t length) {
  if (bstr.Length() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (bstr.Text()[i] != text[i]) return false;
  }
  return true;
}

void WalkAttributes(const OLECHAR* text, size_t length) {
  OLECHAR nameStackBuf[32];
  OLECHAR valueStackBuf[64];
  qv::TextBuilder name(nameStackBuf, 32);
  qv::TextBuilder value(valueStackBuf, 64);
  const OLECHAR* end = text + length;
  for (const OLECHAR* p = text; *p != 0;) {
    const OLECHAR* next = qv::ParseNextAttribute(p, name, value);
    Require(next > p && next <= end);
    Require(name.Length() + value.Length() <= static_cast<size_t>(next - p));
    p = next;
  }
}

void CheckExtract(const OLECHAR* text, size_t length) {
  qv::Bstr bstrDesc = qv::ExtractDescAttribute(text);
  Require(bstrDesc.Get() != nullptr);
  if (!qv::BeginsWithRecordTag(text)) Require(SameText(bstrDesc, text, length));
  else Require(bstrDesc.Length() <= length);
}

void CheckRoundTrip(const OLECHAR* text, size_t length) {
  OLECHAR recordStackBuf[128];
  qv::TextBuilder record(recordStackBuf, 128);
  record.Append(qv::kRecordOpen);
  qv::AppendAttribute(record, OLESTR("Desc"), text);
  qv::AppendHrAttribute(record, E_FAIL);
  record.Append(qv::kRecordClose);

  std::vector<OLECHAR> expected(text, text + length);
  for (OLECHAR& c : expected) {
    if (c == OLESTR('"')) c = OLESTR('\'');
  }
  Require(SameText(qv::ExtractDescAttribute(record.Text()), expected.data(), length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<OLECHAR> text;
  text.reserve(size / 2 + 1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const OLECHAR c = static_cast<OLECHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  const size_t length = text.size();
  text.push_back(0);

  WalkAttributes(text.data(), length);
  CheckExtract(text.data(), length);
  CheckRoundTrip(text.data(), length);
  return 0;
}
