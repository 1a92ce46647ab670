// The reference host as a creatable class on Windows: SampleWorkspace with the scriptable
// interface IQVSampleWorkspace, whose IDispatch is served from the DLL's type library.
#pragma once

#include "hosts/sampleworkspace/sample_workspace.h"

namespace qv::sample {

using hostcore::HostText;

// A new workspace object without a database, queried for riid. E_OUTOFMEMORY, the failure of
// loading the type library, or that of the query; *ppv is null on failure.
HRESULT CreateScriptableWorkspace(REFIID riid, void** ppv) noexcept;

}  // namespace qv::sample
