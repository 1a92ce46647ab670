/*
 * Reads requests strictly from left to right, with the schema dictating what must come next.
 * ParseHeaderLine cuts the header into values and only locates the contents; ParseHeaderRequest
 * builds on it and decodes them. The value readers then turn single texts into numbers or flags,
 * and whatever does not fit ends in a refusal.
 */
#include "hosts/core/request_parser.h"

#include <algorithm>

#include "hosts/core/content_base64.h"
#include "hosts/core/host_text.h"

namespace qv::hostcore {
namespace {

constexpr OLECHAR kCarriageReturn = OLESTR('\r');
constexpr OLECHAR kApostrophe = OLESTR('\'');

[[noreturn]] void Malformed(const RequestSchema& schema, const HostText& why) {
  Refuse(E_INVALIDARG,
         HostText(OLESTR("The ")) + schema.command + OLESTR(" request is malformed: ") + why);
}

// The text that opens the value of an attribute: its name, an equals sign and an apostrophe.
HostText Opening(const OLECHAR* name) { return HostText(name) + OLESTR("='"); }

}  // namespace

void RefuseContentsNotBase64(const RequestSchema& schema) {
  Malformed(schema, OLESTR("the contents are not valid base64."));
}

HeaderRequest ParseHeaderLine(const OLECHAR* pch, size_t cch, const RequestSchema& schema) {
  // Only the header line is copied; the contents are decoded where they stand.
  const OLECHAR* const end = pch + cch;
  const OLECHAR* const lineEnd = std::find(pch, end, kCarriageReturn);
  const bool hasCr = lineEnd != end;
  const HostText line(pch, static_cast<size_t>(lineEnd - pch));

  if (line.compare(0, OleStrLen(schema.command), schema.command) != 0) {
    Malformed(schema, OLESTR("it does not begin with the command name."));
  }
  // `at` stands just past the part already accepted. With command Get and attributes A and B, "Get
  // A='1' B='2'" moves it from 3 to 9, the blank before B, and then to 15, the length of the line.
  size_t at = OleStrLen(schema.command);

  HeaderRequest request;
  request.values.reserve(schema.attributes.size());
  for (size_t i = 0; i < schema.attributes.size(); ++i) {
    const HostText opening = HostText(OLESTR(" ")) + Opening(schema.attributes[i]);
    if (line.compare(at, opening.size(), opening) != 0) {
      Malformed(schema, HostText(OLESTR("expected ")) + schema.attributes[i] +
                            OLESTR("='...' at character ") + SignedDecimal(static_cast<int32_t>(at)) +
                            OLESTR("."));
    }
    const size_t valueStart = at + opening.size();
    size_t valueEnd;
    if (i + 1 < schema.attributes.size()) {
      // Searching for the whole start of the next attribute, not for a bare apostrophe, keeps
      // O'Brien in one piece.
      const HostText closing = HostText(OLESTR("' ")) + Opening(schema.attributes[i + 1]);
      valueEnd = line.find(closing, valueStart);
      if (valueEnd == HostText::npos) {
        Malformed(schema, HostText(OLESTR("the value of ")) + schema.attributes[i] +
                              OLESTR(" is not followed by ") + schema.attributes[i + 1] +
                              OLESTR("."));
      }
    } else {
      // The length test stops the opening apostrophe from passing as the closing one when the line
      // ends right after it. An empty value, A='', still passes.
      if (line.size() == valueStart || line.back() != kApostrophe) {
        Malformed(schema, HostText(OLESTR("the value of ")) + schema.attributes[i] +
                              OLESTR(" is not closed by an apostrophe at the end of the line."));
      }
      valueEnd = line.size() - 1;
    }
    request.values.push_back(line.substr(valueStart, valueEnd - valueStart));
    at = valueEnd + 1;
  }
  // A last attribute always ends at the line's end, so this catches text after the command name
  // when the schema has no attributes.
  if (at != line.size()) {
    Malformed(schema, OLESTR("unexpected text after the last attribute."));
  }

  if (!schema.carriesContents) {
    if (hasCr) {
      Malformed(schema, OLESTR("this command carries no contents, but a carriage return follows."));
    }
    return request;
  }
  if (!hasCr) {
    Malformed(schema, OLESTR("the header line must end with a carriage return."));
  }
  // Non-null even when nothing follows the carriage return; ParseHeaderRequest takes null to mean
  // a command without contents.
  request.contentsText = lineEnd + 1;
  request.contentsChars = static_cast<size_t>(end - lineEnd - 1);
  if (request.contentsChars % 4 != 0) RefuseContentsNotBase64(schema);
  return request;
}

HeaderRequest ParseHeaderRequest(const OLECHAR* pch, size_t cch, const RequestSchema& schema) {
  HeaderRequest request = ParseHeaderLine(pch, cch, schema);
  if (request.contentsText != nullptr &&
      !DecodeBase64Strict(request.contentsText, request.contentsChars, &request.contents)) {
    RefuseContentsNotBase64(schema);
  }
  // The result now owns its decoded bytes, so dropping the pointer lets it outlive the caller's
  // text.
  request.contentsText = nullptr;
  request.contentsChars = 0;
  return request;
}

int32_t ParseBareOid(const OLECHAR* pch, size_t cch) {
  int32_t oid = 0;
  if (!ParseCanonicalInt32(pch, cch, &oid)) {
    Refuse(E_INVALIDARG,
           HostText(OLESTR("The request must be an OID in signed decimal and nothing else; got '")) +
               HostText(pch, cch) + OLESTR("'."));
  }
  return oid;
}

int32_t ParseOidValue(const HostText& value, const OLECHAR* name) {
  int32_t oid = 0;
  if (!ParseCanonicalInt32(value, &oid)) {
    Refuse(E_INVALIDARG, HostText(name) + OLESTR("='") + value +
                             OLESTR("' is not a 32-bit number in signed decimal."));
  }
  return oid;
}

// The wire form is signed: "-1" gives 0xFFFFFFFF, while "4294967295" is refused as out of range.
uint32_t ParseChecksumValue(const HostText& value, const OLECHAR* name) {
  return static_cast<uint32_t>(ParseOidValue(value, name));
}

// Only the exact single characters count; an empty value, "01" or "true" is refused.
bool ParseFlagValue(const HostText& value, const OLECHAR* name) {
  if (value == OLESTR("1")) return true;
  if (value == OLESTR("0")) return false;
  Refuse(E_INVALIDARG, HostText(name) + OLESTR("='") + value + OLESTR("' is neither '0' nor '1'."));
}

}  // namespace qv::hostcore
