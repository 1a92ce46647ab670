// The stored attributes of one OID, as the workspace answers "GetFileHeader".
//
// The response's header line is read the way the workspaces have always been read: each
// attribute name is found by a plain, case-sensitive substring search over the whole text (the
// first occurrence wins, even inside an earlier attribute's name or value), its value lies
// between the first apostrophe at or after that place and the next one, and only what lies
// before the first carriage return counts. A missing or malformed attribute is no error: the
// field keeps its default.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/content_hash.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv {

// Characters a text field holds, without its terminator.
inline constexpr uint32_t kFilenameChars = 512;
inline constexpr uint32_t kLinkPathChars = 260;
inline constexpr uint32_t kCheckoutOwnerChars = 255;

// One caller's copy of a stored file's attributes; plain data, on the caller's stack.
struct FileHeader {
  OLECHAR Filename[kFilenameChars + 1];  // name and extension, without folder
  OLECHAR LinkPath[kLinkPathChars + 1];  // full path of a linked file
  DWORD Checksum;                        // checksum recorded when the file was stored
  bool IsLinked;                         // linked (true) or embedded (false)
  OLECHAR CheckoutOwner[kCheckoutOwnerChars + 1];  // holder of the checkout, as the host names it
  // SHA-256 of the stored contents in lowercase hexadecimal, or empty when the host sent none.
  // Only a host that sends it lets identity be proven; without it the checksum alone decides.
  OLECHAR Sha256[plat::kSha256HexChars + 1];
};

// The fields ParseFileHeader fills.
enum FileHeaderField : uint32_t {
  kFieldFilename = 0x1,
  kFieldLinkPath = 0x2,
  kFieldChecksum = 0x4,
  kFieldIsLinked = 0x8,
  kFieldCheckoutOwner = 0x10,
  kFieldSha256 = 0x20,
  kFieldAll = 0x3F,
};

// Sets every field to its default: empty texts (Sha256 none), Checksum 0, IsLinked false.
void ClearFileHeader(FileHeader* header) noexcept;

// Reads the wanted fields from a response text; the fields not wanted are not touched.
//
// Checksum is read like the C library's wcstoul in base 10: leading white space (blank, tab,
// line feed, vertical tab, form feed, carriage return) is skipped, one sign is accepted (a minus
// sign negates the value modulo 2^32), digits are read up to the first non-digit, text without
// digits gives 0 and a number beyond 4294967295 gives 4294967295. IsLinked is true exactly when
// its value begins with the digit 1. Sha256 (attribute "SHA256") is taken only when its value is
// exactly 64 hexadecimal digits, stored in lowercase; any other value counts as none, so that
// the checksum decides as for a host that sends no hash.
//
// Returns E_INVALIDARG for a null text or header. A text value longer than its field (512, 260 or
// 255 characters) is refused, never cut, since a cut name would name another file:
// HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE) for Filename and LinkPath,
// HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) for CheckoutOwner. On any failure the header is
// left exactly as it was. Otherwise S_OK.
HRESULT ParseFileHeader(const OLECHAR* text, FileHeader* header, uint32_t wanted) noexcept;

// True when the header line of a response carries the flag Unchanged='1' (read as IsLinked is:
// the first occurrence of the name, a value that begins with the digit 1). A null text is false.
bool ResponseSaysUnchanged(const OLECHAR* text) noexcept;

// Asks the workspace for the attributes of OID with the command "GetFileHeader" of the service
// bstrServiceName, whose request is the bare OID in signed decimal, and reads every field.
//
// The header is set to its defaults first. Returns E_INVALIDARG for a missing workspace or
// header (no host call is made then); the failing HRESULT of opening the command, of Execute
// (a success code other than S_OK counts as success) or of GetResponseText, unchanged, with the
// host's error information left on the thread; E_OUTOFMEMORY when the request cannot be
// allocated; E_INVALIDARG for a null response; otherwise the result of ParseFileHeader. The
// result of SetRequestText is not looked at.
HRESULT QueryFileHeader(BSTR bstrServiceName, IHostWorkspace* workspace, LONG OID,
                        FileHeader* header) noexcept;

}  // namespace qv
