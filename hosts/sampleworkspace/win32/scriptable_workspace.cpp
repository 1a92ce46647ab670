/*
 * Gives the reference workspace its scriptable face: a method call from a script is turned into a
 * call on the host's workspace class, and a creation function hands out new objects by interface.
 */
#include "hosts/sampleworkspace/win32/scriptable_workspace.h"

#include "hosts/core/win32/scriptable_class.h"
#include "hosts/sampleworkspace/win32/sampleworkspace_idl.h"

namespace qv::sample {

using hostcore::HostText;
namespace {

class ScriptableWorkspace
    : public hostcore::ScriptableWorkspaceOf<SampleWorkspace, IQVSampleWorkspace,
                                             &IID_IQVSampleWorkspace> {
 public:
  using ScriptableWorkspaceOf::ScriptableWorkspaceOf;

  HRESULT STDMETHODCALLTYPE Open(BSTR Path, VARIANT_BOOL Create) override {
    return Guard([&] {
      // The length comes from the BSTR itself, so a null Path counts as zero characters. Any
      // nonzero Create means true.
      OpenDatabase(HostText(Path, SysStringLen(Path)),
                   Create != VARIANT_FALSE ? OpenMode::kCreateIfMissing : OpenMode::kOpenExisting);
      return S_OK;
    });
  }

 protected:
  ~ScriptableWorkspace() override = default;
};

}  // namespace

HRESULT CreateScriptableWorkspace(REFIID riid, void** ppv) noexcept {
  return hostcore::CreateScriptableWorkspace<ScriptableWorkspace>(kSampleWorkspaceSource, riid,
                                                                  ppv);
}

}  // namespace qv::sample
