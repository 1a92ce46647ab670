// File contents as the workspace texts carry them: standard base64 (alphabet A-Z a-z 0-9 + /, "="
// as the fill character, no line breaks) and the 32-bit file checksum every client computes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::sample {

// Writes the base64 text of the bytes, (size + 2) / 3 * 4 characters without a terminator, at
// pchOut.
void EncodeBase64(const uint8_t* data, size_t size, OLECHAR* pchOut);

// Appends the base64 text of the bytes to `out`, growing it once.
void AppendBase64(const uint8_t* data, size_t size, HostText* out);

// Decodes a base64 text strictly: its length is a multiple of 4, every character is of the
// alphabet, "=" stands only as the last one or two characters of the text, and the bits that
// the fill leaves over are zero, so exactly one text encodes a given byte string. An empty text
// gives no bytes. False when the text breaks any of these rules; *bytes is then cleared. Uses the
// component's codec (vector where the processor has it).
bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes);

// The checksum of a file with these bytes, the value the component computes from a file on disk:
// the bytes as 16-bit little-endian words (an odd last byte is a word with a zero high byte),
// summed with end-around carry into 16 bits; for a program image in Portable Executable layout
// the checksum stored in its optional header is taken back out; finally the length is added
// modulo 2^32.
uint32_t ComputeContentChecksum(const uint8_t* data, size_t size);

// The SHA-256 of the bytes as 64 lowercase hexadecimal digits: the identity of stored contents
// that the header lines offer as SHA256 and that tells damaged contents from the stored ones.
// Raises E_FAIL when the platform's cryptography cannot compute it.
HostText ComputeContentSha256(const uint8_t* data, size_t size);
inline HostText ComputeContentSha256(const std::vector<uint8_t>& bytes) {
  return ComputeContentSha256(bytes.data(), bytes.size());
}

}  // namespace qv::sample
