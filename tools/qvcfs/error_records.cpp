/*
 * Turns error information into lines of description, source and code. TakeThreadErrorLines empties
 * the thread's slot and tries three forms in turn: packed text records, the object's record
 * collection, then the plain description. ReadRecord parses one packed record and
 * UnpackErrorRecords repeats it, accepting the text only if it parses to its very end. If nothing
 * readable comes out, the system's message for the code stands in, so the result has at least one
 * line.
 */
#include "tools/qvcfs/error_records.h"

#include <optional>

#include "platform/com/owners.h"
#include "platform/com/system.h"

namespace qv::cli {
namespace {

// Folds ASCII letters alone; other characters compare as they are, whatever the locale.
OLECHAR Lower(OLECHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<OLECHAR>(c + 32) : c; }

bool StartsWithNoCase(const OleText& text, size_t at, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (at + i >= text.size() || Lower(text[at + i]) != Lower(static_cast<OLECHAR>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool IsBlank(OLECHAR c) { return c == ' ' || c == '\t'; }

// Reads the record at *at; on success *at is past its "/>". Nullopt for anything malformed.
std::optional<ErrorLine> ReadRecord(const OleText& text, size_t* at) {
  size_t i = *at;
  // The tag is 8 characters long, so the character at offset 8 must be a blank; this refuses a
  // longer tag such as <QVErrors.
  if (!StartsWithNoCase(text, i, "<QVError") || i + 8 >= text.size() || !IsBlank(text[i + 8])) {
    return std::nullopt;
  }
  i += 8;
  ErrorLine line;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    // The end is tested before a name is read, so a record without attributes is valid: <QVError
    // /> gives an empty line and leaves *at at 11.
    if (i + 1 < text.size() && text[i] == '/' && text[i + 1] == '>') {
      *at = i + 2;
      return line;
    }
    const size_t nameStart = i;
    while (i < text.size() && text[i] != '=' && !IsBlank(text[i]) && text[i] != '"') ++i;
    // The name must be non-empty and touch both the equals sign and the opening quote. Desc ="x"
    // is refused, because the scan stops at the blank instead of at the equals sign.
    if (i == nameStart || i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '"') {
      return std::nullopt;
    }
    const OleText name = text.substr(nameStart, i - nameStart);
    i += 2;
    const size_t valueStart = i;
    while (i < text.size() && text[i] != '"') ++i;
    // The text ended inside a value, so the record is cut off.
    if (i >= text.size()) return std::nullopt;
    const std::string value = ToUtf8(text.data() + valueStart, i - valueStart);
    ++i;
    // The length test makes the match exact; the prefix alone would also accept Description. A
    // repeated attribute overwrites the earlier value.
    if (StartsWithNoCase(name, 0, "Desc") && name.size() == 4) {
      line.description = value;
    } else if (StartsWithNoCase(name, 0, "Src") && name.size() == 3) {
      line.source = value;
    } else if (StartsWithNoCase(name, 0, "HR") && name.size() == 2) {
      line.hr = value;
    }
  }
}

// Takes ownership of a string that a COM getter returned, so it is freed once converted.
std::string TakeBstr(BSTR bstr) {
  Bstr owned(bstr);
  return ToUtf8(owned.Get(), owned.Length());
}

std::vector<ErrorLine> RecordCollectionLines(IErrorInfo* info) {
  ComPtr<IErrorRecords> spRecords;
  std::vector<ErrorLine> lines;
  if (FAILED(info->QueryInterface(IID_IErrorRecords, spRecords.ReceiveVoid())) || !spRecords) {
    return lines;
  }
  ULONG count = 0;
  if (FAILED(spRecords->GetRecordCount(&count))) return lines;
  for (ULONG i = 0; i < count; ++i) {
    ErrorLine line;
    ERRORINFO basic{};
    if (SUCCEEDED(spRecords->GetBasicErrorInfo(i, &basic))) line.hr = HresultName(basic.hrError);
    ComPtr<IErrorInfo> spRecord;
    if (SUCCEEDED(spRecords->GetErrorInfo(i, plat::GetSystemDefaultLocale(), spRecord.Receive())) &&
        spRecord) {
      BSTR text = nullptr;
      if (SUCCEEDED(spRecord->GetDescription(&text))) line.description = TakeBstr(text);
      BSTR source = nullptr;
      if (SUCCEEDED(spRecord->GetSource(&source))) line.source = TakeBstr(source);
    }
    // Added even when some of its parts could not be read, so the lines still match the records
    // one for one.
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string SystemMessage(HRESULT hr) {
  OLECHAR text[512];
  uint32_t n = plat::GetSystemMessageText(hr, text, 512);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  if (n == 0) return "The operation failed.";
  return ToUtf8(text, n);
}

std::vector<ErrorLine> DistinctLines(std::vector<ErrorLine> lines) {
  std::vector<ErrorLine> distinct;
  for (ErrorLine& line : lines) {
    ErrorLine* seen = nullptr;
    // The first line with a description keeps its place and its code. A later repeat gives only
    // its source, and only if the first had none.
    for (ErrorLine& kept : distinct) {
      if (kept.description == line.description) seen = &kept;
    }
    if (seen == nullptr) {
      distinct.push_back(std::move(line));
    } else if (seen->source.empty()) {
      seen->source = std::move(line.source);
    }
  }
  return distinct;
}

std::vector<ErrorLine> UnpackErrorRecords(const OleText& description) {
  std::vector<ErrorLine> lines;
  if (description.empty()) return lines;
  size_t at = 0;
  for (;;) {
    std::optional<ErrorLine> line = ReadRecord(description, &at);
    if (!line) break;
    lines.push_back(std::move(*line));
    if (at == description.size()) return lines;
    // Another record must follow the break: a text that ends in a line break fails the next
    // ReadRecord and is returned whole, like other malformed text.
    if (description.compare(at, 2, OLESTR("\r\n")) != 0) break;
    at += 2;
  }
  return {ErrorLine{ToUtf8(description), {}, {}}};
}

std::vector<ErrorLine> TakeThreadErrorLines(HRESULT hr) {
  ComPtr<IErrorInfo> spInfo;
  std::vector<ErrorLine> lines;
  if (GetErrorInfo(0, spInfo.Receive()) == S_OK && spInfo) {
    BSTR text = nullptr;
    OleText description;
    if (SUCCEEDED(spInfo->GetDescription(&text))) {
      Bstr owned(text);
      description.assign(owned.Text(), owned.Length());
    }
    // Tested on the tag alone, so a damaged record text still counts as records: it is shown
    // whole, and neither the collection nor the object's source is consulted.
    const bool isRecords = StartsWithNoCase(description, 0, "<QVError");
    lines = UnpackErrorRecords(description);
    if (!isRecords) {
      std::vector<ErrorLine> collection = RecordCollectionLines(spInfo.Get());
      if (!collection.empty()) {
        lines = std::move(collection);
      } else if (!lines.empty()) {
        BSTR source = nullptr;
        if (SUCCEEDED(spInfo->GetSource(&source))) lines[0].source = TakeBstr(source);
      }
    }
  }
  if (lines.empty()) lines.push_back(ErrorLine{SystemMessage(hr), {}, {}});
  for (ErrorLine& line : lines) {
    if (line.hr.empty()) line.hr = HresultName(hr);
  }
  return lines;
}

}  // namespace qv::cli
