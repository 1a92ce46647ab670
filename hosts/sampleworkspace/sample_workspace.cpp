#include "hosts/sampleworkspace/sample_workspace.h"

#include <filesystem>

#include "hosts/core/host_text.h"

namespace qv::sample {

using hostcore::FromUtf8;
using hostcore::HostFailureToResult;
using hostcore::HostText;
using hostcore::ToUtf8;

ComPtr<SampleWorkspace> SampleWorkspace::Open(const HostText& path, OpenMode mode) {
  ComPtr<SampleWorkspace> spWorkspace =
      ComPtr<SampleWorkspace>::Copy(new ComObject<SampleWorkspace>());
  spWorkspace->OpenDatabase(path, mode);
  return spWorkspace;
}

void SampleWorkspace::OpenDatabase(const HostText& path, OpenMode mode) {
  AsThisHost([&] { SetStore(WorkspaceStore::Open(path, mode)); });
}

HostText SampleWorkspace::DisplayName() const {
  return AsThisHost([&] {
    const std::filesystem::path name =
        std::filesystem::u8path(ToUtf8(Identifier(), OLESTR("The database path"))).stem();
    return FromUtf8(name.u8string(), OLESTR("The database name"));
  });
}

HRESULT CreateSampleWorkspace(const OLECHAR* pszPath, OpenMode mode, IDispatch** ppWorkspace) {
  if (ppWorkspace == nullptr || pszPath == nullptr) return E_POINTER;
  *ppWorkspace = nullptr;
  try {
    *ppWorkspace = SampleWorkspace::Open(pszPath, mode)->Dispatch().Release();
    return S_OK;
  } catch (...) {
    return HostFailureToResult(kSampleWorkspaceSource);
  }
}

}  // namespace qv::sample
