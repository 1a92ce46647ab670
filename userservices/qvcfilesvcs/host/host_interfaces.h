// The host application's workspace and command objects, as the component uses them.
//
// The workspace belongs to the host; every operation asks its `pWorkspace` argument for
// IHostWorkspace and has it create one IHostCommand per request. A command is used in one fixed
// order (SetFlags, SetServiceName, SetCommandName right after CreateCommand, then SetRequestText,
// Execute and at most one GetResponseText), then released and never used again.
//
// Both are in-process automation interfaces: their operations follow the three IUnknown and the
// four IDispatch operations in exactly the order declared here. The hosts carry a few further
// operations (GetDisplayName, GetCommandName) that the component never calls; they are declared
// so that the vtable positions are those of the real hosts.
//
// On failure a host may leave error information on the calling thread, possibly offering the
// OLE DB record collection IErrorRecords; the component's status collects it.
#pragma once

#include "platform/com/com.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"

namespace qv {

struct IHostCommand : public IDispatch {
  // The service that answers the request; the component always names "System.FileServices".
  virtual HRESULT STDMETHODCALLTYPE SetServiceName(BSTR bstrServiceName) = 0;
  // The command within the service, such as "GetFileHeader".
  virtual HRESULT STDMETHODCALLTYPE SetCommandName(BSTR bstrCommandName) = 0;
  // The command name as it was set (a new automation string for the caller). Not used by the
  // component.
  virtual HRESULT STDMETHODCALLTYPE GetCommandName(BSTR* pbstrCommandName) = 0;
  // The request; the host takes the text up to its terminator and keeps its own copy.
  virtual HRESULT STDMETHODCALLTYPE SetRequestText(const OLECHAR* pszRequestText) = 0;
  // The response, a new automation string owned by the caller. A null string is an empty text.
  virtual HRESULT STDMETHODCALLTYPE GetResponseText(BSTR* pbstrResponseText) = 0;
  // The component always passes 0.
  virtual HRESULT STDMETHODCALLTYPE SetFlags(LONG lFlags) = 0;
  // Runs the command to completion; on success the response is ready. The component passes 0.
  virtual HRESULT STDMETHODCALLTYPE Execute(LONG lReserved) = 0;
};

struct IHostWorkspace : public IDispatch {
  // The workspace's name as people read it. Not used by the component.
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(BSTR* pbstrName) = 0;
  // The name of the user the host acts for, sent as the User attribute of a checkout.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentUser(BSTR* pbstrUser) = 0;
  // A text that tells this workspace apart from every other; it names the workspace's folder of
  // the checkout tree.
  virtual HRESULT STDMETHODCALLTYPE GetIdentifier(BSTR* pbstrIdentifier) = 0;
  // A new, empty command with one reference, owned by the caller.
  virtual HRESULT STDMETHODCALLTYPE CreateCommand(IHostCommand** ppCommand) = 0;
};

}  // namespace qv
