// The reference host's workspace object: the host core's workspace over a SQLite database file.
#pragma once

#include "hosts/core/host_workspace.h"
#include "hosts/sampleworkspace/workspace_store.h"

namespace qv::sample {

using hostcore::HostText;
using hostcore::HostWorkspace;

// The source of the records this host raises itself. Scripts and callers on Windows tell the
// reference host's refusals by it, so it stays as it is.
inline const OLECHAR* const kSampleWorkspaceSource = OLESTR("SampleWorkspace");

class SampleWorkspace : public HostWorkspace {
 public:
  // A workspace over the database at `path` (see WorkspaceStore::Open), whose current user is
  // the account's user name. Raises HostFailure when the database cannot be opened.
  static ComPtr<SampleWorkspace> Open(const HostText& path, OpenMode mode);

  // Opens the database at `path` and makes it this workspace's store, replacing any store it had.
  // On failure the workspace keeps the store it had.
  void OpenDatabase(const HostText& path, OpenMode mode);
  // The open database's absolute path; empty while none is open.
  const HostText& DatabasePath() const noexcept { return path_; }

 protected:
  // A workspace without a database: every command refuses until OpenDatabase.
  SampleWorkspace() : HostWorkspace(kSampleWorkspaceSource) {}
  ~SampleWorkspace() override = default;

  // The database file's name without its extension.
  HostText DisplayName() const override;

 private:
  HostText path_;
};

// The factory for clients that want only the automation object: opens the workspace database
// at `pszPath` and stores its IHostWorkspace, as IDispatch, in *ppWorkspace (one reference for
// the caller). E_POINTER for a null out-pointer or path; on a refusal *ppWorkspace is null and
// the thread's error information says why.
HRESULT CreateSampleWorkspace(const OLECHAR* pszPath, OpenMode mode, IDispatch** ppWorkspace);

}  // namespace qv::sample
