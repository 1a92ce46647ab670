/*
 * Turns the header line of a workspace response into a FileHeader, or into a yes or no for the
 * Unchanged flag. QueryFileHeader clears the header, opens the command, sends the OID, executes
 * and passes the response on to ParseFileHeader, which looks up each wanted name with FindValue
 * and gives the value to the conversion its field needs. A found value is only a pointer and a
 * length into the response text, so it is usable while that text lives; the conversions copy what
 * they keep.
 */
#include "userservices/qvcfilesvcs/main/file_header.h"

#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv {

namespace {

// A value inside the response text: between its quotes, not terminated.
struct AttributeValue {
  const OLECHAR* begin = nullptr;
  uint32_t length = 0;
};

// The first occurrence of `name` in the zero-terminated text, or null.
const OLECHAR* FindText(const OLECHAR* text, const OLECHAR* name) noexcept {
  for (const OLECHAR* at = text; *at != 0; ++at) {
    // The text's terminator never equals a character of the name, so the comparison stops there
    // and does not read past the end.
    uint32_t i = 0;
    while (name[i] != 0 && at[i] == name[i]) ++i;
    if (name[i] == 0) return at;
  }
  return nullptr;
}

// The search stops before headerEnd, so a start equal to headerEnd gives null.
const OLECHAR* FindQuote(const OLECHAR* from, const OLECHAR* headerEnd) noexcept {
  while (from < headerEnd && *from != OLESTR('\'')) ++from;
  return from < headerEnd ? from : nullptr;
}

// The value of the first occurrence of `name`, when that occurrence and both of its quotes lie
// before the end of the header line.
bool FindValue(const OLECHAR* text, const OLECHAR* headerEnd, const OLECHAR* name,
               AttributeValue* value) noexcept {
  const OLECHAR* at = FindText(text, name);
  // An occurrence after the header line ends the search, since the first one counts and any other
  // lies even later.
  if (at == nullptr || at >= headerEnd) return false;
  const OLECHAR* open = FindQuote(at, headerEnd);
  if (open == nullptr) return false;
  const OLECHAR* close = FindQuote(open + 1, headerEnd);
  if (close == nullptr) return false;
  value->begin = open + 1;
  // For Checksum='123' the quotes are four places apart, which gives length 3; two adjacent quotes
  // give a valid, empty value.
  value->length = static_cast<uint32_t>(close - open - 1);
  return true;
}

// The range from tab to carriage return covers codes 9 to 13.
bool IsWhiteSpace(OLECHAR c) noexcept {
  return c == OLESTR(' ') || (c >= OLESTR('\t') && c <= OLESTR('\r'));
}

// wcstoul(value, nullptr, 10) with a 32-bit unsigned long, as every client reads it.
DWORD ReadChecksum(const AttributeValue& value) noexcept {
  const OLECHAR* at = value.begin;
  const OLECHAR* end = value.begin + value.length;
  while (at < end && IsWhiteSpace(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == OLESTR('+') || *at == OLESTR('-'))) {
    negative = *at == OLESTR('-');
    ++at;
  }
  uint64_t number = 0;
  bool anyDigit = false;
  bool overflow = false;
  for (; at < end && *at >= OLESTR('0') && *at <= OLESTR('9'); ++at) {
    anyDigit = true;
    // Before this step number is at most 0xFFFFFFFF, so ten times it plus a digit fits 64 bits.
    // Once overflow is set, further digits are only skipped.
    if (!overflow) number = number * 10 + static_cast<uint64_t>(*at - OLESTR('0'));
    if (number > 0xFFFFFFFFu) overflow = true;
  }
  if (!anyDigit) return 0;
  // Overflow is decided before the sign: -4294967296 gives 4294967295, and so does -1, but by the
  // negation below.
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(number);
  return negative ? 0u - result : result;
}

// Copies the value and its terminator into a field of `capacity` characters plus terminator.
bool StoreText(const AttributeValue& value, OLECHAR* field, uint32_t capacity) noexcept {
  // A length equal to capacity still fits, because the field has one more element for the
  // terminator.
  if (value.length > capacity) return false;
  for (uint32_t i = 0; i < value.length; ++i) field[i] = value.begin[i];
  field[value.length] = 0;
  return true;
}

// A hash value is taken whole or not at all: exactly kSha256HexChars hexadecimal digits.
void StoreSha256(const AttributeValue& value, OLECHAR* field) noexcept {
  uint8_t digest[plat::kSha256Bytes];
  // Parsing to bytes and formatting them again brings digits of either case to one lowercase form.
  if (!plat::ParseSha256Hex(value.begin, value.length, digest)) {
    field[0] = 0;
    return;
  }
  plat::FormatSha256Hex(digest, field);
}

}  // namespace

// Only the first character of each text is set; what follows the terminator stays as it was and
// must not be read.
void ClearFileHeader(FileHeader* header) noexcept {
  header->Filename[0] = 0;
  header->LinkPath[0] = 0;
  header->Checksum = 0;
  header->IsLinked = false;
  header->CheckoutOwner[0] = 0;
  header->Sha256[0] = 0;
}

// The checks run in a fixed order and the first refusal is returned: if both Filename and
// CheckoutOwner are too long, the caller gets ERROR_FILENAME_EXCED_RANGE.
HRESULT ParseFileHeader(const OLECHAR* text, FileHeader* header, uint32_t wanted) noexcept {
  if (text == nullptr || header == nullptr) return E_INVALIDARG;
  const OLECHAR* headerEnd = text;
  while (*headerEnd != 0 && *headerEnd != OLESTR('\r')) ++headerEnd;

  // Filled in a copy, so that a refused value leaves the caller's header as it was.
  FileHeader parsed = *header;
  AttributeValue value;
  if ((wanted & kFieldFilename) != 0 && FindValue(text, headerEnd, OLESTR("Filename"), &value) &&
      !StoreText(value, parsed.Filename, kFilenameChars)) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  if ((wanted & kFieldLinkPath) != 0 && FindValue(text, headerEnd, OLESTR("LinkPath"), &value) &&
      !StoreText(value, parsed.LinkPath, kLinkPathChars)) {
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  }
  if ((wanted & kFieldChecksum) != 0 && FindValue(text, headerEnd, OLESTR("Checksum"), &value)) {
    parsed.Checksum = ReadChecksum(value);
  }
  if ((wanted & kFieldIsLinked) != 0 && FindValue(text, headerEnd, OLESTR("IsLinked"), &value)) {
    // Only the first character is looked at, so '10' is true, while ' 1' and an empty value are
    // false.
    parsed.IsLinked = value.length > 0 && value.begin[0] == OLESTR('1');
  }
  if ((wanted & kFieldCheckoutOwner) != 0 &&
      FindValue(text, headerEnd, OLESTR("CheckoutOwner"), &value) &&
      !StoreText(value, parsed.CheckoutOwner, kCheckoutOwnerChars)) {
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  }
  if ((wanted & kFieldSha256) != 0 && FindValue(text, headerEnd, OLESTR("SHA256"), &value)) {
    StoreSha256(value, parsed.Sha256);
  }
  *header = parsed;
  return S_OK;
}

// Uses the same header line limit and lookup as ParseFileHeader, so a flag that stands after the
// first carriage return is not seen.
bool ResponseSaysUnchanged(const OLECHAR* text) noexcept {
  if (text == nullptr) return false;
  const OLECHAR* headerEnd = text;
  while (*headerEnd != 0 && *headerEnd != OLESTR('\r')) ++headerEnd;
  AttributeValue value;
  return FindValue(text, headerEnd, OLESTR("Unchanged"), &value) && value.length > 0 &&
         value.begin[0] == OLESTR('1');
}

HRESULT QueryFileHeader(BSTR bstrServiceName, IHostWorkspace* workspace, LONG OID,
                        FileHeader* header) noexcept {
  if (workspace == nullptr || header == nullptr) return E_INVALIDARG;
  // Cleared before the first step that can fail, so a caller sees defaults, not old attributes,
  // after a failure.
  ClearFileHeader(header);
  Bstr strElemGetFileHeader(SysAllocString(OLESTR("GetFileHeader")));
  if (!strElemGetFileHeader) return E_OUTOFMEMORY;

  ComPtr<IHostCommand> spCall;
  HRESULT hr = OpenWorkspaceCommand(workspace, bstrServiceName, strElemGetFileHeader.Get(),
                                    spCall.Receive());
  if (FAILED(hr)) return hr;
  Bstr bstrOID;
  hr = MakeBareOidRequest(OID, bstrOID.Receive());
  if (FAILED(hr)) return hr;
  spCall->SetRequestText(bstrOID.Get());
  hr = spCall->Execute(0);
  if (FAILED(hr)) return hr;
  Bstr bstrResponse;
  hr = spCall->GetResponseText(bstrResponse.Receive());
  if (FAILED(hr)) return hr;
  // bstrResponse owns the text until this returns, and the parser copies the values out, so
  // nothing in header points into it.
  return ParseFileHeader(bstrResponse.Get(), header, kFieldAll);
}

}  // namespace qv
