/*
 * Lets automation clients open a team workspace by server address, read its server label, count a
 * file's versions and write a stored version to a new file on disk. The interface methods run
 * their work inside Guard, so a refusal raised deep in a helper ends the work there and reaches
 * the client as a failed HRESULT. Queries about versions also go through AsThisHost. SaveVersion
 * streams into a file object that deletes its file unless the last step, Keep, succeeds.
 */
#include "hosts/teamworkspace/win32/scriptable_team_workspace.h"

#include <algorithm>
#include <string>

#include "hosts/core/host_text.h"
#include "hosts/core/win32/scriptable_class.h"
#include "hosts/teamworkspace/win32/teamworkspace_idl.h"

namespace qv::team {

using hostcore::HostText;
using hostcore::Refuse;
namespace {

// Empty text still yields an allocated BSTR of length 0, so a null result can only mean that
// memory ran out. The caller frees the string.
HRESULT ToBstr(const HostText& text, BSTR* pbstr) {
  if (pbstr == nullptr) return E_POINTER;
  *pbstr = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The length comes from the BSTR itself, so embedded nulls survive and a null BSTR reads as empty
// text.
HostText ToText(BSTR bstr) { return HostText(bstr, SysStringLen(bstr)); }

// A new file at `path` that receives a stored version; removed again unless Keep() was called,
// so that a version that fails on the way leaves nothing behind.
class NewFile {
 public:
  explicit NewFile(const HostText& path) : path_(path) {
    // CREATE_NEW tests for an existing file and makes the new one in a single step, so no other
    // program can slip a file in between. Share mode 0 keeps others from opening it half written.
    handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // A refusal here leaves the constructor, so the destructor does not run and a file that was
    // already there is not deleted.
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
    // The handle was opened without delete sharing, so it must be closed before DeleteFileW can
    // succeed.
    CloseHandle(handle_);
    if (!kept_) DeleteFileW(path_.c_str());
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB is
      // asked for as 1, 1 and 0.5.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
        Refuse(HRESULT_FROM_WIN32(GetLastError()),
               HostText(OLESTR("The version cannot be written to '")) + path_ + OLESTR("'."));
      }
      // A write may take less than was asked; the next round goes on from what was really written.
      data += written;
      size -= written;
    }
  }

  void Keep() {
    // The flush comes before the mark, so a file whose data cannot be brought to disk is still
    // removed.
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

class ScriptableTeamWorkspace
    : public hostcore::ScriptableWorkspaceOf<TeamWorkspace, IQVTeamWorkspace,
                                             &IID_IQVTeamWorkspace> {
 public:
  using ScriptableWorkspaceOf::ScriptableWorkspaceOf;

  // The address goes to libpq as it is (UTF-8), as qvcfs hands it on; one that holds a password
  // is refused by the host, and is never repeated in a message.
  HRESULT STDMETHODCALLTYPE Open(BSTR Address, VARIANT_BOOL Create) override {
    return Guard([&] {
      // VARIANT_TRUE is -1, but comparing with VARIANT_FALSE lets a client's 1 count as true too.
      OpenServer(hostcore::ToUtf8(ToText(Address), OLESTR("The workspace address")),
                 Create != VARIANT_FALSE);
      return S_OK;
    });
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
      // A false result means that the file is unknown; a file with an empty list would give a
      // count of 0 instead.
      if (!versions) RefuseNoFile(OID);
      *plCount = static_cast<long>(versions->size());
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE SaveVersion(long OID, long Version, BSTR Path) override {
    return Guard([&] {
      // The file is made before the server is asked, so a path already in use is refused without
      // fetching anything. If the version turns out not to exist, the refusal below destroys this
      // object and the empty file with it.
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

 protected:
  ~ScriptableTeamWorkspace() override = default;
};

}  // namespace

HRESULT CreateScriptableTeamWorkspace(REFIID riid, void** ppv) noexcept {
  return hostcore::CreateScriptableWorkspace<ScriptableTeamWorkspace>(kTeamWorkspaceSource, riid,
                                                                      ppv);
}

}  // namespace qv::team
