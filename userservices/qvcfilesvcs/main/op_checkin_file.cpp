// CheckinFile: returns the edited local copy of an embedded file to the workspace. The copy's
// checksum always travels; its contents unless the copy is proven to be the stored version. Once
// the workspace has answered, the copy is read-only again: it is no longer checked out.
//
// S_FALSE tells the caller that the check-in changed nothing: the copy was proven identical by
// the stored hash, or the workspace answered Unchanged='1' for the contents it was sent.
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

namespace {

// A local copy that is a link, or lies behind one, would send another file's contents: it is
// refused with a description of its own, and nothing is read or sent.
HRESULT DescribeLinkedCopy(const OLECHAR* strOIDPath) noexcept {
  return PublishDirectFailure(
      HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink),
      OLESTR("QVCFileSvcs.Main::CheckinFile will not read the local copy %ls: it is a symbolic "
             "link, or a folder on its way is one, so its contents would come from another file. "
             "Nothing was sent. Remove the link and check the file out again."),
      strOIDPath);
}

HRESULT RefuseLinkedCopy(const OLECHAR* strOIDPath) noexcept {
  if (!IsLinkedPlace(strOIDPath)) return S_OK;
  return DescribeLinkedCopy(strOIDPath);
}

// True when a copy of cbCopy bytes may hold the stored version: a checksum is the length plus a
// folded sum below 65536 (modulo 2^32), so a copy whose length lies outside that window differs
// without being read.
bool MayBeStoredVersion(uint64_t cbCopy, DWORD dwStoredCheckSum) noexcept {
  return static_cast<DWORD>(dwStoredCheckSum - static_cast<DWORD>(cbCopy)) <= 0xFFFFu;
}

// A local copy that cannot be read is described with the reason the file system gives; the
// checkout is still held. Running out of memory is returned as it stands.
HRESULT DescribeUnreadableCopy(HRESULT hr, const OLECHAR* strOIDPath) noexcept {
  if (hr == E_OUTOFMEMORY || hr == E_INVALIDARG) return hr;
  const Bstr bstrReason = DescribeReadFailure(strOIDPath, hr);
  return PublishDirectFailure(
      hr,
      OLESTR("QVCFileSvcs.Main::CheckinFile cannot read the local copy %ls: %ls Nothing was "
             "sent, and the file stays checked out: CheckoutFile puts the stored version back, "
             "UndoCheckout releases the file"),
      strOIDPath, bstrReason.Text());
}

const ContentsRefusal kCheckinRefusal{
    OLESTR("QVCFileSvcs.Main::CheckinFile"), OLESTR("the local copy "),
    OLESTR("Nothing was sent, and the file stays checked out; a file this large can be kept in "
           "the workspace only as a linked file"),
    OLESTR("Nothing was sent, and the file stays checked out; check it in again once no program "
           "is writing it")};

// A copy whose contents cannot be put into the request: one too large for a request, or one that
// changed while it was read, is described as such; any other failure as an unreadable copy.
HRESULT DescribeRefusedContents(HRESULT hr, const OLECHAR* strOIDPath,
                                const RequestContents& contents, uint64_t cchHeader) noexcept {
  if (!IsContentsRefusal(hr)) return DescribeUnreadableCopy(hr, strOIDPath);
  const Bstr bstrDescription =
      DescribeContentsRefusal(hr, kCheckinRefusal, strOIDPath, contents, cchHeader);
  return PublishDirectFailure(hr, OLESTR("%ls"), bstrDescription.Text());
}

}  // namespace

HRESULT Main::CheckinFile(LONG OID, IDispatch* pWorkspace) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  return RunDirectOperation([&]() -> HRESULT {
    FileHeader header;
    HRESULT hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;
    // A linked file lives outside the workspace: there is nothing to check in.
    if (header.IsLinked) return hr;

    OLECHAR strOIDPath[kMaxPathChars + 1];
    hr = BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename);
    if (FAILED(hr)) return hr;
    // Refused up front with its own description; the one open below refuses a link that takes
    // the copy's place meanwhile, so nothing is ever read through one.
    hr = RefuseLinkedCopy(strOIDPath);
    if (FAILED(hr)) return hr;
    // The copy is opened once: its identity and the contents sent come from that one file.
    RequestContents contents;
    hr = contents.Open(strOIDPath, LocalCopyFollowChars(strOIDPath));
    if (hr == HRESULT_FROM_WIN32(plat::kErrorStoppedOnLink)) return DescribeLinkedCopy(strOIDPath);
    if (FAILED(hr)) return DescribeUnreadableCopy(hr, strOIDPath);
    if (contents.Size() == 0) return DescribeUnreadableCopy(E_FAIL, strOIDPath);

    Bstr strElemCheckinFile = Bstr::Copy(OLESTR("CheckinFile"));
    ComPtr<IHostCommand> spCall;
    hr =
        OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemCheckinFile.Get(), spCall.Receive());
    if (FAILED(hr)) return hr;

    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("CheckinFile"));
    AppendRequestNumber(b64Buffer, OLESTR("OID"), OID);
    // The stored name, not the local one: the workspace knows the file by it.
    AppendRequestAttribute(b64Buffer, OLESTR("Filename"), header.Filename);
    b64Buffer.Append(OLESTR(" Checksum='"));
    const OLECHAR kHeadSuffix[] = OLESTR("'\r");
    // The header line as it reads with a checksum as long as the length's decimal, as nearly
    // every one is.
    OLECHAR strGuess[kDecimalChars];
    const uint64_t cchHeaderBound = uint64_t{b64Buffer.Length()} +
                                    FormatChecksum(static_cast<DWORD>(contents.Size()), strGuess) +
                                    2;

    const bool fWithHash = header.Sha256[0] != 0;
    LocalIdentity local;
    Bstr bstrText;
    if (SUCCEEDED(contents.CheckFits(cchHeaderBound))) {
      // One pass: the request is written while the identity is taken; a copy that proves to be
      // the stored version travels as its checksum alone.
      hr = contents.MakeRequestWithIdentity(b64Buffer, kHeadSuffix, fWithHash, &local,
                                            bstrText.Receive());
      if (FAILED(hr)) return DescribeRefusedContents(hr, strOIDPath, contents, cchHeaderBound);
    } else {
      // Too large to send: only a copy that may be the stored version is read at all.
      if (!MayBeStoredVersion(contents.Size(), header.Checksum)) {
        return DescribeRefusedContents(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), strOIDPath,
                                       contents, cchHeaderBound);
      }
      hr = contents.ReadIdentity(fWithHash, &local);
      if (FAILED(hr)) return DescribeRefusedContents(hr, strOIDPath, contents, cchHeaderBound);
    }
    const bool fSendContents = !MatchesStoredVersion(local, header.Checksum, header.Sha256);
    // Without a stored hash the checksum decides, as it always has; that is no proof.
    const bool fHashProven = !fSendContents && header.Sha256[0] != 0;
    if (fSendContents && !bstrText) {
      return DescribeRefusedContents(HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), strOIDPath,
                                     contents, cchHeaderBound);
    }
    if (!fSendContents) {
      // An unchanged copy travels as its checksum alone.
      bstrText.Reset();
      OLECHAR strCheckSum[kDecimalChars];
      const uint32_t cchCheckSum = FormatChecksum(local.dwCheckSum, strCheckSum);
      b64Buffer.Append(strCheckSum, cchCheckSum);
      b64Buffer.Append(kHeadSuffix);
      hr = b64Buffer.ToAutomationString(bstrText.Receive());
      if (FAILED(hr)) return hr;
    }
    b64Buffer.Clear();
    spCall->SetRequestText(bstrText.Get());
    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    Bstr bstrResponse;
    hr = spCall->GetResponseText(bstrResponse.Receive());
    if (FAILED(hr)) return hr;
    SetFileWritable(strOIDPath, false);
    if (hr == S_OK && (fHashProven || ResponseSaysUnchanged(bstrResponse.Get()))) return S_FALSE;
    return hr;
  });
}

}  // namespace qv
