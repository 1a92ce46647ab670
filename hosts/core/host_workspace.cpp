/*
 * Implements the workspace COM object over a FileStore and the command objects it creates. A
 * client sets the service and command names, then the request text, then calls Execute and takes
 * the response. A command that carries contents already runs while its text is set and is only
 * committed by Execute; other commands run wholly in Execute. The workspace methods check that a
 * store is open, then read it in a transaction or pass it with the current user to the file
 * services. Exceptions become HRESULTs in the Guard helpers.
 */
#include "hosts/core/host_workspace.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "hosts/core/account.h"
#include "hosts/core/intact_contents.h"
#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/core/workspace_upkeep.h"
#include "platform/com/large_blocks.h"

namespace qv::hostcore {
namespace {

// A new automation string with the text, or E_OUTOFMEMORY.
HRESULT CopyOut(const HostText& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still gives a string, of length 0, so null here means that the allocation
  // failed.
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The length comes from the string's own prefix: NULs inside it are kept, and a null BSTR, whose
// length is 0, reads as empty.
HostText FromBstr(BSTR text) { return HostText(text, SysStringLen(text)); }

// The IDispatch part of an interface that is early-bound only.
HRESULT NoTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_INVALIDARG;
  *pctinfo = 0;
  return S_OK;
}
HRESULT NoTypeInfo(ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_INVALIDARG;
  *ppTInfo = nullptr;
  return DISP_E_BADINDEX;
}
HRESULT NoNames(UINT cNames, DISPID* rgDispId) {
  if (rgDispId == nullptr) return E_INVALIDARG;
  // Fills in the whole array, so that a caller who ignores the result does not go on with
  // uninitialised ids.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// One request of one workspace.
class HostCommand : public HostObjectRoot, public IHostCommand, public ISupportErrorInfo {
 public:
  // The command holds its own reference, so the workspace outlives a client that releases it
  // before the command.
  explicit HostCommand(ComPtr<HostWorkspace> workspace) : workspace_(std::move(workspace)) {}

  // IUnknown answers with the first entry.
  static const InterfaceMapEntry<HostCommand>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<HostCommand> kMap[] = {
        {&IID_IHostCommand, &InterfaceOf<HostCommand, IHostCommand>},
        {&IID_IDispatch, &InterfaceOf<HostCommand, IHostCommand>},
        {&IID_ISupportErrorInfo, &InterfaceOf<HostCommand, ISupportErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    return NoTypeInfoCount(pctinfo);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    return NoTypeInfo(ppTInfo);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID,
                                          DISPID* rgDispId) override {
    return NoNames(cNames, rgDispId);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE SetServiceName(BSTR bstrServiceName) override {
    return Guard([&] { service_ = FromBstr(bstrServiceName); });
  }
  HRESULT STDMETHODCALLTYPE SetCommandName(BSTR bstrCommandName) override {
    return Guard([&] { command_ = FromBstr(bstrCommandName); });
  }
  HRESULT STDMETHODCALLTYPE GetCommandName(BSTR* pbstrCommandName) override {
    if (pbstrCommandName == nullptr) return E_POINTER;
    return CopyOut(command_, pbstrCommandName);
  }
  // The service and command names must be set before this call, because they decide which path the
  // text takes. A command with contents uses the names as they stand now; for the others the names
  // are read again in Execute.
  HRESULT STDMETHODCALLTYPE SetRequestText(const OLECHAR* pszRequestText) override {
    if (pszRequestText == nullptr) return E_POINTER;
    return Guard([&] {
      RequireNotExecuted();
      // A second text before Execute replaces the first. The earlier prepared command is destroyed
      // here, before another is prepared, and an earlier failure is forgotten with it.
      prepared_.reset();
      preparing_ = nullptr;
      if (CarriesContents(service_, command_)) {
        // A text that carries a whole file is an automation string of the component's: taken by
        // its length, it costs no pass to find its end. It still ends at a NUL in the header
        // line, as a zero-terminated text does; a NUL among the contents is no base64.
        size_t cch = 0;
        // When the pointer is not recognised as an automation string, the text is scanned for its
        // terminating NUL instead.
        if (!plat::KnownAutomationStringLength(pszRequestText, &cch)) {
          cch = OleStrLen(pszRequestText);
        }
        const OLECHAR* const end = pszRequestText + cch;
        const OLECHAR* const lineEnd = std::find_if(
            pszRequestText, end, [](OLECHAR c) { return c == OLESTR('\r') || c == 0; });
        // Only a NUL that comes before the first carriage return shortens the text. For the five
        // units A, B, NUL, C, CR the search stops at index 2 and cch drops from 5 to 2. With the
        // CR ahead of the NUL, cch stays as it was.
        if (lineEnd != end && *lineEnd == 0) cch = static_cast<size_t>(lineEnd - pszRequestText);
        // The text is at hand only during this call: the command runs now, storing its contents
        // as they are decoded, so that the host holds no copy of them beside the text. What it
        // did is committed by Execute; how it failed is reported there.
        try {
          prepared_ = workspace_->PrepareRequest(service_, command_, pszRequestText, cch);
        } catch (...) {
          // The failure is kept and this method still returns S_OK, so a client sees the refusal
          // from Execute, as it does for commands without contents.
          preparing_ = std::current_exception();
        }
      } else {
        request_.assign(pszRequestText, OleStrLen(pszRequestText));
      }
      // Set after a failed preparation too: Execute must get past its check for a request text to
      // reach the stored exception.
      hasRequest_ = true;
    });
  }
  HRESULT STDMETHODCALLTYPE GetResponseText(BSTR* pbstrResponseText) override {
    if (pbstrResponseText == nullptr) return E_POINTER;
    *pbstrResponseText = nullptr;
    // The checks only refuse; the response is handed over after them, outside the guard, by steps
    // that do not throw.
    HRESULT hr = Guard([&] {
      if (!succeeded_) {
        Refuse(E_UNEXPECTED, OLESTR("The command has no response: it has not run successfully."));
      }
      if (responseTaken_) {
        Refuse(E_UNEXPECTED, OLESTR("The command's response was taken by an earlier call."));
      }
    });
    if (FAILED(hr)) return hr;
    // A response held as plain text is copied for each call, so it can be fetched repeatedly. One
    // held as a string is moved out below, and later calls are refused through responseTaken_.
    if (response_.string.Get() == nullptr) return CopyOut(response_.text, pbstrResponseText);
    // A response with contents exists once, as the string the caller takes.
    *pbstrResponseText = response_.string.Release();
    responseTaken_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFlags(LONG lFlags) override {
    flags_ = lFlags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Execute(LONG lReserved) override {
    return Guard([&] {
      RequireNotExecuted();
      // Tested before executed_ is set, so a caller who passed a wrong argument can correct it and
      // call Execute again.
      if (flags_ != 0 || lReserved != 0) {
        Refuse(E_INVALIDARG, OLESTR("The command's flags and Execute's argument must be 0."));
      }
      if (!hasRequest_) Refuse(E_UNEXPECTED, OLESTR("The command has no request text."));
      // Set before the work starts, so a command that fails is used up as well: a retry needs a
      // new command object.
      executed_ = true;
      // A prepared command that fails to commit rolls back as this goes.
      std::unique_ptr<PreparedCommand> prepared = std::move(prepared_);
      // Reports now what SetRequestText held back. The exception passes through Guard, which
      // publishes its records on the thread that called Execute.
      if (preparing_) std::rethrow_exception(preparing_);
      if (prepared) {
        response_ = workspace_->CommitPrepared(*prepared);
      } else {
        response_ = workspace_->RunCommandRequest(service_, command_, request_);
      }
      // Reached only when nothing above threw; GetResponseText relies on it to tell a finished
      // command from a failed one.
      succeeded_ = true;
    });
  }

  // Tells clients that error information on the thread belongs to calls on this interface; S_FALSE
  // is the answer for other interfaces.
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return IsEqualIID(riid, IID_IHostCommand) ? S_OK : S_FALSE;
  }

 protected:
  ~HostCommand() = default;

 private:

  // The command's refusals name the host of its workspace.
  template <typename Action>
  HRESULT Guard(Action action) const noexcept {
    // The conversion rethrows the current exception to find its type, so it must be called within
    // this handler. As the method is noexcept, nothing thrown by the action reaches the COM
    // caller.
    try {
      action();
      return S_OK;
    } catch (...) {
      return HostFailureToResult(workspace_->HostName());
    }
  }

  // Guards both SetRequestText and Execute, so after a run the command can neither take a new text
  // nor run again.
  void RequireNotExecuted() const {
    if (executed_) Refuse(E_UNEXPECTED, OLESTR("A command serves one request; this one has run."));
  }

  // Counts the command among the live host objects. As the first member it is destroyed after the
  // other members, so the count drops only once they are gone.
  LiveObject live_;
  // Declared ahead of prepared_ and therefore destroyed after it: a prepared command works on this
  // workspace's store and must go before the reference that keeps the store alive.
  ComPtr<HostWorkspace> workspace_;
  HostText service_;
  HostText command_;
  HostText request_;
  // A command that carries contents, run by SetRequestText up to its commit, or how it failed.
  std::unique_ptr<PreparedCommand> prepared_;
  // Null unless the last preparation threw. At most one of this and prepared_ is set.
  std::exception_ptr preparing_;
  ServiceResponse response_;
  bool responseTaken_ = false;
  LONG flags_ = 0;
  bool hasRequest_ = false;
  bool executed_ = false;
  bool succeeded_ = false;
};

// Unlike the command's own Guard, this one returns the action's HRESULT, so that E_OUTOFMEMORY
// from CopyOut reaches the caller unchanged.
template <typename Action>
HRESULT Guard(const HostText& host, Action action) noexcept {
  try {
    return action();
  } catch (...) {
    return HostFailureToResult(host);
  }
}

}  // namespace

HostWorkspace::HostWorkspace(HostText host) : host_(std::move(host)) {
  HostText account = AccountUserName();
  try {
    ValidateUserName(account);
    // Assigned only after validation. If the name is refused, user_ stays empty and GetCurrentUser
    // fails until a user is set.
    user_ = std::move(account);
  } catch (const HostFailure&) {
    // An account name the header lines cannot carry: the workspace starts without a user.
  }
}

HostWorkspace::~HostWorkspace() = default;

ComPtr<HostWorkspace> HostWorkspace::Over(std::unique_ptr<FileStore> store, HostText host) {
  ComPtr<HostWorkspace> spWorkspace =
      ComPtr<HostWorkspace>::Copy(new ComObject<HostWorkspace>(std::move(host)));
  // The smart pointer already holds the new object, so an exception from here on releases it.
  spWorkspace->SetStore(std::move(store));
  return spWorkspace;
}

HostText HostWorkspace::DisplayName() const { return Identifier(); }

void HostWorkspace::SetCurrentUser(const HostText& user) {
  AsThisHost([&] {
    ValidateUserName(user);
    // This further check is what sets the method apart from SetUserOfHost. The assignment comes
    // last, so a refused name leaves the current user unchanged.
    RequireUsableUser(user);
    user_ = user;
  });
}

void HostWorkspace::SetUserOfHost(const HostText& user) {
  AsThisHost([&] {
    ValidateUserName(user);
    user_ = user;
  });
}

void HostWorkspace::SetComment(const HostText& comment) {
  AsThisHost([&] {
    RequireStore();
    // Counts UTF-16 units, not characters as read: 2000 pass and 2001 are refused, and a character
    // outside the basic plane uses two.
    if (comment.size() > 2000) {
      Refuse(E_INVALIDARG, OLESTR("The comment is longer than 2000 characters."));
    }
    if (comment.find(OLECHAR(0)) != HostText::npos) {
      Refuse(E_INVALIDARG, OLESTR("The comment holds a NUL character."));
    }
    store_->SetComment(comment);
  });
}

bool HostWorkspace::HasAdministrators() const {
  return AsThisHost([&] {
    RequireStore();
    return store_->HasAdministrators();
  });
}

std::vector<StoredFile> HostWorkspace::ListRemovedFiles() {
  return AsThisHost([&] {
    RequireStore();
    // The list is completed before Commit. If the store throws, Commit is skipped and ending the
    // transaction is left to its destructor; the other reading methods follow the same pattern.
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::vector<StoredFile> files = store_->ListRemovedFiles();
    transaction.Commit();
    return files;
  });
}

std::vector<WorkspaceEvent> HostWorkspace::ListLastBreaks() {
  return AsThisHost([&] {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::vector<WorkspaceEvent> events = store_->ListLastBreaks();
    transaction.Commit();
    return events;
  });
}

std::vector<WorkspaceEvent> HostWorkspace::ListEvents(int32_t oid) {
  return AsThisHost([&] {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::vector<WorkspaceEvent> events = store_->ListEvents(oid);
    transaction.Commit();
    return events;
  });
}

// Serves as a check as well as a getter: most callers ignore the result and call it first, because
// the code after it dereferences store_ without a test.
const HostText& HostWorkspace::RequireStore() const {
  if (store_ == nullptr) Refuse(E_UNEXPECTED, OLESTR("No workspace database is open."));
  return store_->Identifier();
}

const HostText& HostWorkspace::Identifier() const {
  // The return type is spelled out because deduction would drop the reference and make the lambda
  // return a copy.
  return AsThisHost([&]() -> const HostText& { return RequireStore(); });
}

std::vector<StoredFile> HostWorkspace::ListFiles() {
  return AsThisHost([&] {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::vector<StoredFile> files = store_->ListFiles();
    transaction.Commit();
    return files;
  });
}

void HostWorkspace::ForEachFile(const std::function<void(const StoredFile&)>& sink) {
  AsThisHost([&] {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    // The sink runs while the read transaction is open, so a slow sink prolongs it, and an
    // exception from the sink ends the listing before Commit.
    store_->ForEachFile(sink);
    transaction.Commit();
  });
}

std::optional<StoredFile> HostWorkspace::FindFile(int32_t oid) {
  return AsThisHost([&]() -> std::optional<StoredFile> {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::optional<StoredFile> file = store_->FindFile(oid);
    transaction.Commit();
    return file;
  });
}

std::optional<std::vector<StoredVersion>> HostWorkspace::ListVersions(int32_t oid) {
  return AsThisHost([&]() -> std::optional<std::vector<StoredVersion>> {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    // An empty optional means that there is no such file, which the caller can tell apart from a
    // file with an empty version list. Both reads share one transaction.
    if (!store_->FindFile(oid)) return std::nullopt;
    std::vector<StoredVersion> versions = store_->ListVersions(oid);
    transaction.Commit();
    return versions;
  });
}

// Looks up the version's recorded size and checksums first, then streams the contents through a
// running check against them. Returns false when the version has no record or no contents;
// contents that do not match their record raise a refusal instead.
bool HostWorkspace::StreamVersion(int32_t oid, int32_t version, const ContentsSink& sink) {
  return AsThisHost([&] {
    RequireStore();
    FileStore::Transaction transaction(*store_, FileStore::Transaction::Kind::kRead);
    std::optional<StoredVersion> record;
    for (StoredVersion& stored : store_->ListVersions(oid)) {
      if (stored.version == version) record = std::move(stored);
    }
    if (!record) return false;
    IntactContents intact(HostText(OLESTR("version ")) + SignedDecimal(version) +
                              OLESTR(" of file ") + SignedDecimal(oid),
                          record->size, record->checksum, record->sha256);
    // Each chunk is counted before it is handed on. With a recorded size of 10 and two chunks of
    // 6, the first reaches the sink; the second brings the total to 12 and is refused whole.
    const bool found = store_->StreamVersion(oid, version, [&](const uint8_t* data, size_t size) {
      intact.Update(data, size);
      // Bytes beyond the recorded size are never handed on.
      if (!intact.Fits()) intact.Require(HostText());
      sink(data, size);
    });
    if (!found) return false;
    // The full check is possible only after the last chunk, when the sink has already taken the
    // bytes. A caller must therefore treat them as provisional until this method returns true, and
    // discard them if it throws.
    intact.Require(HostText());
    transaction.Commit();
    return true;
  });
}

std::optional<std::vector<uint8_t>> HostWorkspace::ReadVersion(int32_t oid, int32_t version) {
  std::vector<uint8_t> bytes;
  // Collects the chunks in a local vector, so when the check at the end of the stream throws, the
  // unverified bytes are dropped with it.
  if (!StreamVersion(oid, version, [&bytes](const uint8_t* data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
      })) {
    return std::nullopt;
  }
  return bytes;
}

StoredFile HostWorkspace::CheckoutWithoutContents(int32_t oid, int32_t version) {
  return AsThisHost([&] {
    RequireStore();
    // The namespace is needed: inside the class the plain name finds this member, which hides the
    // free function. The same holds for the other calls qualified this way below.
    return hostcore::CheckoutWithoutContents(*store_, user_, oid, version);
  });
}

void HostWorkspace::HoldLinkedFile(int32_t oid) {
  AsThisHost([&] {
    RequireStore();
    hostcore::HoldLinkedFile(*store_, user_, oid);
  });
}

void HostWorkspace::ReleaseLinkedFile(int32_t oid) {
  AsThisHost([&] {
    RequireStore();
    hostcore::ReleaseLinkedFile(*store_, user_, oid);
  });
}

void HostWorkspace::RemoveFile(int32_t oid) {
  AsThisHost([&] {
    RequireStore();
    RemoveStoredFile(*store_, user_, oid);
  });
}

void HostWorkspace::RenameFile(int32_t oid, const HostText& newName,
                               const std::function<void(const StoredFile& before)>& beforeCommit) {
  AsThisHost([&] {
    RequireStore();
    RenameStoredFile(*store_, user_, oid, newName, beforeCommit);
  });
}

void HostWorkspace::BreakCheckout(int32_t oid, const HostText& reason) {
  AsThisHost([&] {
    RequireStore();
    hostcore::BreakCheckout(*store_, user_, oid, reason);
  });
}

void HostWorkspace::RestoreFile(int32_t oid, const HostText& reason) {
  AsThisHost([&] {
    RequireStore();
    hostcore::RestoreFile(*store_, user_, oid, reason);
  });
}

void HostWorkspace::PurgeFile(int32_t oid, const HostText& reason) {
  AsThisHost([&] {
    RequireStore();
    hostcore::PurgeFile(*store_, user_, oid, reason);
  });
}

// Gives the response as plain text, while RunCommandRequest gives a ServiceResponse, which may
// hold its text as a ready automation string.
HostText HostWorkspace::RunRequest(const HostText& service, const HostText& command,
                                   const HostText& request) {
  return AsThisHost([&] {
    RequireStore();
    return RunFileService(*store_, user_, service, command, request);
  });
}

// Needs no store check: the prepared command received its store in PrepareRequest, and only its
// own Commit is called here.
ServiceResponse HostWorkspace::CommitPrepared(PreparedCommand& prepared) {
  return AsThisHost([&] { return prepared.Commit(); });
}

std::unique_ptr<PreparedCommand> HostWorkspace::PrepareRequest(const HostText& service,
                                                               const HostText& command,
                                                               const OLECHAR* pch, size_t cch) {
  return AsThisHost([&] {
    RequireStore();
    // Here the request is passed as pointer and length, not as a HostText, which spares a copy of
    // a text that may hold a whole file.
    return PrepareContentsCommand(*store_, user_, service, command, pch, cch);
  });
}

ServiceResponse HostWorkspace::RunCommandRequest(const HostText& service, const HostText& command,
                                                 const HostText& request) {
  return AsThisHost([&] {
    RequireStore();
    return RunFileServiceCommand(*store_, user_, service, command, request);
  });
}

ComPtr<IDispatch> HostWorkspace::Dispatch() {
  // The cast names the interface through which IDispatch is reached; the returned pointer holds a
  // reference of its own.
  return ComPtr<IDispatch>::Copy(static_cast<IHostWorkspace*>(this));
}

const InterfaceMapEntry<HostWorkspace>* HostWorkspace::InterfaceMap() noexcept {
  // IDispatch is answered with the IHostWorkspace pointer, since that interface includes it. The
  // row of nulls closes the table.
  static const InterfaceMapEntry<HostWorkspace> kMap[] = {
      {&IID_IHostWorkspace, &InterfaceOf<HostWorkspace, IHostWorkspace>},
      {&IID_IDispatch, &InterfaceOf<HostWorkspace, IHostWorkspace>},
      {&IID_ISupportErrorInfo, &InterfaceOf<HostWorkspace, ISupportErrorInfo>},
      {nullptr, nullptr},
  };
  return kMap;
}

HRESULT STDMETHODCALLTYPE HostWorkspace::GetTypeInfoCount(UINT* pctinfo) {
  return NoTypeInfoCount(pctinfo);
}
HRESULT STDMETHODCALLTYPE HostWorkspace::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  return NoTypeInfo(ppTInfo);
}
HRESULT STDMETHODCALLTYPE HostWorkspace::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID,
                                                         DISPID* rgDispId) {
  return NoNames(cNames, rgDispId);
}
HRESULT STDMETHODCALLTYPE HostWorkspace::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*,
                                                  VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT STDMETHODCALLTYPE HostWorkspace::GetDisplayName(BSTR* pbstrName) {
  if (pbstrName == nullptr) return E_POINTER;
  *pbstrName = nullptr;
  // The out parameter is cleared before the guarded work, so a refusal leaves the caller with null
  // and not a stale pointer.
  return Guard(host_, [&] { return CopyOut(DisplayName(), pbstrName); });
}

HRESULT STDMETHODCALLTYPE HostWorkspace::GetCurrentUser(BSTR* pbstrUser) {
  if (pbstrUser == nullptr) return E_POINTER;
  *pbstrUser = nullptr;
  return Guard(host_, [&] {
    // The user is empty when the account name was refused at construction and none has been set
    // since.
    if (user_.empty()) Refuse(E_FAIL, OLESTR("The workspace has no current user; set one."));
    return CopyOut(user_, pbstrUser);
  });
}

HRESULT STDMETHODCALLTYPE HostWorkspace::GetIdentifier(BSTR* pbstrIdentifier) {
  if (pbstrIdentifier == nullptr) return E_POINTER;
  *pbstrIdentifier = nullptr;
  return Guard(host_, [&] { return CopyOut(Identifier(), pbstrIdentifier); });
}

HRESULT STDMETHODCALLTYPE HostWorkspace::CreateCommand(IHostCommand** ppCommand) {
  if (ppCommand == nullptr) return E_POINTER;
  *ppCommand = nullptr;
  return Guard(host_, [&] {
    // A new object starts without references. AddRef gives it the one that the caller receives and
    // must release, while the command takes its own reference to this workspace.
    IHostCommand* pCommand = new ComObject<HostCommand>(ComPtr<HostWorkspace>::Copy(this));
    pCommand->AddRef();
    *ppCommand = pCommand;
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE HostWorkspace::InterfaceSupportsErrorInfo(REFIID riid) {
  return IsEqualIID(riid, IID_IHostWorkspace) ? S_OK : S_FALSE;
}

}  // namespace qv::hostcore
