// The scriptable test host: counted fake objects over one shared state.
#include "tests/support/test_host.h"

#include <cstdio>
#include <utility>

#include "platform/com/text_conversion.h"
#include "platform/frame/com_object.h"
#include "tests/support/fake_object.h"

namespace qv::testhost {

namespace {

// Every fake the host makes: registered in the state while alive, so that its references can be
// counted and reported.
class FakeObject {
 public:
  virtual ~FakeObject() = default;
  virtual ULONG References() const = 0;
  virtual std::string Name() const = 0;
};

}  // namespace

// Fakes hold this state through shared_ptr, so it outlives the TestHost while the component still
// keeps a fake. The workspace and foreign pointers close a reference cycle, which ~TestHost breaks
// by releasing both.
struct HostState : std::enable_shared_from_this<HostState> {
  OleString displayName = OLESTR("Test workspace");
  std::optional<OleString> identifier = OleString(OLESTR("test-workspace"));
  std::optional<OleString> currentUser = OleString(OLESTR("user1"));

  // OnCommand hands out references into this map; std::map keeps them valid when later names are
  // added.
  std::map<OleString, CommandScript> scripts;
  CommandScript anyCommand;
  std::map<HostMethod, Outcome> workspaceAnswers;
  // Keyed by HostCall::sequence, which starts at 1 and runs across the workspace, the commands and
  // the foreign object together.
  std::map<unsigned, Outcome> failedCalls;
  // Searched front to back, so of two entries for the same call the earlier one wins.
  std::vector<std::pair<CallRef, Outcome>> failedNamedCalls;
  bool createCommandGivesNone = false;

  std::vector<HostCall> calls;
  std::vector<std::string> log;
  // Command number n has its record at index n - 1. A record stays after its fake is destroyed, so
  // a test can still inspect it.
  std::vector<CommandRecord> commands;

  // Non-owning: Counted adds each fake in its constructor and takes it out in its destructor.
  std::vector<FakeObject*> live;
  IHostWorkspace* workspace = nullptr;
  IDispatch* foreign = nullptr;
  int errorObjectsMade = 0;

  // A script found by name replaces anyCommand as a whole; the two are not merged. Whatever the
  // named script leaves unset does not fall back to anyCommand. A null name stands for a command
  // not yet named.
  const CommandScript& ScriptFor(const OleString* commandName) const {
    if (commandName != nullptr) {
      auto it = scripts.find(*commandName);
      if (it != scripts.end()) return it->second;
    }
    return anyCommand;
  }

  // Records a call and settles its outcome: a failed-call entry first, then the scripted answer.
  Outcome Begin(int command, HostMethod method, const std::map<HostMethod, Outcome>& answers) {
    HostCall call;
    // Taken before the push_back below, so the first call gets 1 and calls[i] has sequence i + 1.
    call.sequence = static_cast<unsigned>(calls.size()) + 1;
    call.command = command;
    call.method = method;
    Outcome outcome;
    auto failed = failedCalls.find(call.sequence);
    // Must run before this call is pushed, as the workspace's occurrence is found by counting the
    // calls already stored.
    const Outcome* named = FindNamedFailure(command, method);
    if (failed != failedCalls.end()) {
      outcome = failed->second;
    } else if (named != nullptr) {
      outcome = *named;
    } else {
      auto answer = answers.find(method);
      if (answer != answers.end()) outcome = answer->second;
    }
    // This is the scripted outcome. A fake may still return another code, as GetTypeInfo does when
    // it turns a success into E_NOTIMPL.
    call.result = outcome.hr;
    calls.push_back(call);
    return outcome;
  }

  // The failure scripted for the call about to be made, named as a CallRef names it.
  const Outcome* FindNamedFailure(int command, HostMethod method) const {
    int occurrence = 1;
    const OleString* name = nullptr;
    if (command == 0) {
      for (const HostCall& earlier : calls) {
        if (earlier.command == 0 && earlier.method == method) ++occurrence;
      }
    } else if (command > 0) {
      const CommandRecord& record = commands[static_cast<size_t>(command) - 1];
      // Occurrence 0 marks a command without a name. SetCommandName stores the name only after
      // Begin, so a command's first SetCommandName, and whatever precedes it, can be failed by
      // sequence number but not by CallRef.
      if (record.occurrence == 0) return nullptr;
      occurrence = record.occurrence;
      name = &record.commandName;
    } else {
      return nullptr;
    }
    for (const auto& [ref, outcome] : failedNamedCalls) {
      // An empty command name in the CallRef selects the workspace.
      const bool sameObject = name == nullptr ? ref.command.empty() : ref.command == *name;
      if (sameObject && ref.method == method && ref.occurrence == occurrence) return &outcome;
    }
    return nullptr;
  }

  // Valid only once a Begin has stored a call; back() on an empty vector is undefined.
  HostCall& Last() { return calls.back(); }

  // Builds one line per call, such as "ws.CreateCommand" or, for a failed call on the first
  // command, "cmd1.SetFlags(3) -> 0x80004005". Text and number have to be in the HostCall by now,
  // since later changes to it do not reach the log.
  void Log(const HostCall& call) {
    std::string line = call.command < 0   ? "other."
                       : call.command == 0 ? "ws."
                                           : "cmd" + std::to_string(call.command) + ".";
    line += MethodName(call.method);
    switch (call.method) {
      case HostMethod::SetServiceName:
      case HostMethod::SetCommandName:
      case HostMethod::SetRequestText:
        line += call.textIsNull ? "(null)" : "(\"" + Readable(call.text) + "\")";
        break;
      case HostMethod::SetFlags:
      case HostMethod::Execute:
      case HostMethod::Invoke:
        line += "(" + std::to_string(call.number) + ")";
        break;
      default:
        break;
    }
    if (call.result != S_OK) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(call.result));
      line += std::string(" -> ") + hex;
    }
    log.push_back(line);
  }

  // Defined after the fakes, because it creates the error objects, whose classes need HostState
  // complete.
  void Finish(const Outcome& outcome);
};

namespace {

// The explicit length keeps embedded null characters. An empty text yields an empty but non-null
// BSTR, so null remains distinct: it means no text, or no memory. The caller owns the result.
BSTR AllocText(const OleString& text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// What every fake shares: the frame's root for scope-owned objects, so that no module lock counts
// a fake, and registration in the state while it lives. The frame gives it IUnknown; create one
// with NewFake.
template <typename Base>
class Counted : public ScopedObjectRoot, public Base, public FakeObject {
 public:
  explicit Counted(std::shared_ptr<HostState> state) : state_(std::move(state)) {
    // Stores the FakeObject part of the object, through which ReferencesOutstanding and
    // ReferenceReport later make their virtual calls.
    state_->live.push_back(this);
  }
  // The state is still there while this body runs, even if this fake holds the last shared_ptr to
  // it: the member goes only after the body.
  ~Counted() override {
    auto& live = state_->live;
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (*it == this) {
        live.erase(it);
        // The erase invalidated the iterator, so the loop must stop here.
        break;
      }
    }
  }
  ULONG References() const override { return this->InternalRefCount(); }

 protected:
  std::shared_ptr<HostState> state_;
};

// A new fake of class T with the caller's one reference.
template <class T, class... Args>
ComObject<T>* MakeFake(Args&&... args) {
  // Gives up the smart pointer's ownership, so that the raw pointer can go into an out-parameter
  // or the state. Whoever receives it must release it once.
  return qv::testing::NewFake<T>(std::forward<Args>(args)...).Release();
}

// The four IDispatch operations, recorded: the component is not expected to call them.
template <typename Base>
class DispatchFake : public Counted<Base> {
 public:
  using Counted<Base>::Counted;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
    // With NoAnswers, only a FailCall entry can change the outcome of these four methods; an
    // Answer scripted for them is not consulted.
    Outcome outcome = this->state_->Begin(Id(), HostMethod::GetTypeInfoCount, NoAnswers());
    if (pctinfo != nullptr) *pctinfo = 0;
    this->state_->Finish(outcome);
    return outcome.hr;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    Outcome outcome = this->state_->Begin(Id(), HostMethod::GetTypeInfo, NoAnswers());
    if (ppTInfo != nullptr) *ppTInfo = nullptr;
    this->state_->Finish(outcome);
    // A call that no script failed still returns E_NOTIMPL, yet the record and the log keep the
    // success, as Finish has already run.
    return SUCCEEDED(outcome.hr) ? E_NOTIMPL : outcome.hr;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    Outcome outcome = this->state_->Begin(Id(), HostMethod::GetIDsOfNames, NoAnswers());
    this->state_->Finish(outcome);
    return SUCCEEDED(outcome.hr) ? DISP_E_UNKNOWNNAME : outcome.hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    Outcome outcome = this->state_->Begin(Id(), HostMethod::Invoke, NoAnswers());
    // Set between Begin and Finish so that the log line shows it: Invoke with DISPID 3 on the
    // foreign object logs "other.Invoke(3)".
    this->state_->Last().number = dispid;
    this->state_->Finish(outcome);
    return SUCCEEDED(outcome.hr) ? DISP_E_MEMBERNOTFOUND : outcome.hr;
  }

 protected:
  // The number stored in HostCall::command: positive for a command, 0 for the workspace, -1 for
  // the foreign object. FindNamedFailure and Log branch on its sign.
  virtual int Id() const = 0;
  static const std::map<HostMethod, Outcome>& NoAnswers() {
    static const std::map<HostMethod, Outcome> kNone;
    return kNone;
  }
};

// Host error information: IErrorInfo, and IErrorRecords (HostErrorRecordsObject) when the test
// asks for records.
class HostErrorObject : public Counted<IErrorInfo>, public IErrorRecords {
 public:
  // The counter is read through state_, which the base has already set; the parameter has been
  // moved from by then. The first error object is "error1", and those made by GetErrorInfo below
  // take numbers from the same counter.
  HostErrorObject(std::shared_ptr<HostState> state, HostError error)
      : Counted(std::move(state)), error_(std::move(error)), number_(++state_->errorObjectsMade) {}

  // Lists IErrorInfo alone although the class also implements IErrorRecords, so a query for
  // records is not answered here. HostErrorRecordsObject hides this map with a longer one.
  static const InterfaceMapEntry<HostErrorObject>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<HostErrorObject> kMap[] = {
        {&IID_IErrorInfo, &InterfaceOf<HostErrorObject, IErrorInfo>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
    if (pGUID == nullptr) return E_INVALIDARG;
    *pGUID = error_.guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) override {
    return Give(error_.source, pBstrSource);
  }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) override {
    return Give(error_.description, pBstrDescription);
  }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) override {
    if (pBstrHelpFile == nullptr) return E_INVALIDARG;
    *pBstrHelpFile = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) override {
    if (pdwHelpContext == nullptr) return E_INVALIDARG;
    *pdwHelpContext = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*,
                                           DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG ulRecordNum, ERRORINFO* pErrorInfo) override {
    // Record numbers start at 0. The failing paths leave *pErrorInfo untouched.
    const HostErrorRecord* record = Record(ulRecordNum);
    if (pErrorInfo == nullptr) return E_INVALIDARG;
    if (record == nullptr) return DB_E_BADRECORDNUM();
    if (record->basicInfoFails) return E_FAIL;
    pErrorInfo->hrError = record->hr;
    pErrorInfo->dwMinor = record->minor;
    pErrorInfo->clsid = CLSID_NULL;
    pErrorInfo->iid = record->iid;
    pErrorInfo->dispid = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG, REFIID, IUnknown** ppObject) override {
    if (ppObject != nullptr) *ppObject = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG ulRecordNum, LCID,
                                         IErrorInfo** ppErrorInfo) override {
    if (ppErrorInfo == nullptr) return E_INVALIDARG;
    *ppErrorInfo = nullptr;
    const HostErrorRecord* record = Record(ulRecordNum);
    if (record == nullptr) return DB_E_BADRECORDNUM();
    if (record->errorInfoFails) return E_FAIL;
    // The inner error takes only the record's description and source. It is a counted fake too, so
    // one that the component fails to release shows up in ReferencesOutstanding.
    HostError inner;
    inner.description = record->description;
    inner.source = record->source;
    *ppErrorInfo = MakeFake<HostErrorObject>(state_, std::move(inner));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* pcRecords) override {
    if (pcRecords == nullptr) return E_INVALIDARG;
    // The size below needs records to be present. Finish ensures that by making the class that
    // exposes IErrorRecords only for an error that has them.
    if (error_.recordCountFails) return E_FAIL;
    *pcRecords = static_cast<ULONG>(error_.records->size());
    return S_OK;
  }

  std::string Name() const override { return "error" + std::to_string(number_); }

 private:
  static HRESULT DB_E_BADRECORDNUM() { return static_cast<HRESULT>(0x80040E2Bu); }
  // Null when the error has no records or n is past the end: with two records, 0 and 1 are found
  // and 2 is not.
  const HostErrorRecord* Record(ULONG n) const {
    if (!error_.records || n >= error_.records->size()) return nullptr;
    return &(*error_.records)[n];
  }
  static HRESULT Give(const OleString& text, BSTR* pbstr) {
    if (pbstr == nullptr) return E_INVALIDARG;
    *pbstr = AllocText(text);
    return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HostError error_;
  int number_;
};

// Host error information that also answers IErrorRecords.
class HostErrorRecordsObject : public HostErrorObject {
 public:
  using HostErrorObject::HostErrorObject;

  // Hides the base class's map, and thereby makes the inherited IErrorRecords methods reachable
  // through QueryInterface.
  static const InterfaceMapEntry<HostErrorRecordsObject>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<HostErrorRecordsObject> kMap[] = {
        {&IID_IErrorInfo, &InterfaceOf<HostErrorRecordsObject, IErrorInfo>},
        {&IID_IErrorRecords, &InterfaceOf<HostErrorRecordsObject, IErrorRecords>},
        {nullptr, nullptr},
    };
    return kMap;
  }
};

class FakeCommand : public DispatchFake<IHostCommand> {
 public:
  FakeCommand(std::shared_ptr<HostState> state, int number)
      : DispatchFake(std::move(state)), number_(number) {}
  // The command's last release shows in the record and the log.
  ~FakeCommand() override {
    // The record outlives the fake. The log line is pushed directly, without a HostCall, so a
    // release uses up no sequence number and cannot shift a FailCall.
    Record().released = true;
    state_->log.push_back(Name() + " released");
  }

  static const InterfaceMapEntry<FakeCommand>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<FakeCommand> kMap[] = {
        {&IID_IHostCommand, &InterfaceOf<FakeCommand, IHostCommand>},
        {&IID_IDispatch, &InterfaceOf<FakeCommand, IDispatch>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE SetServiceName(BSTR bstrServiceName) override {
    Outcome outcome = Begin(HostMethod::SetServiceName, bstrServiceName);
    // The setters store what they were given even when the scripted outcome is a failure, so a
    // test can see what a refused call carried.
    Record().serviceName = Text(bstrServiceName);
    return End(outcome);
  }
  // The name selects the script and fixes the occurrence for the calls that follow. On the first
  // naming, this call itself is still answered from anyCommand, because named_ is false while
  // Begin runs.
  HRESULT STDMETHODCALLTYPE SetCommandName(BSTR bstrCommandName) override {
    Outcome outcome = Begin(HostMethod::SetCommandName, bstrCommandName);
    Record().commandName = Text(bstrCommandName);
    int occurrence = 0;
    // Counts the commands already named the same. On its first naming this command is left out, as
    // its own occurrence is still 0. With two earlier commands of that name it becomes occurrence
    // 3.
    for (const CommandRecord& command : state_->commands) {
      if (command.occurrence != 0 && command.commandName == Record().commandName) ++occurrence;
    }
    Record().occurrence = occurrence + 1;
    named_ = true;
    return End(outcome);
  }
  HRESULT STDMETHODCALLTYPE GetCommandName(BSTR* pbstrCommandName) override {
    Outcome outcome = Begin(HostMethod::GetCommandName);
    if (pbstrCommandName == nullptr) return End(outcome);
    *pbstrCommandName = SUCCEEDED(outcome.hr) ? AllocText(Record().commandName) : nullptr;
    return End(outcome);
  }
  HRESULT STDMETHODCALLTYPE SetRequestText(const OLECHAR* pszRequestText) override {
    Outcome outcome = Begin(HostMethod::SetRequestText, pszRequestText);
    Record().requestText = Text(pszRequestText);
    Record().requestTextSet = true;
    return End(outcome);
  }
  HRESULT STDMETHODCALLTYPE GetResponseText(BSTR* pbstrResponseText) override {
    Outcome outcome = Begin(HostMethod::GetResponseText);
    // Counts failed reads and reads with a null out-pointer as well.
    ++Record().responseReads;
    if (pbstrResponseText == nullptr) return End(outcome);
    *pbstrResponseText = nullptr;
    // The script is looked up at the time of reading, and Execute is not required first. A script
    // without a response gives the outcome's code with a null BSTR.
    const std::optional<OleString> response = Script().ResponseTo(Record().occurrence);
    if (SUCCEEDED(outcome.hr) && response) *pbstrResponseText = AllocText(*response);
    return End(outcome);
  }
  HRESULT STDMETHODCALLTYPE SetFlags(LONG lFlags) override {
    Outcome outcome = Begin(HostMethod::SetFlags);
    // Has to precede End, which writes the log line from this entry.
    state_->Last().number = lFlags;
    Record().flags = lFlags;
    return End(outcome);
  }
  HRESULT STDMETHODCALLTYPE Execute(LONG lReserved) override {
    Outcome outcome = Begin(HostMethod::Execute);
    state_->Last().number = lReserved;
    // Execution is only counted, refused ones included; it has no effect on the response.
    ++Record().executeCount;
    return End(outcome);
  }

  std::string Name() const override { return "cmd" + std::to_string(number_); }

 protected:
  int Id() const override { return number_; }

 private:
  // Looked up anew on each use: creating another command may reallocate the vector, so a stored
  // reference could dangle.
  CommandRecord& Record() { return state_->commands[static_cast<size_t>(number_) - 1]; }
  const CommandScript& Script() const {
    return state_->ScriptFor(named_ ? &state_->commands[static_cast<size_t>(number_) - 1].commandName
                                    : nullptr);
  }
  // Reads up to the first null character, so a BSTR with an embedded null is recorded only as far
  // as that. Null becomes empty text; the HostCall keeps the difference in textIsNull.
  static OleString Text(const OLECHAR* psz) { return psz != nullptr ? OleString(psz) : OleString(); }

  Outcome Begin(HostMethod method) { return state_->Begin(number_, method, Script().Answers()); }
  // The text is added after the outcome is settled, because the entry exists only once the state's
  // Begin has pushed it.
  Outcome Begin(HostMethod method, const OLECHAR* text) {
    Outcome outcome = Begin(method);
    state_->Last().text = Text(text);
    state_->Last().textIsNull = text == nullptr;
    return outcome;
  }
  HRESULT End(const Outcome& outcome) {
    state_->Finish(outcome);
    return outcome.hr;
  }

  int number_;
  // Until this is set, Script() passes no name and the command follows anyCommand.
  bool named_ = false;
};

class FakeWorkspace : public DispatchFake<IHostWorkspace> {
 public:
  using DispatchFake::DispatchFake;

  static const InterfaceMapEntry<FakeWorkspace>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<FakeWorkspace> kMap[] = {
        {&IID_IHostWorkspace, &InterfaceOf<FakeWorkspace, IHostWorkspace>},
        {&IID_IDispatch, &InterfaceOf<FakeWorkspace, IDispatch>},
        {nullptr, nullptr},
    };
    return kMap;
  }

  HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* pbstrName) override {
    return GiveText(HostMethod::GetDisplayName, state_->displayName, pbstrName);
  }
  HRESULT STDMETHODCALLTYPE GetCurrentUser(BSTR* pbstrUser) override {
    return GiveText(HostMethod::GetCurrentUser, state_->currentUser, pbstrUser);
  }
  HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* pbstrIdentifier) override {
    return GiveText(HostMethod::GetIdentifier, state_->identifier, pbstrIdentifier);
  }
  HRESULT STDMETHODCALLTYPE CreateCommand(IHostCommand** ppCommand) override {
    Outcome outcome = state_->Begin(0, HostMethod::CreateCommand, state_->workspaceAnswers);
    if (ppCommand != nullptr) {
      *ppCommand = nullptr;
      // With createCommandGivesNone the call keeps its success code but hands out null. Neither
      // that case nor a failure adds a record, so command numbers have no gaps.
      if (SUCCEEDED(outcome.hr) && !state_->createCommandGivesNone) {
        // The record must exist before the fake, whose number is the new size: the first command
        // gets number 1 and uses commands[0].
        state_->commands.emplace_back();
        *ppCommand = MakeFake<FakeCommand>(state_, static_cast<int>(state_->commands.size()));
      }
    }
    state_->Finish(outcome);
    return outcome.hr;
  }

  std::string Name() const override { return "workspace"; }

 protected:
  int Id() const override { return 0; }

 private:
  HRESULT GiveText(HostMethod method, const std::optional<OleString>& text, BSTR* pbstr) {
    // Shared by the three text getters. A text that was set to null gives the outcome's code with
    // a null BSTR, unlike an empty text, which gives an empty BSTR.
    Outcome outcome = state_->Begin(0, method, state_->workspaceAnswers);
    if (pbstr != nullptr) {
      *pbstr = SUCCEEDED(outcome.hr) && text ? AllocText(*text) : nullptr;
    }
    state_->Finish(outcome);
    return outcome.hr;
  }
};

// An automation object of some other kind: IUnknown and IDispatch only.
class ForeignDispatch : public DispatchFake<IDispatch> {
 public:
  using DispatchFake::DispatchFake;

  static const InterfaceMapEntry<ForeignDispatch>* InterfaceMap() noexcept {
    static const InterfaceMapEntry<ForeignDispatch> kMap[] = {
        {&IID_IDispatch, &InterfaceOf<ForeignDispatch, IDispatch>},
        {nullptr, nullptr},
    };
    return kMap;
  }
  std::string Name() const override { return "foreign"; }

 protected:
  int Id() const override { return -1; }
};

}  // namespace

// Writes the call's line and leaves the outcome's error information on the thread.
void HostState::Finish(const Outcome& outcome) {
  Log(calls.back());
  // An outcome without error information leaves whatever the thread already holds in place; it
  // does not clear it.
  if (!outcome.error) return;
  IErrorInfo* perrinfo = nullptr;
  if (outcome.error->records) {
    // shared_from_this lets the error object share ownership of the state, which it may need after
    // the host is gone, since the thread can keep the error.
    perrinfo = MakeFake<HostErrorRecordsObject>(shared_from_this(), *outcome.error);
  } else {
    perrinfo = MakeFake<HostErrorObject>(shared_from_this(), *outcome.error);
  }
  // SetErrorInfo takes its own reference, so the one from MakeFake is dropped next. Until someone
  // fetches or replaces the error, the thread's reference counts as outstanding.
  SetErrorInfo(0, perrinfo);
  perrinfo->Release();
}

const char* MethodName(HostMethod method) {
  switch (method) {
    case HostMethod::GetDisplayName: return "GetDisplayName";
    case HostMethod::GetCurrentUser: return "GetCurrentUser";
    case HostMethod::GetIdentifier: return "GetIdentifier";
    case HostMethod::CreateCommand: return "CreateCommand";
    case HostMethod::SetServiceName: return "SetServiceName";
    case HostMethod::SetCommandName: return "SetCommandName";
    case HostMethod::GetCommandName: return "GetCommandName";
    case HostMethod::SetRequestText: return "SetRequestText";
    case HostMethod::GetResponseText: return "GetResponseText";
    case HostMethod::SetFlags: return "SetFlags";
    case HostMethod::Execute: return "Execute";
    case HostMethod::GetTypeInfoCount: return "GetTypeInfoCount";
    case HostMethod::GetTypeInfo: return "GetTypeInfo";
    case HostMethod::GetIDsOfNames: return "GetIDsOfNames";
    case HostMethod::Invoke: return "Invoke";
  }
  return "?";
}

CommandScript& CommandScript::Respond(const OleString& text) {
  response_ = text;
  return *this;
}

CommandScript& CommandScript::RespondNull() {
  // Clears the general response only; those set with RespondTo for single occurrences stay.
  response_.reset();
  return *this;
}

CommandScript& CommandScript::RespondTo(int occurrence, const OleString& text) {
  responsesTo_[occurrence] = text;
  return *this;
}

// A response for the exact occurrence wins over the general one. After Respond("a") and
// RespondTo(2, "b"), commands 1, 2 and 3 of that name read "a", "b" and "a".
std::optional<OleString> CommandScript::ResponseTo(int occurrence) const {
  auto it = responsesTo_.find(occurrence);
  if (it != responsesTo_.end()) return it->second;
  return response_;
}

CommandScript& CommandScript::Answer(HostMethod method, HRESULT hr,
                                     std::optional<HostError> error) {
  // A later Answer for the same method replaces the earlier one.
  answers_[method] = Outcome{hr, std::move(error)};
  return *this;
}

// The state has to be owned by a shared_ptr from the start, or shared_from_this in Finish would
// throw. Each object made here starts with one reference, the host's own.
TestHost::TestHost() : state_(std::make_shared<HostState>()) {
  state_->workspace = MakeFake<FakeWorkspace>(state_);
  state_->foreign = MakeFake<ForeignDispatch>(state_);
}

TestHost::~TestHost() {
  // Ends the host's references and with them the cycle between state and fakes. A fake that the
  // component still holds survives this, and keeps the state alive with it.
  state_->workspace->Release();
  state_->foreign->Release();
}

// These accessors add no reference: the pointers are borrowed, and a caller that keeps one beyond
// the host needs its own AddRef.
IDispatch* TestHost::Workspace() const { return state_->workspace; }
IHostWorkspace* TestHost::HostWorkspace() const { return state_->workspace; }
IDispatch* TestHost::ForeignObject() const { return state_->foreign; }

void TestHost::SetIdentifier(const OleString& identifier) { state_->identifier = identifier; }
void TestHost::SetIdentifierNull() { state_->identifier.reset(); }
void TestHost::SetCurrentUser(const OleString& user) { state_->currentUser = user; }
void TestHost::SetCurrentUserNull() { state_->currentUser.reset(); }
void TestHost::SetDisplayName(const OleString& name) { state_->displayName = name; }

// Creates an empty script if the name has none. Merely calling this therefore detaches commands of
// that name from anyCommand.
CommandScript& TestHost::OnCommand(const OleString& name) { return state_->scripts[name]; }
CommandScript& TestHost::OnAnyCommand() { return state_->anyCommand; }

// Applies to the workspace's own methods; a command's answers are set on its CommandScript.
void TestHost::Answer(HostMethod method, HRESULT hr, std::optional<HostError> error) {
  state_->workspaceAnswers[method] = Outcome{hr, std::move(error)};
}

// If the component first calls CreateCommand and then SetServiceName, sequence 2 fails the latter.
// A sequence entry takes precedence over a CallRef entry and over scripted answers.
void TestHost::FailCall(unsigned sequence, HRESULT hr, std::optional<HostError> error) {
  state_->failedCalls[sequence] = Outcome{hr, std::move(error)};
}

void TestHost::FailCall(const CallRef& call, HRESULT hr, std::optional<HostError> error) {
  state_->failedNamedCalls.emplace_back(call, Outcome{hr, std::move(error)});
}

void TestHost::SetCreateCommandGivesNone(bool givesNone) {
  state_->createCommandGivesNone = givesNone;
}

const std::vector<HostCall>& TestHost::Calls() const { return state_->calls; }
std::vector<std::string> TestHost::CallLog() const { return state_->log; }
size_t TestHost::CommandCount() const { return state_->commands.size(); }
// Counts from 1, and at() throws for a number out of range; 0 wraps round to a huge index and
// throws too. The reference may dangle once another command is created.
const CommandRecord& TestHost::Command(size_t n) const { return state_->commands.at(n - 1); }

long TestHost::ReferencesOutstanding() const {
  long total = 0;
  // Sums over the fakes still alive. With one command held once, workspace 1, foreign 1 and
  // command 1 make 3, and the result is 1.
  for (const FakeObject* object : state_->live) total += static_cast<long>(object->References());
  // The host's own references on the workspace and the foreign object.
  return total - 2;
}

std::string TestHost::ReferenceReport() const {
  std::string report;
  for (const FakeObject* object : state_->live) {
    // Discounts the host's own reference object by object, where ReferencesOutstanding subtracts 2
    // from the total.
    ULONG own = object->Name() == "workspace" || object->Name() == "foreign" ? 1 : 0;
    if (object->References() == own) continue;
    if (!report.empty()) report += ", ";
    report += object->Name() + " holds " + std::to_string(object->References() - own);
  }
  return report.empty() ? "no references outstanding" : report;
}

ComPtr<IErrorInfo> TakeThreadError() {
  ComPtr<IErrorInfo> spErrorInfo;
  // GetErrorInfo also clears the thread's error, so a second call finds nothing until another
  // error is set. With none set, the returned pointer is empty.
  GetErrorInfo(0, spErrorInfo.Receive());
  return spErrorInfo;
}

OleString DescriptionOf(IErrorInfo* perrinfo) {
  if (perrinfo == nullptr) return OleString();
  Bstr bstrDescription;
  if (FAILED(perrinfo->GetDescription(bstrDescription.Receive()))) return OleString();
  // Built with the BSTR's length, so text after an embedded null is kept.
  return OleString(bstrDescription.Text(), bstrDescription.Length());
}

std::string Readable(const OLECHAR* pch, size_t cch) {
  std::string utf8;
  plat::Utf16ToUtf8(pch, cch, plat::IllFormedText::kReplace, &utf8);
  // A control character is one byte in UTF-8 and never part of a longer sequence.
  std::string out;
  for (const char ch : utf8) {
    // Plain char may be signed; without the cast, bytes of 0x80 and above could be negative and
    // fall under the control-character test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      // This continue moves on to the next character of the loop, skipping the hexadecimal form
      // below.
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // The remaining control characters get two hexadecimal digits: 0x1b becomes \x1b, four
    // characters plus the terminator in the buffer of eight.
    if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Readable(const OleString& text) { return Readable(text.data(), text.size()); }

}  // namespace qv::testhost
