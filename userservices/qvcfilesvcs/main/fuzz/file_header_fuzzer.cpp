// ParseFileHeader over arbitrary UTF-16 text: the input's first byte chooses the wanted fields,
// the rest are little-endian code units, and the text ends at the first zero unit (or the
// input's end).
//
// Checked on every input: the result is S_OK or one of the two refusals of an over-long value; a
// refusal leaves the header exactly as it was; a success touches only the wanted fields, keeps
// every text field terminated within its capacity and free of apostrophes and carriage returns,
// and reads Checksum as the C library's strtoull does, kept to 32 bits as wcstoul keeps it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "userservices/qvcfilesvcs/main/file_header.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireCleanText(const OLECHAR* field, uint32_t capacity) {
  uint32_t length = 0;
  while (length <= capacity && field[length] != 0) {
    Require(field[length] != OLESTR('\'') && field[length] != OLESTR('\r'));
    ++length;
  }
  Require(length <= capacity);
}

// The value of the first "Checksum" with both quotes before the first carriage return, found the
// simple way; false when the attribute does not count.
bool ChecksumValue(const std::vector<OLECHAR>& text, std::string* value) {
  size_t end = 0;
  while (text[end] != 0 && text[end] != OLESTR('\r')) ++end;
  const char kName[] = "Checksum";
  for (size_t at = 0; text[at] != 0; ++at) {
    size_t i = 0;
    while (kName[i] != 0 && text[at + i] == static_cast<OLECHAR>(kName[i])) ++i;
    if (kName[i] != 0) continue;
    if (at >= end) return false;
    size_t open = at;
    while (open < end && text[open] != OLESTR('\'')) ++open;
    if (open >= end) return false;
    size_t close = open + 1;
    while (close < end && text[close] != OLESTR('\'')) ++close;
    if (close >= end) return false;
    value->clear();
    for (size_t k = open + 1; k < close; ++k) {
      value->push_back(text[k] < 0x80 ? static_cast<char>(text[k]) : '?');
    }
    return true;
  }
  return false;
}

// wcstoul with a 32-bit unsigned long, by way of strtoull on the narrowed value.
DWORD ReferenceChecksum(const std::string& value) {
  size_t at = 0;
  while (at < value.size() && (value[at] == ' ' || (value[at] >= '\t' && value[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
    negative = value[at] == '-';
    ++at;
  }
  if (at >= value.size() || value[at] < '0' || value[at] > '9') return 0;
  errno = 0;
  unsigned long long magnitude = std::strtoull(value.c_str() + at, nullptr, 10);
  if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(magnitude);
  return negative ? 0u - result : result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t wanted = data[0] & qv::kFieldAll;
  std::vector<OLECHAR> text;
  for (size_t i = 1; i + 1 < size; i += 2) {
    OLECHAR c = static_cast<OLECHAR>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text.push_back(c);
  }
  text.push_back(0);

  qv::FileHeader header;
  std::memset(&header, 0x5A, sizeof header);
  header.Filename[0] = 0;
  header.LinkPath[0] = 0;
  header.CheckoutOwner[0] = 0;
  header.Sha256[0] = 0;
  header.IsLinked = (data[0] & 0x80) != 0;
  qv::FileHeader before;
  std::memcpy(&before, &header, sizeof header);

  HRESULT hr = qv::ParseFileHeader(text.data(), &header, wanted);
  if (FAILED(hr)) {
    Require(hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) ||
            hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    Require(std::memcmp(&header, &before, sizeof header) == 0);
    return 0;
  }
  Require(hr == S_OK);
  RequireCleanText(header.Filename, qv::kFilenameChars);
  RequireCleanText(header.LinkPath, qv::kLinkPathChars);
  RequireCleanText(header.CheckoutOwner, qv::kCheckoutOwnerChars);
  if ((wanted & qv::kFieldFilename) == 0) {
    Require(std::memcmp(header.Filename, before.Filename, sizeof header.Filename) == 0);
  }
  if ((wanted & qv::kFieldLinkPath) == 0) {
    Require(std::memcmp(header.LinkPath, before.LinkPath, sizeof header.LinkPath) == 0);
  }
  if ((wanted & qv::kFieldCheckoutOwner) == 0) {
    Require(std::memcmp(header.CheckoutOwner, before.CheckoutOwner, sizeof header.CheckoutOwner) ==
            0);
  }
  if ((wanted & qv::kFieldIsLinked) == 0) Require(header.IsLinked == before.IsLinked);
  // A hash is none or exactly 64 lowercase hexadecimal digits, never a part of one.
  if ((wanted & qv::kFieldSha256) == 0) {
    Require(std::memcmp(header.Sha256, before.Sha256, sizeof header.Sha256) == 0);
  } else if (header.Sha256[0] != 0) {
    for (size_t i = 0; i < qv::plat::kSha256HexChars; ++i) {
      const OLECHAR c = header.Sha256[i];
      Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    Require(header.Sha256[qv::plat::kSha256HexChars] == 0);
  }
  std::string value;
  if ((wanted & qv::kFieldChecksum) == 0 || !ChecksumValue(text, &value)) {
    Require(header.Checksum == before.Checksum);
  } else {
    Require(header.Checksum == ReferenceChecksum(value));
  }
  return 0;
}
