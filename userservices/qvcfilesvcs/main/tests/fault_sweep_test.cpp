// Every host call of every operation failed in turn, once and from then on, and every allocation
// failed in turn: in each run the operation returns the failure it met (or success where the
// failed call's result is not looked at), holds no host reference, leaves the out-arguments as
// the caller passed them, keeps the local copy as its rules allow and leaves no temporary file.
#include <functional>
#include <string>
#include <vector>

#include "platform/com/files.h"
#include "platform/com/testing_hooks.h"
#include "userservices/qvcfilesvcs/main/tests/operation_fixture.h"

namespace qv::optest {
namespace {

constexpr HRESULT kInjected = static_cast<HRESULT>(0x8004D00DL);
const OleString kHostDescription = OLESTR("sweep: the host refused this call");
const OleString kHostSource = OLESTR("SweepHost");
constexpr LONG kOid = 42;

const std::string kStored = "stored contents\r\nline two\n";
const std::string kLocal = "local copy, edited";

HostError InjectedError() {
  HostError error;
  error.description = kHostDescription;
  error.source = kHostSource;
  return error;
}

IQVCFileSummary* SummarySentinel() {
  return reinterpret_cast<IQVCFileSummary*>(static_cast<uintptr_t>(0xdeadbeef));
}

// A local file as a run finds or leaves it.
struct LocalState {
  bool exists = false;
  std::string bytes;
  bool readOnly = false;
  bool operator==(const LocalState& other) const {
    return exists == other.exists && (!exists || (bytes == other.bytes && readOnly == other.readOnly));
  }
};
std::string Show(const LocalState& state) {
  if (!state.exists) return "(no file)";
  return "'" + state.bytes + "'" + (state.readOnly ? " read-only" : " writable");
}
LocalState StateOf(const OleString& path) {
  LocalState state;
  state.exists = FileExists(path);
  if (state.exists) {
    state.bytes = FileBytes(path);
    state.readOnly = IsReadOnly(path);
  }
  return state;
}
LocalState Missing() { return LocalState{}; }
LocalState File(const std::string& bytes, bool readOnly) { return LocalState{true, bytes, readOnly}; }

// What a run hands back.
struct Outs {
  BSTR path = kBstrSentinel;
  LONG oid = kLongSentinel;
  IQVCFileSummary* summary = SummarySentinel();
  void Free() {
    if (path != kBstrSentinel) SysFreeString(path);
    path = kBstrSentinel;
    if (summary != SummarySentinel() && summary != nullptr) summary->Release();
    summary = SummarySentinel();
  }
};

// The failed call, as the rules of one operation see it.
struct FailedCall {
  HostMethod method;
  int command;          // 0: the workspace; n: the n-th command
  OleString commandName;  // the name of that command (empty for the workspace)
  bool afterAnswer;     // after the operation's own command answered (Execute succeeded)
  bool beforeOwnCommand;  // before the operation's own command was opened
  bool onOwnCommand;      // a call on the operation's own command (not the header query's)
};

enum class Keeping { Status, Direct };

struct Scenario {
  const char* name;
  Keeping keeping;
  // The command the operation is named after (its first one of that name); the calls are judged
  // by where they fall around it, whatever other commands come before or after.
  const OLECHAR* ownCommand;
  // Scripts the host and places the local files.
  std::function<void(TestHost&)> setup;
  std::function<HRESULT(TestHost&, Outs&)> run;
  // The local file that the rules protect (empty: none).
  std::function<OleString()> watched;
  LocalState before;
  LocalState success;
  // The local file after a run that succeeded although `call` failed (none: `success`).
  std::function<LocalState(const FailedCall&)> successWith;
  // The result a run gives when `call` failed with kInjected.
  std::function<HRESULT(const FailedCall&)> expected;
  // The local file after a failed run.
  std::function<LocalState(const FailedCall&)> afterFailure;
  // The out-argument may be written on this failure.
  std::function<bool(const FailedCall&)> outWritten = [](const FailedCall&) { return false; };
};

bool IsUntestedCommandSetup(HostMethod method) {
  return method == HostMethod::SetFlags || method == HostMethod::SetServiceName ||
         method == HostMethod::SetCommandName;
}

class FaultSweepTest : public OperationTest {
 protected:
  OleString Copy() const { return CopyPath(kOid, OLESTR("report.dat")); }

  std::vector<Scenario> Scenarios();

  // Describes the call with that sequence in a finished baseline run.
  static FailedCall Describe(const TestHost& baseline, unsigned sequence, int ownCommand) {
    const std::vector<qv::testhost::HostCall>& calls = baseline.Calls();
    FailedCall failed{};
    for (const auto& call : calls) {
      if (call.sequence == sequence) {
        failed.method = call.method;
        failed.command = call.command;
        if (call.command > 0) failed.commandName = baseline.Command(call.command).commandName;
      }
    }
    bool answered = false;
    for (const auto& call : calls) {
      if (call.sequence >= sequence) break;
      if (call.command == ownCommand && call.method == HostMethod::Execute) answered = true;
    }
    failed.afterAnswer = answered;
    failed.onOwnCommand = failed.command != 0 && failed.command == ownCommand;
    failed.beforeOwnCommand = ownCommand == 0 || failed.command == 0
                                  ? true
                                  : failed.command < ownCommand;
    if (failed.command == 0) {
      // A workspace call lies before the own command when no call of that command came first.
      failed.beforeOwnCommand = true;
      for (const auto& call : calls) {
        if (call.sequence >= sequence) break;
        if (call.command == ownCommand) failed.beforeOwnCommand = false;
      }
      if (failed.method == HostMethod::CreateCommand) {
        // The CreateCommand that makes the own command is its opening.
        int created = 0;
        for (const auto& call : calls) {
          if (call.method == HostMethod::CreateCommand) ++created;
          if (call.sequence == sequence) break;
        }
        failed.beforeOwnCommand = created < ownCommand;
      }
    }
    return failed;
  }

  // Nothing under the own workspace folder but the watched file and its folders.
  void ExpectNoStrayEntries(const OleString& watched) {
    const fs::path file = qv::testing::CheckoutTree::ToPath(watched);
    for (const fs::path& entry : OwnNewEntries()) {
      bool onTheWay = false;
      for (fs::path at = file; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
        if (at == entry) onTheWay = true;
      }
      EXPECT_TRUE(onTheWay) << "left behind: " << entry.string();
    }
  }

  void Prepare(const Scenario& s, TestHost& host) {
    ClearOwnWorkspace();
    UseOwnWorkspace(host);
    s.setup(host);
    const OleString watched = s.watched();
    if (!watched.empty() && s.before.exists) PlaceFile(watched, s.before.bytes, s.before.readOnly);
  }
};

std::vector<Scenario> FaultSweepTest::Scenarios() {
  const OleString storedSum = ChecksumText(kStored);
  auto storeEmbedded = [storedSum](TestHost& host) {
    host.OnCommand(OLESTR("GetFileHeader"))
        .Respond(HeaderResponse(Embedded(OLESTR("report.dat"), storedSum.c_str())));
  };
  auto copy = [this] { return Copy(); };
  auto injectedUnless = [](std::function<bool(const FailedCall&)> untested) {
    return [untested](const FailedCall& c) { return untested(c) ? S_OK : kInjected; };
  };
  const auto setupOrRequest = [](const FailedCall& c) {
    return IsUntestedCommandSetup(c.method) || c.method == HostMethod::SetRequestText;
  };
  // The header query never looks at the result of giving its command the request.
  const auto setupOnly = [](const FailedCall& c) {
    return IsUntestedCommandSetup(c.method) ||
           (c.method == HostMethod::SetRequestText && c.commandName == OLESTR("GetFileHeader"));
  };

  std::vector<Scenario> scenarios;

  {
    // AddFile of an embedded file: the copy into the tree follows the answer.
    Scenario s;
    s.name = "AddFile";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("AddFile");
    // The argument is made before any allocation may fail.
    auto source = std::make_shared<Bstr>();
    s.setup = [this, source](TestHost& host) {
      *source = Bstr::Copy(SourceFile("report.dat", kStored).c_str());
      host.OnCommand(OLESTR("AddFile")).Respond(OLESTR("42"));
    };
    s.run = [this, source](TestHost& host, Outs& outs) {
      return Main()->AddFile(source->Get(), VARIANT_FALSE, host.Workspace(), &outs.oid);
    };
    s.watched = copy;
    s.before = Missing();
    s.success = File(kStored, true);
    // Once the workspace answered, a checkout path that cannot be built makes the copy fail.
    s.expected = [setupOrRequest](const FailedCall& c) {
      if (setupOrRequest(c)) return S_OK;
      if (c.afterAnswer && c.method == HostMethod::GetIdentifier) return E_FAIL;
      return kInjected;
    };
    s.afterFailure = [](const FailedCall&) { return Missing(); };
    s.outWritten = [](const FailedCall& c) {
      return c.afterAnswer && c.method != HostMethod::GetResponseText;
    };
    scenarios.push_back(s);
  }
  {
    // CheckoutFile of an embedded file whose copy differs: RequireContents='1' and contents.
    Scenario s;
    s.name = "CheckoutFile";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("CheckoutFile");
    s.setup = [storeEmbedded](TestHost& host) {
      storeEmbedded(host);
      host.SetCurrentUser(OLESTR("tester"));
      host.OnCommand(OLESTR("CheckoutFile")).Respond(ContentResponse(kStored));
    };
    s.run = [this](TestHost& host, Outs& outs) {
      return Main()->CheckoutFile(kOid, host.Workspace(), &outs.path);
    };
    s.watched = copy;
    s.before = File(kLocal, true);
    s.success = File(kStored, false);
    s.expected = injectedUnless(setupOnly);
    s.afterFailure = [](const FailedCall&) { return File(kLocal, true); };
    scenarios.push_back(s);
  }
  {
    // CheckoutFile over a copy that was the stored version when the header was read, but that
    // another check-in replaced before the checkout was granted: the copy is judged again and
    // the newer version fetched.
    Scenario s;
    s.name = "CheckoutFile of a copy gone stale";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("CheckoutFile");
    s.setup = [](TestHost& host) {
      host.OnCommand(OLESTR("GetFileHeader"))
          .Respond(OLESTR("Checksum='") + ChecksumText(kLocal) + OLESTR("' SHA256='") +
                   Sha256Text(kLocal) + OLESTR("' Filename='report.dat'"))
          .RespondTo(2, OLESTR("Checksum='") + ChecksumText(kStored) + OLESTR("' SHA256='") +
                            Sha256Text(kStored) + OLESTR("' Filename='report.dat'"));
      host.SetCurrentUser(OLESTR("tester"));
      host.OnCommand(OLESTR("CheckoutFile")).Respond(OLESTR("Filename='report.dat'"));
      host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    };
    s.run = [this](TestHost& host, Outs& outs) {
      return Main()->CheckoutFile(kOid, host.Workspace(), &outs.path);
    };
    s.watched = copy;
    s.before = File(kLocal, true);
    s.success = File(kStored, false);
    s.expected = injectedUnless(setupOnly);
    s.afterFailure = [](const FailedCall&) { return File(kLocal, true); };
    scenarios.push_back(s);
  }
  {
    Scenario s;
    s.name = "CheckinFile";
    s.keeping = Keeping::Direct;
    s.ownCommand = OLESTR("CheckinFile");
    s.setup = storeEmbedded;
    s.run = [this](TestHost& host, Outs&) { return Main()->CheckinFile(kOid, host.Workspace()); };
    s.watched = copy;
    s.before = File(kLocal, false);
    s.success = File(kLocal, true);
    s.expected = injectedUnless(setupOrRequest);
    s.afterFailure = [](const FailedCall&) { return File(kLocal, false); };
    scenarios.push_back(s);
  }
  {
    // GetFile into the checkout folder, read-only asked, over a differing read-only copy.
    Scenario s;
    s.name = "GetFile";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("GetFile");
    s.setup = [storeEmbedded](TestHost& host) {
      storeEmbedded(host);
      host.OnCommand(OLESTR("GetFile")).Respond(ContentResponse(kStored));
    };
    s.run = [this](TestHost& host, Outs&) {
      return Main()->GetFile(kOid, VARIANT_FALSE, nullptr, host.Workspace());
    };
    s.watched = copy;
    s.before = File(kLocal, true);
    s.success = File(kStored, true);
    s.expected = injectedUnless(setupOnly);
    // The copy is made writable for the write, after the execution.
    s.afterFailure = [](const FailedCall& c) {
      return File(kLocal, !(c.afterAnswer && c.method == HostMethod::GetResponseText));
    };
    scenarios.push_back(s);
  }
  {
    Scenario s;
    s.name = "UndoCheckout";
    s.keeping = Keeping::Direct;
    s.ownCommand = OLESTR("UndoCheckout");
    s.setup = storeEmbedded;
    s.run = [this](TestHost& host, Outs&) { return Main()->UndoCheckout(kOid, host.Workspace()); };
    s.watched = copy;
    s.before = File(kLocal, false);
    s.success = File(kLocal, true);
    // After the answer the checkout is dropped: a path that cannot be built is no failure.
    s.expected = [setupOrRequest](const FailedCall& c) {
      if (setupOrRequest(c)) return S_OK;
      if (c.afterAnswer && c.method == HostMethod::GetIdentifier) return S_OK;
      return kInjected;
    };
    s.afterFailure = [](const FailedCall&) { return File(kLocal, false); };
    s.successWith = [](const FailedCall& c) {
      return File(kLocal, !(c.afterAnswer && c.method == HostMethod::GetIdentifier));
    };
    scenarios.push_back(s);
  }
  {
    // MakeLinkedFileEmbedded: the linked file's contents travel and a copy lands in the tree.
    Scenario s;
    s.name = "MakeLinkedFileEmbedded";
    s.keeping = Keeping::Direct;
    s.ownCommand = OLESTR("ChangeType");
    auto link = std::make_shared<OleString>();
    s.setup = [this, link](TestHost& host) {
      *link = SourceFile("linked.dat", kStored);
      host.OnCommand(OLESTR("GetFileHeader"))
          .Respond(HeaderResponse(Linked(OLESTR("report.dat"), link->c_str())));
      host.OnCommand(OLESTR("ChangeType")).Respond(OLESTR("ok"));
    };
    s.run = [this](TestHost& host, Outs&) {
      return Main()->MakeLinkedFileEmbedded(kOid, host.Workspace());
    };
    s.watched = copy;
    s.before = Missing();
    s.success = File(kStored, true);
    s.expected = [setupOrRequest](const FailedCall& c) {
      if (setupOrRequest(c)) return S_OK;
      if (c.afterAnswer && c.method == HostMethod::GetIdentifier) return E_FAIL;
      return kInjected;
    };
    s.afterFailure = [](const FailedCall&) { return Missing(); };
    scenarios.push_back(s);
  }
  {
    Scenario s;
    s.name = "FileSummary";
    s.keeping = Keeping::Direct;
    s.ownCommand = OLESTR("GetFileHeader");
    s.setup = storeEmbedded;
    s.run = [this](TestHost& host, Outs& outs) {
      return Main()->get_FileSummary(kOid, host.Workspace(), &outs.summary);
    };
    s.watched = copy;
    s.before = Missing();
    s.success = Missing();
    s.expected = injectedUnless(setupOrRequest);
    s.afterFailure = [](const FailedCall&) { return Missing(); };
    scenarios.push_back(s);
  }
  {
    Scenario s;
    s.name = "GetLatestVersion";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("GetLatestVersion");
    s.setup = [storeEmbedded](TestHost& host) {
      storeEmbedded(host);
      host.OnCommand(OLESTR("GetLatestVersion")).Respond(ContentResponse(kStored));
    };
    s.run = [this](TestHost& host, Outs& outs) {
      return Main()->GetLatestVersion(kOid, host.Workspace(), &outs.path);
    };
    s.watched = copy;
    s.before = File(kLocal, true);
    s.success = File(kStored, true);
    s.expected = injectedUnless(setupOrRequest);
    // The copy is made writable before the command is opened, and stays so on a failure.
    s.afterFailure = [](const FailedCall& c) { return File(kLocal, c.beforeOwnCommand); };
    scenarios.push_back(s);
  }
  {
    Scenario s;
    s.name = "IsFileCheckedOutToMe";
    s.keeping = Keeping::Status;
    s.ownCommand = OLESTR("IsFileCheckedOutToMe");
    auto name = std::make_shared<Bstr>();
    s.setup = [name](TestHost& host) {
      *name = Bstr::Copy(OLESTR("report.dat"));
      host.OnCommand(OLESTR("IsFileCheckedOutToMe")).Respond(OLESTR("tester"));
    };
    s.run = [this, name](TestHost& host, Outs& outs) {
      return Main()->IsFileCheckedOutToMe(kOid, name->Get(), host.Workspace(), &outs.path);
    };
    s.watched = copy;
    s.before = Missing();
    s.success = Missing();
    s.expected = injectedUnless(setupOrRequest);
    s.afterFailure = [](const FailedCall&) { return Missing(); };
    scenarios.push_back(s);
  }
  return scenarios;
}

// The number of the operation's own command: the first one of its name.
int OwnCommand(const TestHost& host, const OLECHAR* name) {
  for (size_t n = 1; n <= host.CommandCount(); ++n) {
    if (host.Command(n).commandName == name) return static_cast<int>(n);
  }
  ADD_FAILURE() << "no command " << Utf8(name);
  return 0;
}

TEST_F(FaultSweepTest, EveryHostCallFailedInTurnOnceAndFromThenOn) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    // The baseline: every call answers.
    TestHost baseline;
    Prepare(s, baseline);
    Outs ok;
    ASSERT_EQ(S_OK, s.run(baseline, ok));
    TakeThreadError();
    ok.Free();
    EXPECT_EQ(s.success, StateOf(s.watched())) << Show(StateOf(s.watched()));
    const std::vector<qv::testhost::HostCall> calls = baseline.Calls();
    const unsigned K = static_cast<unsigned>(calls.size());
    const int own = OwnCommand(baseline, s.ownCommand);
    ASSERT_GT(K, 0u);
    int runs = 0;
    for (bool persistent : {false, true}) {
      for (unsigned n = 1; n <= K; ++n) {
        const FailedCall failed = Describe(baseline, n, own);
        SCOPED_TRACE((persistent ? "from call " : "only call ") + std::to_string(n) + " (" +
                     qv::testhost::MethodName(failed.method) + " on " +
                     (failed.command == 0 ? std::string("ws") : "cmd" + std::to_string(failed.command)) +
                     ")");
        TestHost host;
        Prepare(s, host);
        host.FailCall(n, kInjected, InjectedError());
        if (persistent) {
          for (unsigned later = n + 1; later <= K + 8; ++later) {
            host.FailCall(later, kInjected, InjectedError());
          }
        }
        Outs outs;
        const HRESULT hr = s.run(host, outs);
        ++runs;
        const PublishedError published = TakePublishedError();
        EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
        // A persistent failure may meet a later untested call first and then a tested one: the
        // one-time failure is the exact rule, the persistent one must never be success when a
        // tested call after it fails as well.
        const HRESULT want = s.expected(failed);
        if (!persistent) {
          EXPECT_EQ(want, hr) << std::hex << hr;
        } else if (want != S_OK) {
          EXPECT_EQ(want, hr) << std::hex << hr;
        } else {
          EXPECT_TRUE(hr == S_OK || hr == kInjected || hr == E_FAIL) << std::hex << hr;
        }
        const LocalState after = StateOf(s.watched());
        if (SUCCEEDED(hr)) {
          if (!persistent) {
            EXPECT_EQ(s.successWith ? s.successWith(failed) : s.success, after) << Show(after);
          }
          outs.Free();
        } else {
          EXPECT_EQ(kBstrSentinel, outs.path);
          if (!s.outWritten(failed)) {
            EXPECT_EQ(kLongSentinel, outs.oid);
          }
          if (std::string(s.name) == "FileSummary") {
            EXPECT_EQ(nullptr, outs.summary);
          } else {
            EXPECT_EQ(SummarySentinel(), outs.summary);
          }
          if (!persistent) {
            EXPECT_EQ(s.afterFailure(failed), after) << Show(after);
          } else {
            EXPECT_EQ(s.before.bytes, after.bytes);
          }
          if (hr == kInjected) {
            ASSERT_TRUE(published.present);
            if (s.keeping == Keeping::Status) {
              EXPECT_NE(OleString::npos, published.description.find(kHostDescription))
                  << Utf8(published.description);
            } else {
              // A direct operation leaves the host's own information in place.
              EXPECT_EQ(kHostDescription, published.description);
            }
          } else if (s.keeping == Keeping::Status) {
            EXPECT_TRUE(published.present);
          }
          outs.Free();
        }
        ExpectNoStrayEntries(s.watched());
      }
    }
    std::printf("[ sweep    ] %s: K=%u host calls, %d failure runs\n", s.name, K, runs);
  }
}

TEST_F(FaultSweepTest, EveryAllocationFailedInTurn) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    TestHost baseline;
    Prepare(s, baseline);
    Outs ok;
    ASSERT_EQ(S_OK, s.run(baseline, ok));
    TakeThreadError();
    ok.Free();
    std::vector<OleString> requests;
    for (size_t c = 1; c <= baseline.CommandCount(); ++c) {
      requests.push_back(baseline.Command(c).requestText);
    }
    int runs = 0;
    bool passed = false;
    for (long n = 0; !passed; ++n) {
      SCOPED_TRACE("allocations allowed: " + std::to_string(n));
      TestHost host;
      Prepare(s, host);
      Outs outs;
      qv::testing::FailAllocationsAfter(n);
      const HRESULT hr = s.run(host, outs);
      const long made = qv::testing::AllocationsCounted();
      qv::testing::StopFailingAllocations();
      ++runs;
      passed = made <= n;
      TakePublishedError();
      EXPECT_EQ(0, host.ReferencesOutstanding()) << host.ReferenceReport();
      // A request that went out went out whole. A local copy that could not be judged (no room
      // to read it) only means the contents are asked for: RequireContents='1' for '0'.
      for (size_t c = 1; c <= host.CommandCount(); ++c) {
        if (host.Command(c).executeCount == 0) continue;
        ASSERT_LE(c, requests.size());
        const std::string sent = Utf8(host.Command(c).requestText);
        std::string asking = Utf8(requests[c - 1]);
        const size_t kept = asking.find("RequireContents='0'");
        if (kept != std::string::npos) asking.replace(kept, 19, "RequireContents='1'");
        EXPECT_TRUE(sent == Utf8(requests[c - 1]) || sent == asking)
            << "command " << c << ": " << sent;
      }
      const LocalState after = StateOf(s.watched());
      // Whatever happens, the local copy holds either its old bytes or the stored ones, whole.
      if (after.exists) {
        EXPECT_TRUE(after.bytes == s.before.bytes || after.bytes == s.success.bytes)
            << Show(after);
      }
      if (passed) {
        EXPECT_EQ(S_OK, hr) << std::hex << hr;
        EXPECT_EQ(s.success, after) << Show(after);
      }
      if (FAILED(hr)) {
        EXPECT_EQ(kBstrSentinel, outs.path);
        if (std::string(s.name) == "FileSummary") {
          EXPECT_EQ(nullptr, outs.summary);
        }
        if (s.before.exists) {
          EXPECT_TRUE(after.exists);
        }
      }
      outs.Free();
      ExpectNoStrayEntries(s.watched());
      ClearUnnamedWorkspace(kOid);
      if (n > 100000) FAIL() << "the scenario never ends";
    }
    std::printf("[ sweep    ] %s: %d allocation-failure runs\n", s.name, runs);
  }
}

}  // namespace
}  // namespace qv::optest
