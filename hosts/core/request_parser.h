// The workspace hosts' own reader of the request texts of "System.FileServices".
//
// It is deliberately strict and independent of the component's writer, so that a fault in the
// texts the component sends shows up as a refused request rather than being mirrored.
//
// A header request is the command name, then for each attribute of the command, in its fixed
// order, one blank and Name='value'. The header line ends at the first carriage return, or at the
// end of the text; a command that carries contents must have that carriage return, followed by
// the contents in strict base64 (possibly none); any other command must not. The texts have no
// escape for an apostrophe, so a value runs to the apostrophe that is followed by a blank and the
// next attribute's name, equals sign and apostrophe, and the last value to the apostrophe that
// closes the header line; an apostrophe inside a value is thus read as part of it.
//
// A bare-OID request is the OID in canonical signed decimal and nothing else.
//
// Every refusal raises HostFailure with E_INVALIDARG and a description that says what was wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hosts/core/host_failure.h"

namespace qv::hostcore {

// The shape of one command's request.
struct RequestSchema {
  const OLECHAR* command;
  // The attribute names in the order the header line holds them.
  std::vector<const OLECHAR*> attributes;
  // True for the commands whose header line is followed by a carriage return and contents.
  bool carriesContents;
};

struct HeaderRequest {
  // One value per attribute of the schema, in the schema's order, exactly as sent.
  std::vector<HostText> values;
  // The decoded contents (ParseHeaderRequest); empty when nothing followed the carriage return.
  std::vector<uint8_t> contents;
  // The base64 text after the carriage return (ParseHeaderLine), not yet decoded: it points
  // into the parsed text and is valid only while that is.
  const OLECHAR* contentsText = nullptr;
  size_t contentsChars = 0;
};

// Reads a header request of the given schema and leaves its contents as text: its length is
// checked to be possible for base64, and the rest of the rules are checked as it is decoded.
HeaderRequest ParseHeaderLine(const OLECHAR* pch, size_t cch, const RequestSchema& schema);

// Reads a header request of the given schema, its contents decoded whole.
HeaderRequest ParseHeaderRequest(const OLECHAR* pch, size_t cch, const RequestSchema& schema);

// The refusal of a request whose contents are not strict base64.
[[noreturn]] void RefuseContentsNotBase64(const RequestSchema& schema);

// Reads a bare-OID request.
int32_t ParseBareOid(const OLECHAR* pch, size_t cch);

// Reads attribute values of the kinds the commands use; `name` is the attribute's name, for the
// description of a refusal.
int32_t ParseOidValue(const HostText& value, const OLECHAR* name);
uint32_t ParseChecksumValue(const HostText& value, const OLECHAR* name);
bool ParseFlagValue(const HostText& value, const OLECHAR* name);

}  // namespace qv::hostcore
