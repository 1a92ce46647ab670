// File contents in the request and response texts: base64 as the wire defines it
// (wire/base64.h), appended to a host text, and read back strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// Appends the base64 text of the bytes to `out`, growing it once.
void AppendBase64(const uint8_t* data, size_t size, HostText* out);

// Decodes a base64 text strictly: its length is a multiple of 4, every character is of the
// alphabet, "=" stands only as the last one or two characters of the text, and the bits that
// the fill leaves over are zero, so exactly one text encodes a given byte string. An empty text
// gives no bytes. False when the text breaks any of these rules; *bytes is then cleared. Uses the
// wire's group codec (vector where the processor has it).
bool DecodeBase64Strict(const OLECHAR* pch, size_t cch, std::vector<uint8_t>* bytes);

}  // namespace qv::hostcore
