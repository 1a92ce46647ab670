// Opening a command on the host's workspace, and the small pieces every request text is made of.
//
// Every request travels as one text on a fresh command of the workspace: a header line (the
// command name, then for each attribute a blank and Name='value'), optionally a carriage return
// and base64 contents, or, for two commands, the bare OID in signed decimal. Values go into the
// header line exactly as they are: no character is escaped, so an apostrophe inside a value stays
// an apostrophe and the host sees it as the end of the value.
#pragma once

#include <cstdint>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/textbuffers/decimal.h"

namespace qv {

// The service that every command of the component names.
inline constexpr OLECHAR kFileServicesName[] = OLESTR("System.FileServices");

// A checksum travels as the signed decimal of its 32 bits: 4294967295 is written "-1".
uint32_t FormatChecksum(DWORD dwCheckSum, OLECHAR (&strDest)[kDecimalChars]) noexcept;

// Creates a command on the workspace and names it: SetFlags(0), SetServiceName(bstrServiceName),
// SetCommandName(bstrCommandName), in this order and without testing their results.
//
// *ppCall receives the command (and is set to none first). Returns E_INVALIDARG when ppCall is
// missing or pWorkspace is missing or does not answer IHostWorkspace (no host call is made then);
// the failing HRESULT of CreateCommand (nothing else is called; the host's error information
// stays on the thread); E_UNEXPECTED when CreateCommand succeeds without giving a command;
// otherwise CreateCommand's own success code, which need not be S_OK.
HRESULT OpenWorkspaceCommand(IDispatch* pWorkspace, BSTR bstrServiceName, BSTR bstrCommandName,
                             IHostCommand** ppCall) noexcept;

// An automation string grown by appending, for the requests that are a header line only.
//
// An append that cannot allocate marks the text as failed: later appends are ignored, and Detach
// then reports E_OUTOFMEMORY rather than handing out a cut request.
class RequestText {
 public:
  RequestText() noexcept = default;
  RequestText(const RequestText&) = delete;
  RequestText& operator=(const RequestText&) = delete;

  void Append(const OLECHAR* psz) noexcept;
  void Append(const OLECHAR* pch, uint32_t cch) noexcept;

  // S_OK, or E_OUTOFMEMORY once an append has failed.
  HRESULT Status() const noexcept { return status_; }
  // The text so far (never null).
  const OLECHAR* Text() const noexcept { return text_.Text(); }
  // Hands the automation string to the caller and empties this text. On a failed text *pbstr is
  // none and the result is E_OUTOFMEMORY.
  HRESULT Detach(BSTR* pbstr) noexcept;

 private:
  Bstr text_;
  HRESULT status_ = S_OK;
};

// Appends one attribute of a header line: a blank, the name, "='", the value as it stands, "'".
// A null value is an empty value. Works on any text with Append(const OLECHAR*): RequestText,
// MessageBuffer, TextBuilder.
template <typename Text>
void AppendRequestAttribute(Text& text, const OLECHAR* name, const OLECHAR* value) {
  text.Append(OLESTR(" "));
  text.Append(name);
  text.Append(OLESTR("='"));
  if (value != nullptr) text.Append(value);
  text.Append(OLESTR("'"));
}

// The same for a number in signed decimal, as OID attributes are written.
template <typename Text>
void AppendRequestNumber(Text& text, const OLECHAR* name, LONG value) {
  OLECHAR strNumber[kDecimalChars];
  FormatSignedDecimal(value, strNumber);
  AppendRequestAttribute(text, name, strNumber);
}

// The request of "GetFileHeader" and "GetFile": the OID in signed decimal and nothing else.
// E_INVALIDARG for a missing pbstrText, E_OUTOFMEMORY (and none) when it cannot be allocated.
HRESULT MakeBareOidRequest(LONG OID, BSTR* pbstrText) noexcept;

}  // namespace qv
