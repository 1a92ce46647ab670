#include "tools/qvcfs/server_address.h"

#include <cctype>

namespace qv::cli {
namespace {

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

}  // namespace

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
  if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
    return true;
  }
  const size_t query = address.find('?', start);
  if (query == std::string::npos) return false;
  size_t key = query + 1;
  while (key < address.size()) {
    const size_t end = address.find('&', key);
    const std::string pair = address.substr(key, end == std::string::npos ? end : end - key);
    if (pair.compare(0, 9, "password=") == 0 || pair == "password") return true;
    if (end == std::string::npos) break;
    key = end + 1;
  }
  return false;
}

}  // namespace qv::cli
