// Small pieces that Main's operations share: the workspace check every operation begins with,
// the boundary of the operations that return their steps' HRESULTs directly, the test that a
// caller's text can stand as a header-line value, and the local file whose contents follow a
// request's header line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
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

// Publishes, for an operation that keeps no status, the description of one failure: a single
// record whose headline is the formatted text (TextBuilder::Format) and whose HR is hr, with no
// source. Returns hr, which the operation returns as it stands.
HRESULT PublishDirectFailure(HRESULT hr, const OLECHAR* format, ...) noexcept;

// Raises the failed write of a local copy at strPath (hr: WriteContentToFile's failure) in an
// operation that keeps a status. A failure that the host described (its error information is on
// the thread), and running out of memory, are raised as any failing step is. Any other failure is
// raised with one record whose headline is format applied to strPath and then the reason that
// DescribeWriteFailure gives (two %ls directives, in that order).
[[noreturn]] void RaiseWriteFailure(QVComException& xhr, HRESULT hr, const OLECHAR* format,
                                    const OLECHAR* strPath);

// True when the cch characters at pch can be sent as one header-line value: they hold neither a
// carriage return, which would end the header line and let the rest be read as contents, nor a
// NUL, at which the host stops reading the request. A null text is an empty value.
bool IsSendableValue(const OLECHAR* pch, uint32_t cch) noexcept;
// The same over an automation string's whole length, NULs inside it included.
inline bool IsSendableValue(BSTR bstr) noexcept {
  return IsSendableValue(bstr, SysStringLen(bstr));
}

// The local file whose contents follow a request's header line. It is opened and measured before
// any of it is read, so that a file too large for one request is refused up front; its base64
// text is then written straight into the request's automation string, allocated once at its
// final length, so the text exists once. The file is opened once: its identity (the checksum the
// header line carries, the hash that decides whether it is the stored version) comes from the
// same read as the text, so that both always describe the same bytes, whatever happens to the
// file's name meanwhile.
class RequestContents {
 public:
  RequestContents() noexcept = default;
  RequestContents(const RequestContents&) = delete;
  RequestContents& operator=(const RequestContents&) = delete;

  // Opens the file at path for reading and measures it, with links followed only within the
  // path's first cchFollow characters (see the file seam's "Links"). The first failure of
  // creating the file stream (E_OUTOFMEMORY), opening the file (E_INVALIDARG for a null path,
  // E_FAIL when it cannot be opened, HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink) when a link
  // stands where none is followed), asking for its sequential view or reading its size.
  HRESULT Open(const OLECHAR* path, uint32_t cchFollow = plat::kFollowAll) noexcept;
  bool IsOpen() const noexcept { return static_cast<bool>(spFileSeqStream_); }
  // The size Open measured.
  uint64_t Size() const noexcept { return cbFile_; }

  // The largest file a request carries behind a header line of cchHeader characters (its
  // carriage return included) on this build, and never more than a workspace stores
  // (plat::kLargestStoredFileBytes): a file every client can fetch back.
  static uint64_t LargestBehind(uint64_t cchHeader) noexcept;
  // S_OK, or HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) when the measured file does not fit behind
  // a header line of cchHeader characters.
  HRESULT CheckFits(uint64_t cchHeader) const noexcept;

  // A new automation string of the header line followed by the base64 text of exactly the
  // measured bytes of the file, read now. Returns S_OK; HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
  // when it does not fit; E_OUTOFMEMORY when the string or the read block cannot be allocated;
  // the read's failure; kChangedWhileRead when the file is now shorter or longer than measured.
  // On failure *pbstrText is null and nothing is left to send. The file is read once: a second
  // call fails with E_UNEXPECTED.
  HRESULT MakeRequest(const MessageBuffer& header, BSTR* pbstrText) noexcept;

  // The same for a header line that carries the file's own checksum: headPrefix, the checksum
  // as FormatChecksum writes it, then headSuffix (the line's end, its carriage return included).
  // The one read of the file gives the text and *identity (with its SHA-256 when fWithHash), so
  // the checksum sent is that of the bytes sent. The results are those of MakeRequest, with
  // E_FAIL for an empty file; *identity is set only on success.
  HRESULT MakeRequestWithIdentity(const MessageBuffer& headPrefix, const OLECHAR* headSuffix,
                                  bool fWithHash, LocalIdentity* identity,
                                  BSTR* pbstrText) noexcept;

  // The identity of the open file alone, for one that is not sent (a copy that may be the stored
  // version but is too large for a request): read to its end once. S_OK; E_FAIL for an empty
  // file; E_OUTOFMEMORY; the read's failure; kChangedWhileRead when it is not the measured size.
  // The file is read once, as by MakeRequest.
  HRESULT ReadIdentity(bool fWithHash, LocalIdentity* identity) noexcept;

 private:
  ComPtr<ISequentialStream> spFileSeqStream_;
  uint64_t cbFile_ = 0;
  bool read_ = false;
};

// What the refusal of contents a request cannot carry says in one operation. The description is
// "<strOperation> cannot send <strWhat><path>: " and then, for a file too large for one request
// (HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)), "the file holds <size> bytes, and one request
// carries at most <largest> bytes of a file. <strTooLarge>"; for one that changed while it was
// read (kChangedWhileRead), "its size changed from <size> bytes while it was read. <strChanged>".
struct ContentsRefusal {
  const OLECHAR* strOperation;  // "QVCFileSvcs.Main::CheckinFile"
  const OLECHAR* strWhat;       // "the local copy ", or empty before a path the caller named
  const OLECHAR* strTooLarge;   // what stays as it was, and the way on
  const OLECHAR* strChanged;
};

// True when hr is one of the two refusals ContentsRefusal describes.
bool IsContentsRefusal(HRESULT hr) noexcept;

// The description of the refusal hr (IsContentsRefusal) of the contents at strPath, measured in
// contents, behind a header line of cchHeader characters. Empty only when memory runs out.
Bstr DescribeContentsRefusal(HRESULT hr, const ContentsRefusal& texts, const OLECHAR* strPath,
                             const RequestContents& contents, uint64_t cchHeader) noexcept;

// The length a header line may reach beyond the values its caller or host supplies (file names,
// paths): the command name, the attribute names, quotes and blanks, the numbers and flags, and the
// carriage return. A file is refused up front against this bound, before its checksum is known.
inline constexpr uint32_t kHeaderAllowanceChars = 128;

}  // namespace qv
