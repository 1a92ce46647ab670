/*
 * Forks processes that edit the same few files through the component, then judges the run by what
 * they report and what the store holds. RunConcurrentEdits sets up the files and closes its store
 * before it forks. Each child stays inside Edit, which writes its counts and one line per accepted
 * check-in to a report file and exits. The parent waits for all of them, adds up the counts and
 * follows each file's stored version back through the accepted ones. Memory is not shared after
 * the fork, so results travel by report file and exit status.
 */
#include "hosts/sampleworkspace/tests/posix/concurrent_edits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/core/content_base64.h"
#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
#include "userservices/qvcfilesvcs/main/main.h"
#include "wire/checksum.h"

namespace qv::sample {

using hostcore::AppendBase64;
using hostcore::FileStore;
using hostcore::FromUtf8;
using hostcore::HostText;
using hostcore::HostWorkspace;
using hostcore::RunFileService;
using hostcore::SignedDecimal;
using hostcore::kFileServicesName;
namespace {

// The process number is passed to openWorkspace, whose callers expect 0 to 7, and also picks the
// filler letter, 'a' to 'h'.
constexpr int kProcesses = 8;
constexpr int kFiles = 3;
// A bound on the work of one process, should the machine be very fast.
constexpr int kMaxRoundsPerProcess = 20000;

std::string Narrowed(const HostText& text) { return testing::Narrow(text); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A version's own name and the one it was made from: "id=<name> prev=<name>\n" then filler.
std::string VersionId(const std::string& bytes) {
  // In "id=3-17 prev=init2\n" the first space is at 7, so the name is the 4 characters from 3,
  // "3-17". Contents without this head give "?".
  const size_t end = bytes.find(' ');
  return bytes.compare(0, 3, "id=") == 0 && end != std::string::npos ? bytes.substr(3, end - 3)
                                                                      : std::string("?");
}
// In the same line " prev=" starts at 7 and the newline is at 18, which leaves the 5 characters
// from 13, "init2".
std::string PreviousId(const std::string& bytes) {
  const size_t at = bytes.find(" prev=");
  if (at == std::string::npos) return "?";
  const size_t end = bytes.find('\n', at);
  return bytes.substr(at + 6, end - at - 6);
}

// A process's counts. The stale count comes on top of a round's outcome, and a failed get or undo
// is counted under errors as well as under its own name.
struct Tally {
  long rounds = 0;
  long accepted = 0;
  long unchanged = 0;
  long stale = 0;
  long refused = 0;  // checkouts held by another process
  long undone = 0;
  long gets = 0;
  long errors = 0;
};

// One process: its own user and checkout tree, the component in-process over its own
// connection, and a second connection that reads what is stored while a checkout is held.
[[noreturn]] void Edit(const EditedWorkspace& shared, const std::string& home, int process,
                       std::chrono::steady_clock::time_point deadline, const std::string& report) {
  // Set before the component is created, so that it works in this process's own tree. After the
  // fork the environment is a copy, and the other processes do not see the change.
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  Tally tally;
  std::ostringstream log;
  try {
    ComPtr<HostWorkspace> workspace = shared.openWorkspace(process);
    ComPtr<IDispatch> spWorkspace = workspace->Dispatch();
    std::unique_ptr<FileStore> store = shared.openStore();
    ComPtr<IQVCFileSvcsMain> spMain;
    // This exit leaves no report; the parent fails on the nonzero status before it looks for one.
    if (FAILED(Main::CreateInstance(nullptr, IID_IQVCFileSvcsMain, spMain.ReceiveVoid()))) _exit(3);
    // A fixed seed for each process repeats its sequence of choices from run to run, though not
    // the way the processes interleave.
    std::mt19937 random(static_cast<unsigned>(1000 + process));
    for (; tally.rounds < kMaxRoundsPerProcess && std::chrono::steady_clock::now() < deadline;
         ++tally.rounds) {
      const LONG oid = static_cast<LONG>(1 + random() % kFiles);
      // Of the ten values, 0 and 1 get a file, 2 and 3 undo the checkout, 4 checks the copy in
      // untouched, and 5 to 9 check in an edit.
      const unsigned action = random() % 10;
      if (action < 2) {
        tally.errors += FAILED(spMain->GetFile(oid, VARIANT_FALSE, nullptr, spWorkspace.Get()));
        ++tally.gets;
        continue;
      }
      BSTR bstrPath = nullptr;
      const HRESULT hr = spMain->CheckoutFile(oid, spWorkspace.Get(), &bstrPath);
      SetErrorInfo(0, nullptr);
      // Another process holding the file is an expected outcome, so it is counted apart from the
      // errors.
      if (hr == E_ACCESSDENIED) {
        ++tally.refused;
        continue;
      }
      if (FAILED(hr)) {
        ++tally.errors;
        continue;
      }
      Bstr path(bstrPath);
      const std::string copyPath = Narrowed(HostText(path.Text(), path.Length()));
      const std::string handedOut = ReadAll(copyPath);
      std::vector<uint8_t> stored;
      {
        // The checkout is still held, so no other process should have checked in a version since
        // the copy was handed out, and a difference means a stale copy. The inner scope ends the
        // reading transaction before the check-in writes through the other connection.
        FileStore::Transaction look(*store, FileStore::Transaction::Kind::kRead);
        stored = store->ReadContents(oid);
      }
      if (std::string(stored.begin(), stored.end()) != handedOut) ++tally.stale;
      if (action < 4) {
        tally.errors += FAILED(spMain->UndoCheckout(oid, spWorkspace.Get()));
        ++tally.undone;
        continue;
      }
      // One edit in four leaves the copy as it is: a check-in without changes.
      std::string edited = handedOut;
      if (action != 4) {
        // Process and round together make the name unique in the run: process 3 in round 17 writes
        // "3-17". The parent uses these names as map keys, so a repeated one would hide a version.
        const std::string id = std::to_string(process) + "-" + std::to_string(tally.rounds);
        edited = "id=" + id + " prev=" + VersionId(handedOut) + "\n" +
                 std::string(static_cast<size_t>(random() % 4096), static_cast<char>('a' + process));
        WriteAll(copyPath, edited);
      }
      const HRESULT hrCheckin = spMain->CheckinFile(oid, spWorkspace.Get());
      if (FAILED(hrCheckin)) {
        ++tally.errors;
        continue;
      }
      // S_FALSE is a success code and passes the FAILED test above, so it needs a case of its own.
      // No line is logged, as there is no new version to look for.
      if (hrCheckin == S_FALSE) {
        ++tally.unchanged;
        continue;
      }
      ++tally.accepted;
      log << oid << ' ' << VersionId(edited) << ' ' << PreviousId(edited) << '\n';
    }
  } catch (...) {
    ++tally.errors;
  }
  std::ofstream out(report, std::ios::trunc);
  out << tally.rounds << ' ' << tally.accepted << ' ' << tally.unchanged << ' ' << tally.stale
      << ' ' << tally.refused << ' ' << tally.undone << ' ' << tally.gets << ' ' << tally.errors
      << '\n'
      << log.str();
  // _exit runs no destructors, so without this close the buffered report could be lost.
  out.close();
  _exit(0);
}

}  // namespace

void RunConcurrentEdits(const EditedWorkspace& shared) {
  testing::ScratchFolder folder;
  {
    std::unique_ptr<FileStore> store = shared.createStore();
    // The files get OIDs 1 to kFiles in this order, the range Edit draws from.
    for (int f = 1; f <= kFiles; ++f) {
      const std::string bytes = "id=init" + std::to_string(f) + " prev=none\n";
      const std::vector<uint8_t> contents(bytes.begin(), bytes.end());
      HostText request = FromUtf8("AddFile Filename='f" + std::to_string(f) + ".txt' LinkPath='/s/f" +
                                      std::to_string(f) + ".txt' Checksum='",
                                  OLESTR("request"));
      // A request carries the checksum as a signed number, so a sum of 4294967295 is written as
      // -1.
      request += SignedDecimal(static_cast<int32_t>(wire::ComputeChecksum(contents.data(),
                                                                           contents.size())));
      request += OLESTR("' IsLinked='0'\r");
      AppendBase64(contents.data(), contents.size(), &request);
      RunFileService(*store, OLESTR("setup"), kFileServicesName, OLESTR("AddFile"), request);
    }
  }  // no connection is carried into the children

  // Taken once before the first fork, so that all the processes stop at the same moment however
  // late each one started.
  const auto deadline = std::chrono::steady_clock::now() + shared.runTime;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const std::string home = (folder.Path() / ("home" + std::to_string(p))).string();
    const std::string report = (folder.Path() / ("report" + std::to_string(p))).string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // Edit does not return, which keeps a child from going on with this loop and forking children
    // of its own.
    if (child == 0) Edit(shared, home, p, deadline, report);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  Tally total;
  // Per file: each accepted version and the version it was made from.
  std::map<LONG, std::map<std::string, std::string>> accepted;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in((folder.Path() / ("report" + std::to_string(p))).string());
    Tally t;
    // The order must match the one Edit writes; the accepted versions follow on the remaining
    // lines.
    ASSERT_TRUE(in >> t.rounds >> t.accepted >> t.unchanged >> t.stale >> t.refused >> t.undone >>
                t.gets >> t.errors)
        << "process " << p << " left no report";
    total.rounds += t.rounds;
    total.accepted += t.accepted;
    total.unchanged += t.unchanged;
    total.stale += t.stale;
    total.refused += t.refused;
    total.undone += t.undone;
    total.gets += t.gets;
    total.errors += t.errors;
    LONG oid = 0;
    std::string id, prev;
    while (in >> oid >> id >> prev) accepted[oid][id] = prev;
  }

  long lost = 0;
  std::unique_ptr<FileStore> store = shared.openStore();
  FileStore::Transaction look(*store, FileStore::Transaction::Kind::kRead);
  for (LONG oid = 1; oid <= kFiles; ++oid) {
    const std::vector<uint8_t> stored = store->ReadContents(oid);
    std::set<std::string> onHistory;
    // Starts at the stored version and steps to the one it was made from, until it meets a name
    // that was not accepted, such as "init2", or one already seen, which stops a cycle. If 3-17 is
    // stored, made from 1-9, and that from init2, two versions are on the history. Had 5-4 been
    // accepted as well, the map would hold three, and 3 - 2 = 1 is lost.
    for (std::string id = VersionId(std::string(stored.begin(), stored.end()));
         accepted[oid].count(id) != 0 && onHistory.insert(id).second; id = accepted[oid][id]) {
    }
    lost += static_cast<long>(accepted[oid].size() - onHistory.size());
  }
  std::printf("[ race     ] %d processes, %lld s: %ld rounds, %ld checkins accepted, %ld unchanged, "
              "%ld lost, %ld stale copies, %ld checkouts refused, %ld undone, %ld gets, %ld errors\n",
              kProcesses, static_cast<long long>(shared.runTime.count()), total.rounds, total.accepted,
              total.unchanged, lost, total.stale, total.refused, total.undone, total.gets,
              total.errors);
  // These two keep the zeros below from passing in a run where nothing was checked in or no two
  // processes met.
  EXPECT_GT(total.accepted, 0);
  EXPECT_GT(total.refused, 0) << "the processes never contended";
  EXPECT_EQ(0, lost);
  EXPECT_EQ(0, total.stale);
  EXPECT_EQ(0, total.errors);
}

}  // namespace qv::sample
