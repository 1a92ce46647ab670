/*
 * Recognizes PostgreSQL connection URIs and checks or adjusts them by scanning their text, without
 * connecting to anything. The public functions all rest on SchemeLength, whose zero means that the
 * text is no such URI: the two questions then answer false and LibraryAddress returns the text
 * unchanged.
 */
#include "tools/qvcfs/server_address.h"

#include <cctype>

namespace qv::cli {
namespace {

// The prefix must be given in lower case, because only the text's characters are lowered before
// they are compared.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

size_t SchemeLength(const std::string& address) {
  if (StartsWithNoCase(address, "postgresql://")) return 13;
  if (StartsWithNoCase(address, "postgres://")) return 11;
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A parameter name with its %XX escapes decoded; a malformed escape is kept as it is.
std::string Decoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a '%' with fewer than two characters after it is
    // copied as it stands. For example %77 gives 7 * 16 + 7 = 119, the letter w, and "pass%77ord"
    // reads as "password".
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string LibraryAddress(const std::string& address) {
  std::string library = address;
  for (size_t i = 0; i < SchemeLength(address); ++i) {
    library[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(library[i])));
  }
  return library;
}

bool IsServerAddress(const std::string& address) { return SchemeLength(address) != 0; }

bool AddressHoldsPassword(const std::string& address) {
  const size_t start = SchemeLength(address);
  if (start == 0) return false;
  // The user part ends at the last '@' before the path or the parameters: host names hold none.
  const size_t authorityEnd = address.find_first_of("/?", start);
  const std::string authority =
      address.substr(start, authorityEnd == std::string::npos ? std::string::npos
                                                              : authorityEnd - start);
  const size_t at = authority.rfind('@');
  // A colon counts only before the '@', so the port in "alice@db1:5432" is not taken for a
  // password.
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    return true;
  }
  const size_t query = address.find('?', start);
  if (query == std::string::npos) return false;
  size_t key = query + 1;
  while (key < address.size()) {
    const size_t end = address.find('&', key);
    const std::string pair = address.substr(key, end == std::string::npos ? end : end - key);
    // A parameter without '=' is all name, since find then gives npos. The name is decoded after
    // the split, so an escaped %3D or %26 inside it does not end it early.
    const std::string name = Decoded(pair.substr(0, pair.find('=')));
    if (name == "password" || name == "sslpassword") return true;
    // Without this the key would become npos + 1, which wraps to 0, and the scan would start again
    // at the scheme.
    if (end == std::string::npos) break;
    key = end + 1;
  }
  return false;
}

}  // namespace qv::cli
