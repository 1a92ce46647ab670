// The workspace and command objects every host shares, and their C++ API.
//
// HostWorkspace implements IHostWorkspace over a FileStore; every CreateCommand gives a
// fresh IHostCommand that serves one request of "System.FileServices" (file_services.h) for the
// workspace's current user. A refused command returns its failure HRESULT and leaves error
// information on the thread: an object whose description and source are those of the reason,
// and which also offers IErrorRecords with one record per HostErrorRecord.
//
// The objects follow the single-threaded model: all calls on one object come from one thread.
// Only the count of live objects, and the error information (which any thread may hold), are
// safe for several threads.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "hosts/core/file_services.h"
#include "hosts/core/file_store.h"
#include "hosts/core/live_objects.h"
#include "platform/com/owners.h"
#include "platform/frame/com_object.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv::hostcore {

// The root of the host's objects: called from the thread of their apartment, and never holding
// the component's module loaded, since the host is not part of it.
using HostObjectRoot = ObjectRootEx<ApartmentCount, HoldsNoModule>;

class HostWorkspace : public HostObjectRoot, public IHostWorkspace, public ISupportErrorInfo {
 public:
  // IUnknown answers with the first entry.
  static const InterfaceMapEntry<HostWorkspace>* InterfaceMap() noexcept;

  // A workspace over `store`, whose current user is the account's user name; `host` names it as
  // the source of its refusals.
  static ComPtr<HostWorkspace> Over(std::unique_ptr<FileStore> store, HostText host);

  // The source every refusal of this workspace gives on the records the host raised itself
  // ("SampleWorkspace", "TeamWorkspace"); records of the storage engine or the database server
  // keep their own. It holds for the C++ API below as for the automation methods.
  const HostText& HostName() const noexcept { return host_; }

  // Makes `store` this workspace's store, replacing any store it had.
  void SetStore(std::unique_ptr<FileStore> store) noexcept { store_ = std::move(store); }

  // The user the workspace acts for. Raises E_INVALIDARG for a name the header lines cannot
  // carry (ValidateUserName), and whatever the host refuses (RequireUsableUser); the user is then
  // unchanged.
  void SetCurrentUser(const HostText& user);
  // Empty when the account's name could not be found (or is unusable) and none was set.
  const HostText& CurrentUser() const noexcept { return user_; }

  bool IsOpen() const noexcept { return store_ != nullptr; }
  // The store's identifier. Raises E_UNEXPECTED when no store is open.
  const HostText& Identifier() const;
  // Every stored file, in the order of their OIDs.
  std::vector<StoredFile> ListFiles();
  // Hands every stored file to `sink` in the order of their OIDs, one read of the store, without
  // holding them all (the record is valid only during the call).
  void ForEachFile(const std::function<void(const StoredFile&)>& sink);
  // The record of one stored file; nullopt when the workspace holds no file with that OID.
  std::optional<StoredFile> FindFile(int32_t oid);
  // The stored versions of one file, oldest first (none for a file without contents); nullopt
  // when the workspace holds no file with that OID.
  std::optional<std::vector<StoredVersion>> ListVersions(int32_t oid);
  // Hands one stored version's contents to `sink` piece by piece (about 1 MiB each), so that a
  // caller can write them to a file without holding them whole; false (nothing handed) when the
  // workspace holds no such version. The pieces are checked against the version's recorded size,
  // checksum and SHA-256 as they pass: damaged contents raise E_FAIL, at the latest after the
  // last piece and before any byte beyond the recorded size, so a caller keeps what it received
  // only once the call has returned true.
  bool StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink);
  // The contents of one stored version, gathered whole; nullopt when the workspace holds no such
  // version.
  std::optional<std::vector<uint8_t>> ReadVersion(int32_t oid, int32_t version);

  // The comment the following commands record (a checkout's, a version's, a removal's reason),
  // until it is set again; empty: none. Raises E_INVALIDARG for a comment longer than 2000
  // characters or holding a NUL; the comment is then unchanged.
  void SetComment(const HostText& comment);
  // Whether the workspace has administrators (FileStore::HasAdministrators).
  bool HasAdministrators() const;
  // Removed files, in the order of their OIDs (none where removing deletes).
  std::vector<StoredFile> ListRemovedFiles();
  // What was done to the file besides storing versions (breaks, removal, restoring), oldest
  // first.
  std::vector<WorkspaceEvent> ListEvents(int32_t oid);
  // FileStore::ListLastBreaks.
  std::vector<WorkspaceEvent> ListLastBreaks();

  // CheckoutWithoutContents (file_services.h) for the current user, as this host.
  StoredFile CheckoutWithoutContents(int32_t oid, int32_t version);

  // The host's own commands for the current user (workspace_upkeep.h).
  void HoldLinkedFile(int32_t oid);
  void ReleaseLinkedFile(int32_t oid);
  void RemoveFile(int32_t oid);
  // RenameStoredFile: `beforeCommit` runs before the rename is committed, and what it raises
  // (a HostFailure or anything else) passes through with the rename rolled back.
  void RenameFile(int32_t oid, const HostText& newName,
                  const std::function<void(const StoredFile& before)>& beforeCommit = nullptr);
  // An administrator's (workspace_upkeep.h).
  void BreakCheckout(int32_t oid, const HostText& reason);
  void RestoreFile(int32_t oid, const HostText& reason);
  void PurgeFile(int32_t oid, const HostText& reason);

  // Runs one request for the current user (what a command does when it executes).
  HostText RunRequest(const HostText& service, const HostText& command, const HostText& request);
  // PrepareContentsCommand (file_services.h) on this workspace's store, as this host.
  std::unique_ptr<PreparedCommand> PrepareRequest(const HostText& service, const HostText& command,
                                                  const OLECHAR* pch, size_t cch);
  // Commits a prepared command, as this host.
  ServiceResponse CommitPrepared(PreparedCommand& prepared);
  // As RunRequest, with the response as the command returns it.
  ServiceResponse RunCommandRequest(const HostText& service, const HostText& command,
                                    const HostText& request);

  // The object as IDispatch (the IHostWorkspace interface), with a new reference.
  ComPtr<IDispatch> Dispatch();

  // IUnknown, left to the frame's ComObject; named once here so that a pointer to the workspace
  // reaches them through either of its interfaces.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override = 0;
  ULONG STDMETHODCALLTYPE AddRef() override = 0;
  ULONG STDMETHODCALLTYPE Release() override = 0;
  // IDispatch: the workspace interface is early-bound only; it offers no type information and no
  // members by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                          LCID lcid, DISPID* rgDispId) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                   DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                   EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  // IHostWorkspace
  HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* pbstrName) override;
  HRESULT STDMETHODCALLTYPE GetCurrentUser(BSTR* pbstrUser) override;
  HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* pbstrIdentifier) override;
  HRESULT STDMETHODCALLTYPE CreateCommand(IHostCommand** ppCommand) override;
  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

 protected:
  // A workspace without a store, named `host` in its refusals: every command refuses until it
  // has a store.
  explicit HostWorkspace(HostText host);
  virtual ~HostWorkspace();

  // Runs `action` and returns what it returns; a HostFailure leaving it names this host on the
  // records the host raised itself.
  template <typename Action>
  decltype(auto) AsThisHost(Action&& action) const {
    try {
      return action();
    } catch (HostFailure& failure) {
      failure.NameHost(host_);
      throw;
    }
  }

  // What GetDisplayName answers; the identifier unless a host names its workspaces otherwise.
  virtual HostText DisplayName() const;

  // Raises a HostFailure when this host does not let the workspace act for `user` (a team
  // workspace acts only for the role the server logged in); the default takes every user.
  virtual void RequireUsableUser(const HostText& user) const { (void)user; }

  // Sets the current user without RequireUsableUser (ValidateUserName still applies): for a host
  // that learns its user from where the workspace lives.
  void SetUserOfHost(const HostText& user);

 private:
  // The store's identifier; raises E_UNEXPECTED when no store is open.
  const HostText& RequireStore() const;

  LiveObject live_;
  HostText host_;
  std::unique_ptr<FileStore> store_;
  HostText user_;
};

}  // namespace qv::hostcore
