/*
 * Converts text between UTF-8 and UTF-16 and makes UTF-8 text printable on a terminal. Input is
 * converted strictly and fails on bad bytes, while output is converted with replacement. Shown and
 * ShownSentence first scan with HoldsControl and hand the text back as it came when nothing needs
 * escaping; otherwise both go through AppendEscaped, with quoting on for the first and off for the
 * second.
 */
#include "tools/qvcfs/client_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/com/text_conversion.h"
#include "tools/qvcfs/platform_words.h"

namespace qv::cli {

bool FromUtf8(const std::string& text, OleText* out) {
  return plat::Utf8ToUtf16(text.data(), text.size(), plat::IllFormedText::kFail, out);
}

std::string ToUtf8(const OLECHAR* text, size_t length) {
  std::string out;
  if (text == nullptr) return out;
  plat::Utf16ToUtf8(text, length, plat::IllFormedText::kReplace, &out);
  return out;
}

void ToUtf8Into(const OleText& text, std::string* out) {
  plat::Utf16ToUtf8(text.data(), text.size(), plat::IllFormedText::kReplace, out);
}

namespace {

// True for the two bytes of a C1 control character (U+0080 to U+009F) at text[i].
bool IsC1At(const std::string& text, size_t i) {
  // The lead byte alone decides nothing: C2 A9 is a printable sign, C2 9B a control. The length
  // test must come before the second byte is read, as the text may end after 0xC2.
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendOctal(unsigned char c, std::string* out) {
  // The byte splits into two, three and three bits: ESC, 0x1B, gives 0, 3 and 3, so \033. The
  // array has no terminating NUL, hence the explicit length in the append.
  const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                         static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
  out->append(digits, 4);
}

}  // namespace

namespace {

// Appends text with its control characters escaped; with `quoting`, also " and \.
void AppendEscaped(const std::string& text, bool quoting, std::string* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char* named = nullptr;
    switch (c) {
      case '\a': named = "\\a"; break;
      case '\b': named = "\\b"; break;
      case '\t': named = "\\t"; break;
      case '\n': named = "\\n"; break;
      case '\v': named = "\\v"; break;
      case '\f': named = "\\f"; break;
      case '\r': named = "\\r"; break;
      // Without quoting the name stays null and the character is copied as it is.
      case '"': named = quoting ? "\\\"" : nullptr; break;
      case '\\': named = quoting ? "\\\\" : nullptr; break;
      default: break;
    }
    if (named != nullptr) {
      out->append(named);
    } else if (IsControl(c)) {
      AppendOctal(c, out);
    } else if (IsC1At(text, i)) {
      AppendOctal(c, out);
      // Steps over the second byte, which the loop would otherwise visit again as ordinary text.
      AppendOctal(static_cast<unsigned char>(text[++i]), out);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

bool HoldsControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsControl(static_cast<unsigned char>(text[i])) || IsC1At(text, i)) return true;
  }
  return false;
}

}  // namespace

std::string Shown(const std::string& utf8) {
  // Where backslash separates folders it does not force quotes by itself, but once something else
  // does, AppendEscaped doubles it.
  const char* quoted = BackslashSeparatesPaths() ? "\"" : "\"\\";
  if (!HoldsControl(utf8) && utf8.find_first_of(quoted) == std::string::npos) return utf8;
  std::string out = "\"";
  AppendEscaped(utf8, true, &out);
  return out + "\"";
}

std::string ShownSentence(const std::string& utf8) {
  if (!HoldsControl(utf8)) return utf8;
  std::string out;
  AppendEscaped(utf8, false, &out);
  return out;
}

std::string HresultName(HRESULT hr) {
  struct Named {
    HRESULT hr;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {S_OK, "S_OK"},
      {S_FALSE, "S_FALSE"},
      {E_NOTIMPL, "E_NOTIMPL"},
      {E_NOINTERFACE, "E_NOINTERFACE"},
      {E_POINTER, "E_POINTER"},
      {E_FAIL, "E_FAIL"},
      {E_UNEXPECTED, "E_UNEXPECTED"},
      {E_ACCESSDENIED, "E_ACCESSDENIED"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {E_INVALIDARG, "E_INVALIDARG"},
  };
  for (const Named& named : kNames) {
    if (named.hr == hr) return named.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(static_cast<uint32_t>(hr)));
  return text;
}

}  // namespace qv::cli
