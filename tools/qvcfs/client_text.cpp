#include "tools/qvcfs/client_text.h"

#include <cstdint>
#include <cstdio>

#include "tools/qvcfs/platform_words.h"

namespace qv::cli {
namespace {

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

void AppendUtf16(uint32_t code, OleText* out) {
  if (code < 0x10000) {
    out->push_back(static_cast<OLECHAR>(code));
    return;
  }
  code -= 0x10000;
  out->push_back(static_cast<OLECHAR>(0xD800 | (code >> 10)));
  out->push_back(static_cast<OLECHAR>(0xDC00 | (code & 0x3FF)));
}

}  // namespace

bool FromUtf8(const std::string& text, OleText* out) {
  out->clear();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = p[i];
    size_t extra = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
      out->clear();
      return false;
    }
    if (n - i - 1 < extra) {
      out->clear();
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        out->clear();
        return false;
      }
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out->clear();
      return false;
    }
    AppendUtf16(code, out);
    i += extra + 1;
  }
  return true;
}

std::string ToUtf8(const OLECHAR* text, size_t length) {
  std::string out;
  if (text == nullptr) return out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint32_t unit = static_cast<uint16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
      const uint32_t next = static_cast<uint16_t>(text[i + 1]);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    AppendUtf8(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit, &out);
  }
  return out;
}

namespace {

// True for the two bytes of a C1 control character (U+0080 to U+009F) at text[i].
bool IsC1At(const std::string& text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendOctal(unsigned char c, std::string* out) {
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
