#include "platform/posix/registry_text.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/posix/utf8.h"

namespace qv::plat::posix {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";
constexpr std::string_view kRootPrefix = "HKEY_CLASSES_ROOT\\";

// The text's lines one after the other, without their line ends (LF or CR LF).
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ > text_.size(); }
  size_t LineNumber() const { return number_; }

  // The next line; only when !AtEnd().
  std::string_view Next() {
    size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    ++number_;
    return line;
  }

  // The line Next would return, without taking it; empty at the end.
  std::string_view Peek() const {
    LineReader copy = *this;
    return copy.AtEnd() ? std::string_view() : copy.Next();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  size_t number_ = 0;
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads a double-quoted string at the start of text, with backslash escapes for backslash and
// quote, into *out (UTF-8 as read). The length read, or 0 when it is not one.
size_t ReadQuoted(std::string_view text, std::string* out) {
  out->clear();
  if (text.empty() || text[0] != '"') return 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= text.size() || (text[i + 1] != '\\' && text[i + 1] != '"')) return 0;
      c = text[++i];
    }
    out->push_back(c);
  }
  return 0;
}

bool ToText(const std::string& utf8, RegistryText* out) { return Utf8ToUtf16(utf8, out) == 0; }

bool ParseHex32(std::string_view digits, DWORD* value) {
  if (digits.size() != 8) return false;
  DWORD v = 0;
  for (char c : digits) {
    if (!IsHexDigit(c)) return false;
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *value = v;
  return true;
}

// Hex data on one line: hex digits and commas, optionally ending with a backslash.
bool IsHexData(std::string_view data) {
  if (!data.empty() && data.back() == '\\') data.remove_suffix(1);
  for (char c : data) {
    if (!IsHexDigit(c) && c != ',') return false;
  }
  return true;
}

// A line that carries on hex data: blanks, then hex data.
bool IsHexContinuation(std::string_view line) {
  if (line.empty() || !IsBlank(line[0])) return false;
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  return IsHexData(line.substr(start));
}

// The type prefix of hex data, "hex:" or "hex(n):" with n in hex digits; its length, or 0.
size_t HexPrefixLength(std::string_view data) {
  if (data.substr(0, 4) == "hex:") return 4;
  if (data.substr(0, 4) != "hex(") return 0;
  size_t close = data.find(')', 4);
  if (close == std::string_view::npos || close == 4 || close + 1 >= data.size() ||
      data[close + 1] != ':') {
    return 0;
  }
  for (size_t i = 4; i < close; ++i) {
    if (!IsHexDigit(data[i])) return 0;
  }
  return close + 2;
}

// The data of a value (after the equals sign) into *value; hex data takes its continuation
// lines from *lines.
bool ParseData(std::string_view data, LineReader* lines, RegistryValue* value) {
  if (!data.empty() && data[0] == '"') {
    std::string text;
    if (ReadQuoted(data, &text) != data.size()) return false;
    value->kind = RegistryValue::Kind::kString;
    return ToText(text, &value->text);
  }
  if (data.substr(0, 6) == "dword:") {
    value->kind = RegistryValue::Kind::kDword;
    value->raw.assign(data);
    return ParseHex32(data.substr(6), &value->number);
  }
  const size_t prefix = HexPrefixLength(data);
  if (prefix == 0 || !IsHexData(data.substr(prefix))) return false;
  value->kind = RegistryValue::Kind::kRaw;
  value->raw.assign(data);
  std::string_view last = data;
  while (!last.empty() && last.back() == '\\' && IsHexContinuation(lines->Peek())) {
    last = lines->Next();
    value->raw += '\n';
    value->raw.append(last);
  }
  return true;
}

// One "name"=data or @=data line.
bool ParseValue(std::string_view line, LineReader* lines, RegistryValue* value) {
  size_t pos = 0;
  std::string name;
  if (!line.empty() && line[0] == '@') {
    pos = 1;
  } else {
    // An empty quoted name would be read as the default value and written back as @.
    pos = ReadQuoted(line, &name);
    if (pos == 0 || name.empty()) return false;
  }
  if (pos >= line.size() || line[pos] != '=') return false;
  return ToText(name, &value->name) && ParseData(line.substr(pos + 1), lines, value);
}

// A "[...]" line: the key it opens (null for the root itself) in *key.
bool ParseKeyLine(std::string_view line, RegistryModel* model, RegistryKey** key) {
  if (line.back() != ']') return false;
  const std::string_view inner = line.substr(1, line.size() - 2);
  *key = nullptr;
  if (inner == kRoot) return true;
  RegistryText path;
  if (inner.substr(0, kRootPrefix.size()) != kRootPrefix ||
      !ToText(std::string(inner.substr(kRootPrefix.size())), &path) ||
      !RegistryModel::IsValidPath(path)) {
    return false;
  }
  *key = model->CreateKey(path);
  return true;
}

bool ParseLines(LineReader* lines, RegistryModel* model) {
  bool sawHeader = false;
  RegistryKey* current = nullptr;
  while (!lines->AtEnd()) {
    const std::string_view line = lines->Next();
    if (line.empty() || line[0] == ';') continue;
    if (!sawHeader) {
      if (line != kHeader) return false;
      sawHeader = true;
      continue;
    }
    if (line[0] == '[') {
      if (!ParseKeyLine(line, model, &current)) return false;
      continue;
    }
    RegistryValue value;
    if (current == nullptr || !ParseValue(line, lines, &value)) return false;
    RegistryModel::PutValue(current, std::move(value));
  }
  return sawHeader;
}

void AppendQuoted(const RegistryText& text, std::string* out) {
  std::string utf8;
  Utf16ToUtf8(text, &utf8);
  out->push_back('"');
  for (char c : utf8) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendValue(const RegistryValue& value, std::string* out) {
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(value.name, out);
  }
  out->push_back('=');
  switch (value.kind) {
    case RegistryValue::Kind::kString:
      AppendQuoted(value.text, out);
      break;
    case RegistryValue::Kind::kDword:
      if (!value.raw.empty()) {
        out->append(value.raw);
      } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x", static_cast<unsigned>(value.number));
        out->append(digits);
      }
      break;
    case RegistryValue::Kind::kRaw:
      out->append(value.raw);
      break;
  }
  out->push_back('\n');
}

}  // namespace

bool ParseRegistryText(const std::string& text, RegistryModel* model, size_t* badLine) {
  model->Clear();
  *badLine = 0;
  if (text.empty()) return true;
  LineReader lines(text);
  if (text.find('\0') == std::string::npos && ParseLines(&lines, model)) return true;
  model->Clear();
  // A NUL byte is refused before any line is read; name the line it is on.
  if (size_t nul = text.find('\0'); nul != std::string::npos) {
    *badLine = 1;
    for (size_t i = 0; i < nul; ++i) *badLine += text[i] == '\n';
  } else {
    *badLine = lines.LineNumber() == 0 ? 1 : lines.LineNumber();
  }
  return false;
}

std::string RegistryTextOf(const RegistryModel& model) {
  std::string out(kHeader);
  out += "\n\n";
  for (const auto& entry : model.AllKeys()) {
    const RegistryKey& key = entry.second;
    std::string path;
    Utf16ToUtf8(key.path, &path);
    out += '[';
    out.append(kRootPrefix);
    out += path;
    out += "]\n";
    for (const auto& value : key.values) AppendValue(value.second, &out);
    out += '\n';
  }
  return out;
}

}  // namespace qv::plat::posix
