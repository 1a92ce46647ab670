/*
 * Puts a workspace object over a database file, takes its display name from that file, and offers
 * a factory for COM callers. Open makes the object first and OpenDatabase then gives it a store.
 * Failures are raised as exceptions up to CreateSampleWorkspace, which turns them into an HRESULT.
 */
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
  AsThisHost([&] {
    // The new store is opened into a local, so a failure here leaves path_ and the old store
    // untouched.
    std::unique_ptr<WorkspaceStore> store = WorkspaceStore::Open(path, mode);
    path_ = store->Path();
    SetStore(std::move(store));
  });
}

HostText SampleWorkspace::DisplayName() const {
  return AsThisHost([&] {
    Identifier();  // refuses while no database is open
    // stem() drops the last extension only: "ws.v2.db" gives "ws.v2".
    const std::filesystem::path name =
        std::filesystem::u8path(ToUtf8(path_, OLESTR("The database path"))).stem();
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
