// A scriptable host for tests: a workspace and its commands that answer as a test says and
// record every call the component makes on them.
//
//   qv::testhost::TestHost host;
//   host.SetIdentifier(OLESTR("\\\\srv\\data"));
//   host.OnCommand(OLESTR("GetFileHeader")).Respond(OLESTR("Filename='a.txt'"));
//   host.OnCommand(OLESTR("GetFileHeader")).Answer(HostMethod::Execute, E_FAIL, HostError{...});
//   host.FailCall(3, E_ACCESSDENIED);                      // the third call overall fails
//   host.FailCall(CommandCall(OLESTR("GetFileHeader"), HostMethod::Execute, 2), E_FAIL);
//   host.OnCommand(OLESTR("GetFileHeader")).RespondTo(2, OLESTR("Checksum='5'"));
//   ... run the component with host.Workspace() ...
//   EXPECT_THAT(host.CallLog(), ElementsAre("ws.CreateCommand", "cmd1.SetFlags(0)", ...));
//   EXPECT_EQ(OLESTR("42"), host.Command(1).requestText);
//   EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
//
// Every object the host makes (the workspace, its commands, a foreign automation object and the
// error-information objects it leaves on the thread) counts its references. The host keeps one
// reference of its own on the workspace and on the foreign object; ReferencesOutstanding counts
// every other one, including error information still waiting in the thread's slot, so a test
// that expects the component to leave host error information must take it (TakeThreadError).
//
// Single-threaded, like the component's objects.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/owners.h"
#include "userservices/qvcfilesvcs/host/host_interfaces.h"

namespace qv::testhost {

using OleString = std::basic_string<OLECHAR>;

enum class HostMethod {
  // IHostWorkspace
  GetDisplayName,
  GetCurrentUser,
  GetIdentifier,
  CreateCommand,
  // IHostCommand
  SetServiceName,
  SetCommandName,
  GetCommandName,
  SetRequestText,
  GetResponseText,
  SetFlags,
  Execute,
  // IDispatch, on either object
  GetTypeInfoCount,
  GetTypeInfo,
  GetIDsOfNames,
  Invoke,
};
const char* MethodName(HostMethod method);

// One record of the OLE DB record collection that host error information may offer.
struct HostErrorRecord {
  HRESULT hr = E_FAIL;
  OleString description;
  OleString source;
  IID iid = IID_NULL;
  DWORD minor = 0;
  bool basicInfoFails = false;  // GetBasicErrorInfo answers E_FAIL for this record
  bool errorInfoFails = false;  // GetErrorInfo answers E_FAIL (and none) for this record
};

// Error information that a call leaves on the calling thread.
struct HostError {
  OleString description;
  OleString source;
  GUID guid = IID_NULL;
  // When set, the object also answers IErrorRecords with these records (possibly none).
  std::optional<std::vector<HostErrorRecord>> records;
  bool recordCountFails = false;  // GetRecordCount answers E_FAIL
};

// What one call answers: an HRESULT and, optionally, error information set on the thread. A
// failing HRESULT comes with null outputs; a success code with the ordinary outputs.
struct Outcome {
  HRESULT hr = S_OK;
  std::optional<HostError> error;
};

// How commands of one name behave.
class CommandScript {
 public:
  // The text GetResponseText hands out (it may hold NUL characters); the default is empty.
  CommandScript& Respond(const OleString& text);
  CommandScript& Respond(const OLECHAR* text) { return Respond(OleString(text)); }
  // GetResponseText hands out a null automation string.
  CommandScript& RespondNull();
  // The `occurrence`-th command of this name (1-based) hands out `text`; the others keep the
  // response of Respond or RespondNull.
  CommandScript& RespondTo(int occurrence, const OleString& text);
  // Every call of `method` on such a command answers `hr`, and leaves `error` if given.
  CommandScript& Answer(HostMethod method, HRESULT hr, std::optional<HostError> error = {});

  // The response text (none: a null string) and the scripted answers.
  const std::optional<OleString>& Response() const { return response_; }
  // The response of the `occurrence`-th command of this name.
  std::optional<OleString> ResponseTo(int occurrence) const;
  const std::map<HostMethod, Outcome>& Answers() const { return answers_; }

 private:
  std::optional<OleString> response_ = OleString();
  std::map<int, OleString> responsesTo_;
  std::map<HostMethod, Outcome> answers_;
};

// One call named by what it is rather than by its place in the whole log, so that a call added
// elsewhere does not rename it: the `occurrence`-th call of `method` on the workspace (command
// empty), or `method` on the `occurrence`-th command named `command`. Calls on a command before
// SetCommandName named it cannot be named this way.
struct CallRef {
  OleString command;
  HostMethod method = HostMethod::Execute;
  int occurrence = 1;
};
inline CallRef WorkspaceCall(HostMethod method, int occurrence = 1) {
  return CallRef{OleString(), method, occurrence};
}
inline CallRef CommandCall(const OLECHAR* command, HostMethod method, int occurrence = 1) {
  return CallRef{OleString(command), method, occurrence};
}

// One call on the workspace or on a command, in the order made.
struct HostCall {
  unsigned sequence = 0;  // 1 for the first call on any of the host's objects
  int command = 0;        // 0: the workspace (or the foreign object: -1); n: the n-th command
  HostMethod method = HostMethod::GetDisplayName;
  OleString text;           // the text argument, if the operation has one
  bool textIsNull = false;  // the text argument was null
  LONG number = 0;          // the number argument of SetFlags and Execute, the DISPID of Invoke
  HRESULT result = S_OK;
};

// What one command was told, in its final state.
struct CommandRecord {
  OleString serviceName;
  OleString commandName;
  OleString requestText;
  bool requestTextSet = false;
  LONG flags = -1;
  int executeCount = 0;
  int responseReads = 0;
  bool released = false;
  // The n-th command of its name, counted from 1 once it was named; 0 before.
  int occurrence = 0;
};

struct HostState;

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // The workspace, borrowed: pass it as `pWorkspace`. The host holds it for its own lifetime.
  IDispatch* Workspace() const;
  IHostWorkspace* HostWorkspace() const;
  // An automation object that does not answer IHostWorkspace; its calls are logged as "other".
  IDispatch* ForeignObject() const;

  void SetIdentifier(const OleString& identifier);
  void SetIdentifierNull();
  void SetCurrentUser(const OleString& user);
  void SetCurrentUserNull();
  void SetDisplayName(const OleString& name);

  // The script of commands named `name`. Commands whose name has no script of its own (and all
  // commands before SetCommandName) follow OnAnyCommand.
  CommandScript& OnCommand(const OleString& name);
  CommandScript& OnCommand(const OLECHAR* name) { return OnCommand(OleString(name)); }
  CommandScript& OnAnyCommand();
  // Every call of a workspace method answers `hr` (and leaves `error`).
  void Answer(HostMethod method, HRESULT hr, std::optional<HostError> error = {});
  // The `sequence`-th call (1-based, counted over all the host's objects) answers `hr`; this
  // wins over every script.
  void FailCall(unsigned sequence, HRESULT hr, std::optional<HostError> error = {});
  // The call named by `call` answers `hr`; this wins over every script, as FailCall by sequence.
  void FailCall(const CallRef& call, HRESULT hr, std::optional<HostError> error = {});
  // CreateCommand succeeds but hands out no command.
  void SetCreateCommandGivesNone(bool givesNone);

  const std::vector<HostCall>& Calls() const;
  // The calls as readable lines: "ws.CreateCommand", "cmd1.SetFlags(0)",
  // "cmd1.SetServiceName(\"System.FileServices\")", "cmd1.Execute(0) -> 0x80004005",
  // "cmd1 released". Texts are shown in UTF-8 with \r, \n, \t, \0 and \xNN for control
  // characters; a result is shown only when it is not S_OK.
  std::vector<std::string> CallLog() const;
  size_t CommandCount() const;
  // The n-th command created (1-based).
  const CommandRecord& Command(size_t n) const;

  // References held on the host's objects beyond the host's own.
  long ReferencesOutstanding() const;
  // Which objects hold them, for a failure message.
  std::string ReferenceReport() const;

 private:
  std::shared_ptr<HostState> state_;
};

// Takes the calling thread's error information (the slot is empty afterwards).
ComPtr<IErrorInfo> TakeThreadError();
// The description of error information, or empty.
OleString DescriptionOf(IErrorInfo* perrinfo);

// Readable UTF-8 of a UTF-16 text, with control characters escaped as in CallLog.
std::string Readable(const OLECHAR* pch, size_t cch);
std::string Readable(const OleString& text);

}  // namespace qv::testhost
