// Small pieces that Main's operations share: the workspace check every operation begins with,
// the boundary of the operations that return their steps' HRESULTs directly, the test that a
// caller's text can stand as a header-line value, and the base64 contents of a local file.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

// Queries pWorkspace for the host workspace interface into *pspWsp. E_INVALIDARG when pWorkspace
// is null or does not answer (no other host call is made); S_OK otherwise.
HRESULT QueryHostWorkspace(IDispatch* pWorkspace, ComPtr<IHostWorkspace>* pspWsp) noexcept;

// The boundary of an operation that keeps no status: body returns the operation's HRESULT, and
// an exception that would leave it becomes the HRESULT it stands for (ResultOfCurrentException),
// with no description composed. Whatever error information a failing callee left on the thread
// stays there.
template <typename Body>
HRESULT RunDirectOperation(Body&& body) noexcept {
  return ReturnResultOf(std::forward<Body>(body));
}

// True when the cch characters at pch can be sent as one header-line value: they hold neither a
// carriage return, which would end the header line and let the rest be read as contents, nor a
// NUL, at which the host stops reading the request. A null text is an empty value.
bool IsSendableValue(const OLECHAR* pch, uint32_t cch) noexcept;
// The same over an automation string's whole length, NULs inside it included.
inline bool IsSendableValue(BSTR bstr) noexcept {
  return IsSendableValue(bstr, SysStringLen(bstr));
}

// Opens the local file at path for reading and appends the base64 text of its whole contents to
// b64Buffer. Returns the first failure of creating the file stream (E_OUTOFMEMORY), opening the
// file (E_INVALIDARG for a null path, E_FAIL when it cannot be opened), asking for its sequential
// view, or reading it: a file whose reading fails part-way is never taken for the whole contents.
// On failure the buffer may hold part of the contents; the caller sends nothing then. Throws
// std::bad_alloc when the buffer cannot grow. The file is closed on every path.
HRESULT AppendFileBase64(MessageBuffer& b64Buffer, const OLECHAR* path);

}  // namespace qv
