// GetFile: fetches a copy of a stored file without checking it out, into the OID's checkout
// folder or beside the caller's alternate path, and leaves it writable exactly when the caller
// passes VARIANT_TRUE. Nothing travels when the target is proven to hold the stored version; a
// linked file is never fetched.
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/errors/qv_exception.h"
#include "userservices/qvcfilesvcs/main/alternate_path.h"
#include "userservices/qvcfilesvcs/main/checkout_path.h"
#include "userservices/qvcfilesvcs/main/content_writer.h"
#include "userservices/qvcfilesvcs/main/file_header.h"
#include "userservices/qvcfilesvcs/main/local_files.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "userservices/qvcfilesvcs/main/operation_support.h"
#include "userservices/qvcfilesvcs/main/workspace_command.h"

namespace qv {

HRESULT Main::GetFile(LONG OID, VARIANT_BOOL bMakeWriteable, BSTR bstrAlternatePath,
                      IDispatch* pWorkspace) {
  ComPtr<IHostWorkspace> spWsp;
  if (FAILED(QueryHostWorkspace(pWorkspace, &spWsp))) return E_INVALIDARG;

  QVComException xhr;
  xhr.SetOperation(OLESTR("Main::GetFile"), 1);
  Protect(xhr, QV_HERE, [&] {
    LocalIdentity local;
    bool requireContents = true;

    FileHeader header;
    QV_CHECK(xhr, QueryFileHeader(ServiceName(), spWsp.Get(), OID, &header));
    // A linked file lives outside the workspace: nothing to fetch, nothing local to touch.
    if (header.IsLinked) return;

    // The checkout path is built (and the stored name checked) even when another place is asked
    // for.
    OLECHAR strFilePath[kMaxPathChars + 1];
    QV_CHECK(xhr, BuildCheckoutPath(strFilePath, kMaxPathChars + 1, spWsp.Get(), OID,
                                    header.Filename));
    if (SysStringLen(bstrAlternatePath) > 0) {
      // A NUL inside the path would cut it short and silently name another place.
      if (SysStringLen(bstrAlternatePath) != OleStrLen(bstrAlternatePath)) {
        RaiseResult(xhr, E_INVALIDARG,
                    OLESTR("QVCFileSvcs.Main::GetFile: the alternate path holds a NUL character"));
      }
      const HRESULT hrAlternate =
          MakeAlternateTargetPath(bstrAlternatePath, header.Filename, strFilePath,
                                  kMaxPathChars + 1);
      if (FAILED(hrAlternate)) {
        RaiseResult(xhr, hrAlternate,
                    OLESTR("QVCFileSvcs.Main::GetFile: the alternate path %ls with the file "
                           "name %ls is longer than %d characters"),
                    bstrAlternatePath, header.Filename, static_cast<int32_t>(kMaxPathChars));
      }
    }

    // A missing or unreadable copy is no failure: it only means the contents must travel.
    xhr.SetResult(ComputeFileIdentity(strFilePath, header.Sha256[0] != 0, &local));
    if (xhr.Succeeded() && MatchesStoredVersion(local, header.Checksum, header.Sha256)) {
      requireContents = false;
    }
    // A link at the target is no copy, whatever it leads to: the contents travel and replace it.
    if (IsLinkedPlace(strFilePath)) requireContents = true;

    if (requireContents) {
      Bstr strElemGetFile = Bstr::Copy(OLESTR("GetFile"));
      ComPtr<IHostCommand> spCall;
      QV_CHECK(xhr, OpenWorkspaceCommand(pWorkspace, ServiceName(), strElemGetFile.Get(),
                                         spCall.Receive()));
      Bstr bstrText;
      QV_CHECK(xhr, MakeBareOidRequest(OID, bstrText.Receive()));
      QV_CHECK(xhr, spCall->SetRequestText(bstrText.Get()));
      QV_CHECK(xhr, spCall->Execute(0));
      // An existing read-only copy is about to be replaced.
      SetFileWritable(strFilePath, true);
      const HRESULT hrWrite = WriteContentToFile(strFilePath, spCall.Get());
      if (FAILED(hrWrite)) {
        RaiseWriteFailure(xhr, hrWrite,
                          OLESTR("QVCFileSvcs.Main::GetFile cannot write the copy %ls: %ls "
                                 "Whatever stood there was left as it was; make room for the "
                                 "copy, or choose a folder you may write to, and get it again"),
                          strFilePath);
      }
      xhr.SetResult(hrWrite);
    }
    SetFileWritable(strFilePath, bMakeWriteable == VARIANT_TRUE);
  });
  return xhr.Finish();
}

}  // namespace qv
