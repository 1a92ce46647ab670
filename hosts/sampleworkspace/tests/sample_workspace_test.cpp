// The workspace and command objects as the component drives them: interfaces, the calling order
// of one exchange, the error information of a refusal, and references.
#include <gtest/gtest.h>

#include "hosts/core/account.h"
#include "hosts/core/content_base64.h"
#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/sample_workspace.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "platform/com/testing_hooks.h"
#include "platform/frame/module_lock.h"
#include "wire/checksum.h"

namespace qv::sample {

using hostcore::AccountUserName;
using hostcore::AppendBase64;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::LiveHostObjects;
using hostcore::SignedDecimal;
using hostcore::StoredFile;
namespace {

using testing::Narrow;

// Neither null nor a real string. Tests put it in an out-argument before a call, so that a callee
// that leaves the argument untouched is told apart from one that clears it. It must not be read or
// freed.
BSTR const kJunkBstr = reinterpret_cast<BSTR>(static_cast<uintptr_t>(0xdeadbeef));

// Takes over the string: the local owner frees it on return, after the text was copied by its
// length, so a NUL inside it survives. The caller must not use the string afterwards.
HostText Take(BSTR text) {
  Bstr owner(text);
  return HostText(owner.Text(), owner.Length());
}

// What a refusal left on the thread, read the way the component reads it.
struct PublishedError {
  // Text of the error object itself; for a plain refusal it equals the text of record 0.
  HostText description;
  HostText source;
  struct Record {
    HRESULT hr;
    uint32_t minor;
    // True when the record names IHostCommand as the interface that raised the error.
    bool fromCommand;
    HostText description;
    HostText source;
  };
  // In index order: the host's own reason comes first, and a storage failure adds the engine's
  // record after it.
  std::vector<Record> records;
};

// Reads the error object through IErrorInfo and then record by record through IErrorRecords.
// GetErrorInfo moves the object off the thread, so this works once per refusal and has to come
// before anything that sets or clears the thread's error. When something is missing it reports a
// test failure and returns what it has, so callers check the number of records, or use at(),
// before indexing.
PublishedError TakePublishedError() {
  PublishedError published;
  ComPtr<IErrorInfo> spInfo;
  // An empty thread gives S_FALSE, which FAILED would let through, hence the comparison with S_OK.
  if (GetErrorInfo(0, spInfo.Receive()) != S_OK) {
    ADD_FAILURE() << "no error information on the thread";
    return published;
  }
  BSTR text = nullptr;
  spInfo->GetDescription(&text);
  published.description = Take(text);
  spInfo->GetSource(&text);
  published.source = Take(text);
  ComPtr<IErrorRecords> spRecords;
  if (FAILED(spInfo.As(IID_IErrorRecords, &spRecords))) {
    ADD_FAILURE() << "the error information offers no IErrorRecords";
    return published;
  }
  ULONG count = 0xdeadbeef;
  EXPECT_EQ(S_OK, spRecords->GetRecordCount(&count));
  for (ULONG i = 0; i < count; ++i) {
    ERRORINFO basic{};
    EXPECT_EQ(S_OK, spRecords->GetBasicErrorInfo(i, &basic));
    ComPtr<IErrorInfo> spRecord;
    EXPECT_EQ(S_OK, spRecords->GetErrorInfo(i, LOCALE_USER_DEFAULT, spRecord.Receive()));
    PublishedError::Record record{basic.hrError, basic.dwMinor,
                                  IsEqualIID(basic.iid, IID_IHostCommand), {}, {}};
    if (spRecord) {
      spRecord->GetDescription(&text);
      record.description = Take(text);
      spRecord->GetSource(&text);
      record.source = Take(text);
    }
    published.records.push_back(record);
  }
  // Indexes run from 0 to count - 1, so count itself is the first one that must be refused: with
  // two records that is index 2. The refused GetErrorInfo must also clear its out-argument.
  ERRORINFO beyond{};
  EXPECT_NE(S_OK, spRecords->GetBasicErrorInfo(count, &beyond));
  IErrorInfo* spJunk = reinterpret_cast<IErrorInfo*>(static_cast<uintptr_t>(0xdeadbeef));
  EXPECT_NE(S_OK, spRecords->GetErrorInfo(count, LOCALE_USER_DEFAULT, &spJunk));
  EXPECT_EQ(nullptr, spJunk);
  return published;
}

// Gives each test a new database in its own folder, opened as alice. Tests go through the
// interface pointer as a client would, and use the concrete object for what they set or inspect
// from the host's side, such as the current user and the list of files. The destructor then checks
// that no host object outlived the test.
class SampleWorkspaceTest : public ::testing::Test {
 protected:
  SampleWorkspaceTest() : path_(folder_.File("ws.db")) {
    workspace_ = SampleWorkspace::Open(path_, OpenMode::kCreateIfMissing);
    workspace_->SetCurrentUser(OLESTR("alice"));
    EXPECT_EQ(S_OK, workspace_->Dispatch().As(IID_IHostWorkspace, &spWsp_));
  }
  // The members would be released only after this body, too late for the count, so they are reset
  // by hand first. The thread's error object is dropped as well, so that it cannot reach the next
  // test. A reference leaked by a test shows here as a count other than 0.
  ~SampleWorkspaceTest() override {
    spWsp_.Reset();
    workspace_.Reset();
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(0, LiveHostObjects());
  }

  // One exchange in the component's calling order; the response is read only on success.
  HRESULT Exchange(const OLECHAR* command, const OLECHAR* request, HostText* response = nullptr) {
    ComPtr<IHostCommand> spCall;
    HRESULT hr = spWsp_->CreateCommand(spCall.Receive());
    if (FAILED(hr)) return hr;
    // Flags and names go in before the request text, because a command that carries contents
    // already decodes and stores them while it takes the text.
    spCall->SetFlags(0);
    Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
    Bstr name = Bstr::Copy(command);
    spCall->SetServiceName(service.Get());
    spCall->SetCommandName(name.Get());
    hr = spCall->SetRequestText(request);
    // Returning early leaves the error object on the thread, where the test can fetch it with
    // TakePublishedError.
    if (FAILED(hr)) return hr;
    hr = spCall->Execute(0);
    if (FAILED(hr)) return hr;
    BSTR text = kJunkBstr;
    hr = spCall->GetResponseText(&text);
    // The length comes from the string itself, so a NUL within the response would not cut it
    // short.
    if (SUCCEEDED(hr) && response != nullptr) *response = HostText(text, SysStringLen(text));
    // This runs after a failure too. It relies on GetResponseText having replaced the junk value
    // by null, which SysFreeString accepts.
    SysFreeString(text);
    return hr;
  }

  // Declared first because path_ is built from it. Members go in reverse order, so the folder is
  // removed last, when the database in it is no longer in use.
  testing::ScratchFolder folder_;
  HostText path_;
  // The same object as spWsp_, seen as its concrete class.
  ComPtr<SampleWorkspace> workspace_;
  ComPtr<IHostWorkspace> spWsp_;
};

// Checks the COM identity of the workspace and the answers it gives to late-binding callers.
TEST_F(SampleWorkspaceTest, AnswersItsInterfacesAndNoOthers) {
  ComPtr<IDispatch> spDispatch;
  ASSERT_EQ(S_OK, spWsp_.As(IID_IDispatch, &spDispatch));
  // IHostWorkspace derives from IDispatch, so both requests must lead to the same pointer and not
  // to a separate dispatch object.
  EXPECT_EQ(static_cast<IDispatch*>(spWsp_.Get()), spDispatch.Get());
  ComPtr<ISupportErrorInfo> spSupport;
  ASSERT_EQ(S_OK, spWsp_.As(IID_ISupportErrorInfo, &spSupport));
  EXPECT_EQ(S_OK, spSupport->InterfaceSupportsErrorInfo(IID_IHostWorkspace));
  // S_FALSE is the negative answer here and still counts as success for SUCCEEDED, so a caller has
  // to compare with S_OK.
  EXPECT_EQ(S_FALSE, spSupport->InterfaceSupportsErrorInfo(IID_IDispatch));

  // COM requires a failed QueryInterface to null its out-argument; the junk value shows whether
  // that happened.
  void* pJunk = reinterpret_cast<void*>(static_cast<uintptr_t>(0xdeadbeef));
  EXPECT_EQ(E_NOINTERFACE, spWsp_->QueryInterface(IID_IHostCommand, &pJunk));
  EXPECT_EQ(nullptr, pJunk);

  // The workspace offers no type information and resolves no names, not even GetCurrentUser, which
  // is a real method of the interface. Clients have to call through IHostWorkspace itself.
  UINT count = 0xdeadbeef;
  EXPECT_EQ(S_OK, spWsp_->GetTypeInfoCount(&count));
  EXPECT_EQ(0u, count);
  DISPID dispid = 0x0dead;
  LPOLESTR name = const_cast<LPOLESTR>(OLESTR("GetCurrentUser"));
  EXPECT_EQ(DISP_E_UNKNOWNNAME, spWsp_->GetIDsOfNames(IID_NULL, &name, 1, 0, &dispid));
  EXPECT_EQ(DISPID_UNKNOWN, dispid);
}

// The host is no part of the component: its objects, and the error information a refusal leaves,
// never keep the component's module loaded.
TEST_F(SampleWorkspaceTest, ItsObjectsHoldNoModuleLoaded) {
  // Other code may already hold the module, so only a change from this starting value matters.
  const long before = ModuleLockCount();
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  ComPtr<SampleWorkspace> another =
      SampleWorkspace::Open(folder_.File("b.db"), OpenMode::kCreateIfMissing);
  // Execute without a request is refused, which puts an error object on the thread. It is fetched
  // and still held when the count is compared, so command, second workspace and error object are
  // all covered.
  EXPECT_EQ(E_UNEXPECTED, spCall->Execute(0));
  ComPtr<IErrorInfo> spInfo;
  ASSERT_EQ(S_OK, GetErrorInfo(0, spInfo.Receive()));
  EXPECT_EQ(before, ModuleLockCount());
}

// Each returned string belongs to the caller, so it goes through Take. The junk value is put back
// before every call, since Take has freed the previous string.
TEST_F(SampleWorkspaceTest, NamesItsUserAndItsDatabase) {
  BSTR text = kJunkBstr;
  ASSERT_EQ(S_OK, spWsp_->GetCurrentUser(&text));
  EXPECT_EQ(HostText(OLESTR("alice")), Take(text));
  text = kJunkBstr;
  ASSERT_EQ(S_OK, spWsp_->GetIdentifier(&text));
  // Only the fixed prefix is compared, six letters, a colon, two letters and a colon, which makes
  // 10 characters.
  EXPECT_EQ(HostText(OLESTR("sqlite:ws:")), Take(text).substr(0, 10));
  text = kJunkBstr;
  ASSERT_EQ(S_OK, spWsp_->GetDisplayName(&text));
  // For ws.db the display name is the file name without its extension.
  EXPECT_EQ(HostText(OLESTR("ws")), Take(text));
  EXPECT_EQ(E_POINTER, spWsp_->GetCurrentUser(nullptr));
  EXPECT_EQ(E_POINTER, spWsp_->CreateCommand(nullptr));
}

// Opens a second workspace on the database that the fixture already has open as alice. The user
// set there belongs to that object and not to the database, so the new one starts with the
// account's name.
TEST_F(SampleWorkspaceTest, ANewWorkspaceActsForTheAccount) {
  ComPtr<SampleWorkspace> fresh = SampleWorkspace::Open(path_, OpenMode::kOpenExisting);
  const HostText account = AccountUserName();
  // With an empty account name the comparison below would say nothing, so the test stops here.
  ASSERT_FALSE(account.empty()) << "the test machine's account has no name";
  EXPECT_EQ(account, fresh->CurrentUser());
}

// The user is first changed to bob, because alice is the fixture's starting value and could not
// show whether the last accepted name or the first one was kept. The refused name contains an
// apostrophe, the character that encloses attribute values in requests.
TEST_F(SampleWorkspaceTest, SetCurrentUserRefusesUnusableNamesAndKeepsTheOldOne) {
  workspace_->SetCurrentUser(OLESTR("bob"));
  HostFailure failure = testing::CatchRefusal([&] { workspace_->SetCurrentUser(OLESTR("d'Arcy")); });
  EXPECT_EQ(E_INVALIDARG, failure.Result());
  BSTR text = nullptr;
  ASSERT_EQ(S_OK, spWsp_->GetCurrentUser(&text));
  EXPECT_EQ(HostText(OLESTR("bob")), Take(text));
}

// Follows one file through add, checkout, checkin and header query. YWJj is the base64 form of the
// three bytes abc, and YWJjZA== that of the four bytes abcd, so checksum, hash and size all have
// to change with the checkin.
TEST_F(SampleWorkspaceTest, ServesAFileThroughItsWholeLife) {
  HostText response;
  ASSERT_EQ(S_OK, Exchange(OLESTR("AddFile"),
                           OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' "
                                  "IsLinked='0'\rYWJj"),
                           &response));
  // The answer to AddFile is the OID of the new file, which later requests use to name it.
  EXPECT_EQ(HostText(OLESTR("1")), response);
  ASSERT_EQ(S_OK, Exchange(OLESTR("CheckoutFile"),
                           OLESTR("CheckoutFile OID='1' User='alice' RequireContents='1'"), &response));
  EXPECT_EQ(HostText(OLESTR("Checksum='25287' IsLinked='0' SHA256='ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' "
                            "Filename='a.txt' LinkPath='/s/a.txt' "
                            "CheckoutOwner='alice'\rYWJj")),
            response);
  ASSERT_EQ(S_OK, Exchange(OLESTR("CheckinFile"),
                           OLESTR("CheckinFile OID='1' Filename='a.txt' Checksum='50888'\rYWJjZA==")));
  // This request is the bare OID. The answer is the header line without a carriage return or
  // contents, and its empty CheckoutOwner shows that the checkin released the file.
  ASSERT_EQ(S_OK, Exchange(OLESTR("GetFileHeader"), OLESTR("1"), &response));
  EXPECT_EQ(HostText(OLESTR("Checksum='50888' IsLinked='0' SHA256='88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589' "
                            "Filename='a.txt' LinkPath='/s/a.txt' "
                            "CheckoutOwner=''")),
            response);

  const std::vector<StoredFile> files = workspace_->ListFiles();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(4u, files[0].contentsSize);
}

// Lets bob hold the file and then has alice ask for it, which gives a refusal decided by the host
// without any storage error.
TEST_F(SampleWorkspaceTest, ARefusalPublishesTheReasonAsErrorRecords) {
  ASSERT_EQ(S_OK, Exchange(OLESTR("AddFile"),
                           OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' "
                                  "IsLinked='0'\rYWJj")));
  // The workspace's user is switched together with the User attribute of the request, so that bob
  // really is the holder.
  workspace_->SetCurrentUser(OLESTR("bob"));
  ASSERT_EQ(S_OK, Exchange(OLESTR("CheckoutFile"),
                           OLESTR("CheckoutFile OID='1' User='bob' RequireContents='0'")));
  workspace_->SetCurrentUser(OLESTR("alice"));

  // The command is driven by hand instead of through Exchange, because it is still needed after
  // the failure to ask for its response.
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
  Bstr name = Bstr::Copy(OLESTR("CheckoutFile"));
  spCall->SetServiceName(service.Get());
  spCall->SetCommandName(name.Get());
  ASSERT_EQ(S_OK, spCall->SetRequestText(OLESTR("CheckoutFile OID='1' User='alice' RequireContents='1'")));
  EXPECT_EQ(E_ACCESSDENIED, spCall->Execute(0));

  const PublishedError published = TakePublishedError();
  // The time of the checkout differs on every run, so it is masked and the rest of the sentence
  // compared whole.
  EXPECT_EQ(HostText(OLESTR("File 1 is checked out to bob. It has been held since <time>. "
                            "Ask bob to check it in or to undo the checkout.")),
            testing::MaskTimes(published.description));
  EXPECT_EQ(HostText(OLESTR("SampleWorkspace")), published.source);
  // One record only: the storage engine had no part in this refusal.
  ASSERT_EQ(1u, published.records.size());
  EXPECT_EQ(E_ACCESSDENIED, published.records[0].hr);
  EXPECT_TRUE(published.records[0].fromCommand);
  EXPECT_EQ(published.description, published.records[0].description);
  EXPECT_EQ(published.source, published.records[0].source);

  // A command that failed has no response; the out-argument is cleared, not left as it was.
  BSTR text = kJunkBstr;
  EXPECT_EQ(E_UNEXPECTED, spCall->GetResponseText(&text));
  EXPECT_EQ(nullptr, text);
}

// A trigger makes every update of a files row abort with a known message. Checkout has to record
// the holder in that table, so it fails inside SQLite and not by a rule of the host.
TEST_F(SampleWorkspaceTest, AStorageFailureAddsTheEnginesRecord) {
  ASSERT_EQ(S_OK, Exchange(OLESTR("AddFile"),
                           OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' "
                                  "IsLinked='0'\rYWJj")));
  testing::RunSql(folder_.FsPath("ws.db"),
                  "CREATE TRIGGER fault BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  EXPECT_EQ(E_FAIL, Exchange(OLESTR("CheckoutFile"),
                             OLESTR("CheckoutFile OID='1' User='alice' RequireContents='1'")));
  const PublishedError published = TakePublishedError();
  // Record 0 is the host's general sentence for the user; record 1 carries SQLite's own message,
  // its name as the source and its error code in minor.
  ASSERT_EQ(2u, published.records.size());
  EXPECT_EQ(HostText(OLESTR("The workspace database cannot be read or written.")),
            published.records[0].description);
  EXPECT_EQ(HostText(OLESTR("disk on fire")), published.records[1].description);
  EXPECT_EQ(HostText(OLESTR("SQLite")), published.records[1].source);
  EXPECT_NE(0u, published.records[1].minor);
}

// A command that carries contents stores them while its request text is given (the text is at
// hand only then) and commits when it is executed: until then nothing of it is kept, and one that
// is refused, fails or is never executed leaves the workspace as it was and free for the next.
TEST_F(SampleWorkspaceTest, ContentsAreKeptOnlyWhenTheirCommandIsExecuted) {
  // The valid request. The two after it each differ in one place: kDamaged in the last digit of
  // the checksum, kNotBase64 in a hyphen, which the standard base64 alphabet does not contain.
  const OLECHAR* const kAdd =
      OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='0'\rYWJj");
  const OLECHAR* const kDamaged =
      OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25288' IsLinked='0'\rYWJj");
  const OLECHAR* const kNotBase64 =
      OLESTR("AddFile Filename='a.txt' LinkPath='/d/a.txt' Checksum='25287' IsLinked='0'\rYW-j");
  struct Case {
    const char* what;
    const OLECHAR* request;
    LONG reserved;  // -1: released without Execute
    // Not looked at when reserved is -1.
    HRESULT execute;
  };
  const Case kCases[] = {
      {"never executed", kAdd, -1, S_OK},
      {"execute argument other than 0", kAdd, 7, E_INVALIDARG},
      {"checksum does not match", kDamaged, 0, E_INVALIDARG},
      {"contents are no base64", kNotBase64, 0, E_INVALIDARG},
  };
  for (const Case& c : kCases) {
    ComPtr<IHostCommand> spCall;
    ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
    Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
    Bstr name = Bstr::Copy(OLESTR("AddFile"));
    spCall->SetServiceName(service.Get());
    spCall->SetCommandName(name.Get());
    // Whatever the contents, taking the text succeeds; what became of them Execute reports.
    EXPECT_EQ(S_OK, spCall->SetRequestText(c.request)) << c.what;
    if (c.reserved >= 0) EXPECT_EQ(c.execute, spCall->Execute(c.reserved)) << c.what;
    // Releasing the command must drop whatever it stored without committing. The next case uses
    // the same workspace and could not proceed if something were still pending.
    spCall.Reset();
    SetErrorInfo(0, nullptr);
  }
  // Nothing was kept, not even an OID, and the workspace takes the next command.
  HostText response;
  // OID 1 shows that none of the four attempts above used up a number.
  ASSERT_EQ(S_OK, Exchange(OLESTR("AddFile"), kAdd, &response));
  EXPECT_EQ(HostText(OLESTR("1")), response);
  // No second file exists, so asking for OID 2 is refused.
  EXPECT_EQ(E_INVALIDARG, Exchange(OLESTR("GetFileHeader"), OLESTR("2")));
  SetErrorInfo(0, nullptr);
}

// Runs each misuse on a new command that is already prepared for GetFileHeader. The function
// returns the result of its last call, which is the one being judged; earlier calls only bring the
// command into the state in question.
TEST_F(SampleWorkspaceTest, ACommandServesOneRequestInOrder) {
  struct Case {
    const char* what;
    std::function<HRESULT(IHostCommand*)> misuse;
    HRESULT hr;
  };
  const Case kCases[] = {
      {"execute without a request", [](IHostCommand* c) { return c->Execute(0); }, E_UNEXPECTED},
      {"response before execute",
       [](IHostCommand* c) {
         BSTR text = kJunkBstr;
         HRESULT hr = c->GetResponseText(&text);
         // A refused call must clear the out-argument as well as return the error.
         EXPECT_EQ(nullptr, text);
         return hr;
       },
       E_UNEXPECTED},
      {"execute twice",
       [](IHostCommand* c) {
         c->SetRequestText(OLESTR("GetFileHeader"));
         c->Execute(0);
         return c->Execute(0);
       },
       E_UNEXPECTED},
      {"request after execute",
       [](IHostCommand* c) {
         c->SetRequestText(OLESTR("1"));
         // The workspace holds no file 1, so this Execute fails. The command is spent all the same
         // and accepts no further text.
         c->Execute(0);
         return c->SetRequestText(OLESTR("1"));
       },
       E_UNEXPECTED},
      {"flags other than 0",
       [](IHostCommand* c) {
         c->SetFlags(1);
         c->SetRequestText(OLESTR("1"));
         return c->Execute(0);
       },
       E_INVALIDARG},
      {"execute argument other than 0",
       [](IHostCommand* c) {
         c->SetRequestText(OLESTR("1"));
         return c->Execute(7);
       },
       E_INVALIDARG},
      {"null request", [](IHostCommand* c) { return c->SetRequestText(nullptr); }, E_POINTER},
      {"null response place", [](IHostCommand* c) { return c->GetResponseText(nullptr); },
       E_POINTER},
  };
  for (const Case& c : kCases) {
    ComPtr<IHostCommand> spCall;
    ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
    Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
    Bstr name = Bstr::Copy(OLESTR("GetFileHeader"));
    spCall->SetServiceName(service.Get());
    spCall->SetCommandName(name.Get());
    EXPECT_EQ(c.hr, c.misuse(spCall.Get())) << c.what;
    // Clears what the case left on the thread, so the next one starts without an old error.
    SetErrorInfo(0, nullptr);
  }
}

// Makes the string allocation inside GetResponseText fail and checks that the command survives it
// with its response intact.
TEST_F(SampleWorkspaceTest, AResponseThatCannotBeAllocatedIsOutOfMemoryAndNull) {
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
  Bstr name = Bstr::Copy(OLESTR("AddFile"));
  spCall->SetServiceName(service.Get());
  spCall->SetCommandName(name.Get());
  // A linked file carries no contents, so nothing follows the carriage return and the answer is
  // just the OID.
  spCall->SetRequestText(OLESTR("AddFile Filename='b' LinkPath='b' Checksum='0' IsLinked='1'\r"));
  ASSERT_EQ(S_OK, spCall->Execute(0));

  // From here on allocations fail. The probe finds out whether SysAllocString obeys the hook at
  // all; where it does not, the failure cannot be produced and the test is skipped.
  qv::testing::FailAllocationsAfter(0);
  BSTR probe = SysAllocString(OLESTR("x"));
  if (probe != nullptr) {
    // The hook must be off before the skip returns, or it would stay on for the tests that follow.
    qv::testing::StopFailingAllocations();
    SysFreeString(probe);
    GTEST_SKIP() << "this platform's automation strings do not consult the fault hook";
  }
  BSTR text = kJunkBstr;
  const HRESULT hr = spCall->GetResponseText(&text);
  // Switched off right after the one call under test, before the checks do any work of their own.
  qv::testing::StopFailingAllocations();
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  EXPECT_EQ(nullptr, text);
  // The response is still there for a second try.
  ASSERT_EQ(S_OK, spCall->GetResponseText(&text));
  EXPECT_EQ(HostText(OLESTR("1")), Take(text));
}

// Contents are decoded when the request text is taken; what the command then refuses or stores is
// what it would have for the text itself.
TEST_F(SampleWorkspaceTest, ContentsTakenWithTheRequestTextAreReadAsTheText) {
  // A null description marks the accepted request. In the first case, YWJ= has three characters
  // with 18 bits for two bytes, and the two left over are not zero, so it is refused although its
  // length is right. The second has a carriage return among the contents; the third has none, so
  // its header line never ends.
  const struct {
    const OLECHAR* request;
    HRESULT hr;
    const OLECHAR* description;
  } kCases[] = {
      {OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' IsLinked='0'\rYWJ="),
       E_INVALIDARG, OLESTR("The AddFile request is malformed: the contents are not valid base64.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' IsLinked='0'\rYW\rJj"),
       E_INVALIDARG, OLESTR("The AddFile request is malformed: the contents are not valid base64.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' IsLinked='0'"),
       E_INVALIDARG,
       OLESTR("The AddFile request is malformed: the header line must end with a carriage return.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25288' IsLinked='0'\rYWJj"),
       E_INVALIDARG,
       OLESTR("The checksum sent (25288) does not match the contents, whose checksum is 25287.")},
      {OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' IsLinked='0'\rYWJj"),
       S_OK, nullptr},
  };
  // The accepted case has to stay last: its OID of 1 and the single file counted afterwards show
  // that the refusals before it stored nothing.
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Narrow(c.request));
    HostText response;
    ASSERT_EQ(c.hr, Exchange(OLESTR("AddFile"), c.request, &response));
    if (c.description == nullptr) {
      EXPECT_EQ(HostText(OLESTR("1")), response);
      continue;
    }
    // at() throws when no record was published, where plain indexing would read past the end.
    EXPECT_EQ(HostText(c.description), TakePublishedError().records.at(0).description);
  }
  const std::vector<StoredFile> files = workspace_->ListFiles();
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(3u, files[0].contentsSize);
}

// A response with contents is made once, as the string the caller takes; it cannot be taken
// twice.
// A request that carries a whole file, handed over as the component hands it (an automation
// string) or as a plain zero-terminated text, reads the same: stored whole, or refused the same
// way when a NUL ends the header line early or stands among the contents.
TEST_F(SampleWorkspaceTest, ALargeRequestReadsTheSameAsAStringOrAPlainText) {
  // Past the size whose decoded buffer goes on large pages; one byte more ends on a fill.
  std::vector<uint8_t> bytes((size_t{5} << 20) + 1);
  // With i * 7 alone the bytes would repeat every 256 positions. The second term adds 1 for every
  // 4096 bytes, so neighbouring blocks differ and a block that is swapped with the next or written
  // twice shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  // The unsigned 32-bit checksum is sent as a signed decimal, so values from 2147483648 up are
  // written as negative numbers; 4294967295 would be -1.
  HostText request = HostText(OLESTR("AddFile Filename='big.bin' LinkPath='/src/big.bin' Checksum='")) +
                     SignedDecimal(static_cast<int32_t>(
                         wire::ComputeChecksum(bytes.data(), bytes.size()))) +
                     OLESTR("' IsLinked='0'\r");
  // Index of the first base64 character, just after the carriage return.
  const size_t contentsAt = request.size();
  AppendBase64(bytes.data(), bytes.size(), &request);
  // Index 20 falls on the g of big.bin: AddFile and its space take 0 to 7, Filename= takes 8 to
  // 16, the quote is 17, and b and i are 18 and 19. The other NUL stands 4000 characters into the
  // base64 text.
  const struct {
    const char* name;
    size_t nulAt;  // npos: none
    HRESULT expected;
  } kCases[] = {
      {"whole", HostText::npos, S_OK},
      {"NUL in the file name", 20, E_INVALIDARG},
      {"NUL among the contents", contentsAt + 4000, E_INVALIDARG},
  };
  for (const auto& c : kCases) {
    HostText text = request;
    if (c.nulAt != HostText::npos) text[c.nulAt] = 0;
    // Made with an explicit length, so a NUL inside is copied and counted. Read as plain text, the
    // same characters end at that NUL.
    Bstr string(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    ASSERT_NE(nullptr, string.Get());
    // The automation string comes first, then the plain text; the message below tells them apart
    // by comparing pointers.
    for (const OLECHAR* given : {static_cast<const OLECHAR*>(string.Get()), text.c_str()}) {
      HostText response;
      EXPECT_EQ(c.expected, Exchange(OLESTR("AddFile"), given, &response))
          << c.name << (given == text.c_str() ? " as a plain text" : " as a string");
      SetErrorInfo(0, nullptr);
      if (c.expected != S_OK) continue;
      HostText stored;
      // The OID just returned serves as the request, so the check does not depend on how many
      // files earlier rounds added.
      ASSERT_EQ(S_OK, Exchange(OLESTR("GetFile"), response.c_str(), &stored)) << c.name;
      // Only the part after the first carriage return is compared, which is the base64 text of the
      // whole file.
      EXPECT_EQ(request.substr(contentsAt), stored.substr(stored.find(OLESTR('\r')) + 1))
          << c.name;
    }
  }
}

TEST_F(SampleWorkspaceTest, AResponseWithContentsIsHandedOverOnce) {
  ASSERT_EQ(S_OK, Exchange(OLESTR("AddFile"),
                           OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' "
                                  "IsLinked='0'\rYWJj")));
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
  Bstr name = Bstr::Copy(OLESTR("GetFile"));
  spCall->SetServiceName(service.Get());
  spCall->SetCommandName(name.Get());
  spCall->SetRequestText(OLESTR("1"));
  ASSERT_EQ(S_OK, spCall->Execute(0));
  BSTR text = kJunkBstr;
  ASSERT_EQ(S_OK, spCall->GetResponseText(&text));
  const HostText response = Take(text);
  // The contents are four characters long, so the carriage return that ends the header line is the
  // fifth from the end.
  EXPECT_EQ(OLESTR('\r'), response[response.size() - 5]);
  EXPECT_EQ(HostText(OLESTR("YWJj")), response.substr(response.size() - 4));
  text = kJunkBstr;
  EXPECT_EQ(E_UNEXPECTED, spCall->GetResponseText(&text));
  EXPECT_EQ(nullptr, text);
  SetErrorInfo(0, nullptr);
}

// Needs no service name, request or Execute: the name can be read as soon as it is set.
TEST_F(SampleWorkspaceTest, TheCommandNameReadsBackAsSet) {
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  Bstr name = Bstr::Copy(OLESTR("GetFile"));
  spCall->SetCommandName(name.Get());
  BSTR text = kJunkBstr;
  ASSERT_EQ(S_OK, spCall->GetCommandName(&text));
  EXPECT_EQ(HostText(OLESTR("GetFile")), Take(text));
}

TEST_F(SampleWorkspaceTest, ACommandKeepsItsWorkspaceAlive) {
  ComPtr<IHostCommand> spCall;
  ASSERT_EQ(S_OK, spWsp_->CreateCommand(spCall.Receive()));
  spWsp_.Reset();
  workspace_.Reset();
  // The workspace and the command: the fixture has let go of the workspace, so only the command's
  // reference keeps it alive.
  EXPECT_EQ(2, LiveHostObjects());
  Bstr service = Bstr::Copy(OLESTR("System.FileServices"));
  Bstr name = Bstr::Copy(OLESTR("AddFile"));
  spCall->SetServiceName(service.Get());
  spCall->SetCommandName(name.Get());
  spCall->SetRequestText(OLESTR("AddFile Filename='b' LinkPath='b' Checksum='0' IsLinked='1'\r"));
  // Adding a file needs the open database, so success shows that the workspace still works and not
  // merely that it was not destroyed.
  EXPECT_EQ(S_OK, spCall->Execute(0));
  // Releasing the command gives up the last reference to the workspace, so both objects go and the
  // count falls from 2 to 0.
  spCall.Reset();
  EXPECT_EQ(0, LiveHostObjects());
}

// Runs without the fixture, because here the creation itself is tested, and so does its own count
// of live objects at the end.
TEST(SampleWorkspaceFactoryTest, GivesTheWorkspaceAsIDispatchOrTheReasonItCannot) {
  testing::ScratchFolder folder;
  IDispatch* pJunk = reinterpret_cast<IDispatch*>(static_cast<uintptr_t>(0xdeadbeef));
  const HostText missing = folder.File("missing.db");
  // The Windows error code comes back wrapped as an HRESULT, and the junk pointer must be cleared.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            CreateSampleWorkspace(missing.c_str(), OpenMode::kOpenExisting, &pJunk));
  EXPECT_EQ(nullptr, pJunk);
  const PublishedError published = TakePublishedError();
  EXPECT_EQ(HostText(OLESTR("There is no workspace database at '")) + missing + OLESTR("'."),
            published.description);
  // An open that demands an existing file must not leave a new one behind when it is refused.
  EXPECT_TRUE(folder.Entries().empty());

  IDispatch* pDispatch = nullptr;
  ASSERT_EQ(S_OK, CreateSampleWorkspace(folder.File("ws.db").c_str(), OpenMode::kCreateIfMissing,
                                        &pDispatch));
  // Takes over the reference that the factory returned. An extra reference would keep the
  // workspace alive and show in the final count.
  ComPtr<IDispatch> spDispatch(pDispatch);
  ComPtr<IHostWorkspace> spWsp;
  EXPECT_EQ(S_OK, spDispatch.As(IID_IHostWorkspace, &spWsp));
  EXPECT_EQ(E_POINTER, CreateSampleWorkspace(nullptr, OpenMode::kCreateIfMissing, &pDispatch));
  // Both pointers must be released before the count, since each holds a reference to the
  // workspace.
  spWsp.Reset();
  spDispatch.Reset();
  EXPECT_EQ(0, LiveHostObjects());
}

}  // namespace
}  // namespace qv::sample
