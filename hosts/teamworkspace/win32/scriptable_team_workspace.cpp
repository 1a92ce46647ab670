#include "hosts/teamworkspace/win32/scriptable_team_workspace.h"

#include <algorithm>
#include <string>

#include "hosts/core/host_text.h"
#include "hosts/core/win32/scriptable_class.h"
#include "hosts/teamworkspace/win32/teamworkspace_idl.h"

namespace qv::team {

using hostcore::HostFailureToResult;
using hostcore::HostText;
using hostcore::Refuse;
namespace {

template <typename Action>
HRESULT Guard(Action action) noexcept {
  try {
    return action();
  } catch (...) {
    return HostFailureToResult(kTeamWorkspaceSource);
  }
}

HRESULT LoadScriptTypeInfo(ComPtr<ITypeInfo>* spTypeInfo) {
  ComPtr<ITypeLib> spLib;
  HRESULT hr = LoadTypeLibEx(hostcore::ThisModulePath().c_str(), REGKIND_NONE, spLib.Receive());
  if (FAILED(hr)) return hr;
  return spLib->GetTypeInfoOfGuid(IID_IQVTeamWorkspace, spTypeInfo->Receive());
}

HRESULT ToBstr(const HostText& text, BSTR* pbstr) {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

HostText ToText(BSTR bstr) { return HostText(bstr, SysStringLen(bstr)); }

// A new file at `path` that receives a stored version; removed again unless Keep() was called,
// so that a version that fails on the way leaves nothing behind.
class NewFile {
 public:
  explicit NewFile(const HostText& path) : path_(path) {
    handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      Refuse(HRESULT_FROM_WIN32(error),
             HostText(OLESTR("The version cannot be written to '")) + path_ +
                 (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                      ? OLESTR("': a file of that name exists, and SaveVersion never replaces one.")
                      : OLESTR("': the file cannot be made there.")));
    }
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    CloseHandle(handle_);
    if (!kept_) DeleteFileW(path_.c_str());
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
        Refuse(HRESULT_FROM_WIN32(GetLastError()),
               HostText(OLESTR("The version cannot be written to '")) + path_ + OLESTR("'."));
      }
      data += written;
      size -= written;
    }
  }

  void Keep() {
    if (!FlushFileBuffers(handle_)) {
      Refuse(HRESULT_FROM_WIN32(GetLastError()),
             HostText(OLESTR("The version cannot be written to '")) + path_ + OLESTR("'."));
    }
    kept_ = true;
  }

 private:
  HostText path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool kept_ = false;
};

[[noreturn]] void RefuseNoFile(long oid) {
  Refuse(E_INVALIDARG, HostText(OLESTR("The workspace holds no file ")) +
                           hostcore::SignedDecimal(oid) + OLESTR("."));
}

class ScriptableTeamWorkspace : public TeamWorkspace, public IQVTeamWorkspace {
 public:
  explicit ScriptableTeamWorkspace(ComPtr<ITypeInfo> spTypeInfo)
      : spTypeInfo_(std::move(spTypeInfo)) {}

  // IUnknown answers with the first entry, the workspace interface, as for every host workspace;
  // late binding goes to the scriptable interface.
  static const InterfaceMapEntry<ScriptableTeamWorkspace>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<ScriptableTeamWorkspace> kMap[] = {
        {&IID_IHostWorkspace, &InterfaceOf<ScriptableTeamWorkspace, IHostWorkspace>},
        {&IID_IQVTeamWorkspace, &InterfaceOf<ScriptableTeamWorkspace, IQVTeamWorkspace>},
        {&IID_IDispatch, &InterfaceOf<ScriptableTeamWorkspace, IQVTeamWorkspace>},
        {&IID_ISupportErrorInfo, &InterfaceOf<ScriptableTeamWorkspace, ISupportErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG STDMETHODCALLTYPE AddRef() override = 0;
  ULONG STDMETHODCALLTYPE Release() override = 0;

  // Late-bound calls on either interface are those of IQVTeamWorkspace.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_INVALIDARG;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_INVALIDARG;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    *ppTInfo = ComPtr<ITypeInfo>::Copy(spTypeInfo_.Get()).Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(spTypeInfo_.Get(), rgszNames, cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return spTypeInfo_->Invoke(static_cast<IQVTeamWorkspace*>(this), dispIdMember, wFlags,
                               pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

  // The address goes to libpq as it is (UTF-8), as qvcfs hands it on; one that holds a password
  // is refused by the host, and is never repeated in a message.
  HRESULT STDMETHODCALLTYPE Open(BSTR Address, VARIANT_BOOL Create) override {
    return Guard([&] {
      OpenServer(hostcore::ToUtf8(ToText(Address), OLESTR("The workspace address")),
                 Create != VARIANT_FALSE);
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_CurrentUser(BSTR* pbstrUser) override {
    return TeamWorkspace::GetCurrentUser(pbstrUser);
  }
  HRESULT STDMETHODCALLTYPE put_CurrentUser(BSTR bstrUser) override {
    return Guard([&] {
      SetCurrentUser(ToText(bstrUser));
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE get_Identifier(BSTR* pbstrIdentifier) override {
    return TeamWorkspace::GetIdentifier(pbstrIdentifier);
  }
  HRESULT STDMETHODCALLTYPE get_Server(BSTR* pbstrServer) override {
    if (pbstrServer == nullptr) return E_POINTER;
    *pbstrServer = nullptr;
    return Guard([&] {
      if (!IsOpen()) Refuse(E_UNEXPECTED, OLESTR("No team workspace is open; call Open first."));
      return ToBstr(ServerLabel(), pbstrServer);
    });
  }
  HRESULT STDMETHODCALLTYPE VersionCount(long OID, long* plCount) override {
    if (plCount == nullptr) return E_POINTER;
    *plCount = 0;
    return Guard([&] {
      const auto versions = AsThisHost([&] { return ListVersions(OID); });
      if (!versions) RefuseNoFile(OID);
      *plCount = static_cast<long>(versions->size());
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE SaveVersion(long OID, long Version, BSTR Path) override {
    return Guard([&] {
      NewFile file(ToText(Path));
      const bool found = AsThisHost([&] {
        return StreamVersion(OID, Version,
                             [&](const uint8_t* data, size_t size) { file.Write(data, size); });
      });
      if (!found) {
        Refuse(E_INVALIDARG, HostText(OLESTR("File ")) + hostcore::SignedDecimal(OID) +
                                 OLESTR(" has no stored version ") +
                                 hostcore::SignedDecimal(Version) + OLESTR("."));
      }
      file.Keep();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, IID_IQVTeamWorkspace)
               ? S_OK
               : TeamWorkspace::InterfaceSupportsErrorInfo(riid);
  }

 protected:
  ~ScriptableTeamWorkspace() override = default;

 private:
  ComPtr<ITypeInfo> spTypeInfo_;
};

}  // namespace

HRESULT CreateScriptableTeamWorkspace(REFIID riid, void** ppv) noexcept {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  ComPtr<ITypeInfo> spTypeInfo;
  HRESULT hr = LoadScriptTypeInfo(&spTypeInfo);
  if (FAILED(hr)) return hr;
  return Guard([&] {
    ComPtr<IQVTeamWorkspace> spObject = ComPtr<IQVTeamWorkspace>::Copy(
        new ComObject<ScriptableTeamWorkspace>(std::move(spTypeInfo)));
    return spObject->QueryInterface(riid, ppv);
  });
}

}  // namespace qv::team
