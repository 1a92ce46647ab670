// The team host as a creatable class on Windows: TeamWorkspace with the scriptable interface
// IQVTeamWorkspace, whose IDispatch is served from the DLL's type library. libpq.dll is loaded
// from beside the DLL when the first workspace is opened.
#pragma once

#include "hosts/teamworkspace/team_workspace.h"

namespace qv::team {

// A new workspace object without a database, queried for riid. E_OUTOFMEMORY, the failure of
// loading the type library, or that of the query; *ppv is null on failure.
HRESULT CreateScriptableTeamWorkspace(REFIID riid, void** ppv) noexcept;

}  // namespace qv::team
