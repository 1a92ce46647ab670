// AddFile: puts a local file into the workspace as a new stored file, embedded (its contents sent
// in base64) or linked (only its path recorded), and gives back the new OID. An embedded file
// also gets a read-only copy at its place in the checkout tree, so that a later checkout finds
// the stored version already there.
#include <cstdint>

#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/local_copy.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/path_parts.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

namespace {

// The name part and the extension part of a path each fit this many characters, as the
// platform's path splitter holds them; the file name joined from them fits twice that.
constexpr uint32_t kPathPartChars = 256;
constexpr uint32_t kFileChars = 2 * kPathPartChars;

// True when path names a file that opens for reading and holds no bytes.
bool IsEmptyFile(const OLECHAR* path) {
  UniqueResource<plat::FileHandleTraits> file(plat::OpenForReading(path));
  uint64_t size = 0;
  return file && plat::GetFileSize(file.Get(), &size) && size == 0;
}

bool IsWhiteSpace(OLECHAR c) noexcept {
  return c == OLESTR(' ') || (c >= OLESTR('\t') && c <= OLESTR('\r'));
}

// The new OID as the workspace answers it, read as the C library's wcstol reads a decimal:
// leading white space skipped, one optional sign, digits up to the first non-digit. No digits
// (an empty or null text among them) give 0; a number beyond the 32-bit range gives its nearest
// end.
LONG ReadOid(const OLECHAR* pch, uint32_t cch) noexcept {
  const OLECHAR* at = pch;
  const OLECHAR* end = pch + cch;
  while (at < end && IsWhiteSpace(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == OLESTR('+') || *at == OLESTR('-'))) {
    negative = *at == OLESTR('-');
    ++at;
  }
  const int64_t limit = negative ? 2147483648LL : 2147483647LL;
  int64_t magnitude = 0;
  for (; at < end && *at >= OLESTR('0') && *at <= OLESTR('9'); ++at) {
    magnitude = magnitude * 10 + (*at - OLESTR('0'));
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<LONG>(negative ? -magnitude : magnitude);
}

const ContentsRefusal kAddRefusal{
    OLESTR("QVCFileSvcs.Main::AddFile"), OLESTR(""),
    OLESTR("Nothing was sent; add the file as a linked file instead"),
    OLESTR("Nothing was sent; add it again once no program is writing it")};

// Raises a refusal of the contents (hr: IsContentsRefusal) that names the file, its size and, for
// one too large, the largest a request carries behind this header line.
[[noreturn]] void RaiseContentsRefused(QVComException& xhr, HRESULT hr, BSTR bstrPath,
                                       const RequestContents& contents, uint64_t cchHeader) {
  const Bstr bstrDescription =
      DescribeContentsRefusal(hr, kAddRefusal, bstrPath, contents, cchHeader);
  RaiseResult(xhr, hr, OLESTR("%ls"), bstrDescription.Text());
}

// Raises the failure to read the file the caller named, with the reason the file system gives.
// Running out of memory is raised as it stands.
[[noreturn]] void RaiseUnreadable(QVComException& xhr, HRESULT hr, BSTR bstrPath) {
  if (hr == E_OUTOFMEMORY || hr == E_INVALIDARG) {
    xhr.SetResult(hr);
    Raise(xhr, QV_HERE);
  }
  if (SysStringLen(bstrPath) == 0) {
    RaiseResult(xhr, hr, OLESTR("QVCFileSvcs.Main::AddFile was given an empty path; name the file "
                                "to add"));
  }
  const Bstr bstrReason = DescribeReadFailure(bstrPath, hr);
  RaiseResult(xhr, hr,
              OLESTR("QVCFileSvcs.Main::AddFile cannot read %ls: %ls Nothing was sent; name a "
                     "file that exists and can be read, and add it again"),
              bstrPath, bstrReason.Text());
}

}  // namespace

HRESULT Main::AddFile(BSTR bstrPath, VARIANT_BOOL bLinked, IDispatch* pWorkspace, LONG* OID) {
  QVComException xhr;
  // The argument checks answer directly: nothing is sent, nothing published.
  HRESULT hrRefused = S_OK;
  Protect(xhr, QV_HERE, [&] {
    ComPtr<IHostWorkspace> spWsp;
    hrRefused = QueryHostWorkspace(pWorkspace, &spWsp);
    if (FAILED(hrRefused)) return;
    if (OID == nullptr) {
      hrRefused = E_POINTER;
      return;
    }

    MessageBuffer b64Buffer;
    ComPtr<IHostCommand> spCall;
    Bstr strElemAddFile = Bstr::Copy(OLESTR("AddFile"));
    const bool fLinked = bLinked == VARIANT_TRUE;
    DWORD dwCheckSum = 0;

    // The path goes into the header line whole, and names the file to read: a CR would end the
    // line early and a NUL would make the path name another file.
    if (!IsSendableValue(bstrPath)) {
      RaiseResult(xhr, E_INVALIDARG,
                  OLESTR("QVCFileSvcs.Main::AddFile cannot send a path that holds a carriage "
                         "return or a NUL character"));
    }

    PathParts parts;
    SplitPath(bstrPath, &parts);
    if (parts.fname.length > kPathPartChars || parts.ext.length > kPathPartChars) {
      RaiseResult(xhr, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
                  OLESTR("QVCFileSvcs.Main::AddFile file name or extension longer than %d "
                         "characters"),
                  static_cast<int32_t>(kPathPartChars));
    }
    OLECHAR strFile[kFileChars + 1];
    MakePath(strFile, kFileChars + 1, PathPart{}, PathPart{}, parts.fname, parts.ext);

    // An embedded file is opened once and measured before any of it is read, so one too large
    // for a request is refused up front; its checksum and its text then come from one read.
    RequestContents contents;
    if (!fLinked) {
      const HRESULT hrOpen = contents.Open(bstrPath);
      if (FAILED(hrOpen)) RaiseUnreadable(xhr, hrOpen, bstrPath);
      const uint64_t cchHeaderBound =
          uint64_t{kHeaderAllowanceChars} + OleStrLen(strFile) + SysStringLen(bstrPath);
      const HRESULT hrFits = contents.CheckFits(cchHeaderBound);
      if (FAILED(hrFits)) RaiseContentsRefused(xhr, hrFits, bstrPath, contents, cchHeaderBound);
    }

    // Linked files too: the file must exist, be readable and not be empty.
    if (fLinked ? bstrPath != nullptr && IsEmptyFile(bstrPath) : contents.Size() == 0) {
      RaiseResult(xhr, E_FAIL,
                  OLESTR("QVCFileSvcs.Main::AddFile cannot add %ls: the file is empty, and an "
                         "empty file has no checksum to store it by; put its contents in it and "
                         "add it again"),
                  bstrPath);
    }
    if (fLinked) {
      const HRESULT hrCheckSum = ComputeFileChecksum(bstrPath, &dwCheckSum);
      if (FAILED(hrCheckSum)) RaiseUnreadable(xhr, hrCheckSum, bstrPath);
    }

    b64Buffer.Append(OLESTR("AddFile"));
    AppendRequestAttribute(b64Buffer, OLESTR("Filename"), strFile);
    AppendRequestAttribute(b64Buffer, OLESTR("LinkPath"), bstrPath);
    b64Buffer.Append(OLESTR(" Checksum='"));
    // Any non-zero value is recorded as linked, though only VARIANT_TRUE is treated as linked.
    const OLECHAR* const kHeadSuffix =
        bLinked != 0 ? OLESTR("' IsLinked='1'\r") : OLESTR("' IsLinked='0'\r");

    QV_CHECK(xhr, OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemAddFile.Get(),
                                       spCall.Receive()));

    Bstr bstrText;
    if (fLinked) {
      OLECHAR strCheckSum[kDecimalChars];
      b64Buffer.Append(strCheckSum, FormatChecksum(dwCheckSum, strCheckSum));
      b64Buffer.Append(kHeadSuffix);
      QV_CHECK(xhr, b64Buffer.ToAutomationString(bstrText.Receive()));
    } else {
      LocalIdentity local;
      const HRESULT hrRequest = contents.MakeRequestWithIdentity(b64Buffer, kHeadSuffix, false,
                                                                 &local, bstrText.Receive());
      if (IsContentsRefusal(hrRequest)) {
        RaiseContentsRefused(xhr, hrRequest, bstrPath, contents, b64Buffer.Length());
      }
      if (FAILED(hrRequest)) RaiseUnreadable(xhr, hrRequest, bstrPath);
    }
    b64Buffer.Clear();
    spCall->SetRequestText(bstrText.Get());
    QV_CHECK(xhr, spCall->Execute(0));
    Bstr bstrOID;
    QV_CHECK(xhr, spCall->GetResponseText(bstrOID.Receive()));

    // From here on the caller holds the new identifier, whatever happens to the local copy.
    *OID = ReadOid(bstrOID.Text(), bstrOID.Length());
    if (fLinked) return;

    // A path that cannot be built stays empty and shows as a failed copy.
    OLECHAR strOIDPath[kMaxPathChars + 1] = {0};
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), *OID, nullptr);
    CreateDirectoryPath(strOIDPath);
    strOIDPath[0] = 0;
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), *OID, strFile);
    // A copy that already stands at the target is never overwritten; the new one appears whole
    // and read-only, or not at all.
    if (!PlaceReadOnlyCopy(bstrPath, strOIDPath)) {
      const uint32_t dwLastError = plat::LastError();
      RaiseResult(xhr, E_FAIL,
                  OLESTR("QVCFileSvcs.Main::AddFile failed CopyFileEx(). LastError %d"),
                  dwLastError);
    }
  });
  if (FAILED(hrRefused)) return hrRefused;
  return xhr.Finish();
}

}  // namespace qv
