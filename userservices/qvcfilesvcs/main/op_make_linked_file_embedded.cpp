// MakeLinkedFileEmbedded: turns a linked file into an embedded one. The linked file's contents go
// to the workspace with the command "ChangeType", and a read-only copy of it is placed in the
// checkout folder of the OID. The linked file itself is only read.
#include "platform/com/files.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/error_records.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_copy.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"
#include "userservices/qvcfilesvcs/textbuffers/contents_text.h"
#include "userservices/qvcfilesvcs/textbuffers/text_buffers.h"

namespace qv {

namespace {

// The linked file that cannot be read is described with the reason the file system gives.
// Running out of memory is returned as it stands.
HRESULT DescribeUnreadableLink(HRESULT hr, const OLECHAR* strLinkPath) noexcept {
  if (hr == E_OUTOFMEMORY || hr == E_INVALIDARG) return hr;
  const Bstr bstrReason = DescribeReadFailure(strLinkPath, hr);
  return PublishDirectFailure(
      hr,
      OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded cannot read the linked file %ls: %ls "
             "Nothing was changed; the file stays linked"),
      strLinkPath, bstrReason.Text());
}

const ContentsRefusal kEmbedRefusal{
    OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded"), OLESTR("the linked file "),
    OLESTR("Nothing was changed; the file stays linked, as a file this large must"),
    OLESTR("Nothing was changed; embed it again once no program is writing it")};

// A linked file whose contents cannot be put into the request: one too large for a request, or
// one that changed while it was read, is described as such; any other failure as unreadable.
HRESULT DescribeRefusedContents(HRESULT hr, const OLECHAR* strLinkPath,
                                const RequestContents& contents, uint64_t cchHeader) noexcept {
  if (!IsContentsRefusal(hr)) return DescribeUnreadableLink(hr, strLinkPath);
  const Bstr bstrDescription =
      DescribeContentsRefusal(hr, kEmbedRefusal, strLinkPath, contents, cchHeader);
  return PublishDirectFailure(hr, OLESTR("%ls"), bstrDescription.Text());
}

}  // namespace

HRESULT Main::MakeLinkedFileEmbedded(LONG OID, IDispatch* pWorkspace) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;
  return RunDirectOperation([&]() -> HRESULT {
    FileHeader header;
    HRESULT hr = QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header);
    if (FAILED(hr)) return hr;
    // Already embedded.
    if (!header.IsLinked) {
      return PublishDirectFailure(E_FAIL,
                                  OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: OID %ld (%ls) "
                                         "is embedded already; nothing was changed"),
                                  OID, header.Filename);
    }
    if (header.LinkPath[0] == 0) {
      return PublishDirectFailure(E_FAIL,
                                  OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: OID %ld (%ls) "
                                         "is linked without a path; nothing was changed"),
                                  OID, header.Filename);
    }

    // Opened once and measured before any of it is read: a file too large for one request is
    // refused up front; its checksum and its text then come from one read.
    RequestContents contents;
    hr = contents.Open(header.LinkPath);
    if (FAILED(hr)) return DescribeUnreadableLink(hr, header.LinkPath);
    hr = contents.CheckFits(kHeaderAllowanceChars);
    if (FAILED(hr)) {
      return DescribeRefusedContents(hr, header.LinkPath, contents, kHeaderAllowanceChars);
    }
    if (contents.Size() == 0) return DescribeUnreadableLink(E_FAIL, header.LinkPath);

    MessageBuffer b64Buffer;
    b64Buffer.Append(OLESTR("ChangeType"));
    AppendRequestNumber(b64Buffer, OLESTR("OID"), OID);
    b64Buffer.Append(OLESTR(" Checksum='"));

    Bstr strElemChangeType = Bstr::Copy(OLESTR("ChangeType"));
    ComPtr<IHostCommand> spCall;
    hr = OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemChangeType.Get(), spCall.Receive());
    if (FAILED(hr)) return hr;

    Bstr bstrText;
    LocalIdentity local;
    hr = contents.MakeRequestWithIdentity(b64Buffer, OLESTR("' IsLinked='0'\r"), false, &local,
                                          bstrText.Receive());
    if (FAILED(hr)) {
      return DescribeRefusedContents(hr, header.LinkPath, contents, kHeaderAllowanceChars);
    }
    b64Buffer.Clear();
    spCall->SetRequestText(bstrText.Get());
    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    Bstr bstrResponse;
    const HRESULT hrResponse = spCall->GetResponseText(bstrResponse.Receive());
    if (FAILED(hrResponse)) return hrResponse;

    // The workspace now holds the contents. A path that cannot be built stays empty and shows as
    // a failed copy.
    OLECHAR strOIDPath[kMaxPathChars + 1] = {0};
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, nullptr);
    CreateDirectoryPath(strOIDPath);
    strOIDPath[0] = 0;
    BuildCheckoutPath(strOIDPath, kMaxPathChars + 1, spWsp.Get(), OID, header.Filename);
    // NOTE: a file already at the checkout path is never overwritten, even though the workspace
    // has accepted the change of type: it may hold local edits.
    if (!PlaceReadOnlyCopy(header.LinkPath, strOIDPath)) {
      const Bstr bstrReason = GetSystemMessage(HRESULT_FROM_WIN32(plat::LastError()));
      return PublishDirectFailure(
          E_FAIL,
          OLESTR("QVCFileSvcs.Main::MakeLinkedFileEmbedded: the workspace now holds OID %ld "
                 "embedded, but its read-only copy could not be placed at %ls: %ls Whatever "
                 "stands there was left as it was; GetLatestVersion fetches the stored version"),
          OID, strOIDPath, bstrReason.Text());
    }
    return hrResponse;
  });
}

}  // namespace qv
