// Two processes racing for the checkout of one file: exactly one of them gets it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hosts/core/file_services.h"
#include "hosts/core/host_text.h"
#include "hosts/sampleworkspace/tests/test_support.h"
#include "hosts/sampleworkspace/workspace_store.h"

namespace qv::sample {

using hostcore::Contains;
using hostcore::HostFailure;
using hostcore::HostText;
using hostcore::RunFileService;
using hostcore::SignedDecimal;
using hostcore::kFileServicesName;
namespace {

// Exit codes of a child. They stay clear of 0 and 1, so a process that ends in an ordinary way is
// not counted as a winner or a loser.
enum Outcome { kWon = 10, kRefused = 11, kOther = 12 };

// In the child: open the workspace itself, wait for the start signal, race, and report.
[[noreturn]] void Contend(const HostText& path, const HostText& oid, const HostText& user,
                          int startFd) {
  int code = kOther;
  try {
    // The workspace is opened before the wait, so the time it takes is not part of the race.
    std::unique_ptr<WorkspaceStore> store = WorkspaceStore::Open(path, OpenMode::kOpenExisting);
    char go = 0;
    // Blocks until the parent writes. If the pipe closes without a byte, read returns 0 and the
    // code stays kOther.
    if (read(startFd, &go, 1) == 1) {
      try {
        RunFileService(*store, user, kFileServicesName, OLESTR("CheckoutFile"),
                       HostText(OLESTR("CheckoutFile OID='")) + oid + OLESTR("' User='") + user +
                           OLESTR("' RequireContents='1'"));
        code = kWon;
      } catch (const HostFailure& failure) {
        // Only a denied checkout counts as losing; a failure of another kind gives kOther, which
        // fails the round.
        code = failure.Result() == E_ACCESSDENIED ? kRefused : kOther;
      }
    }
  } catch (...) {
    code = kOther;
  }
  // _exit leaves without unwinding the test's stack, so the child does not run the destructor of
  // its copy of the parent's scratch folder.
  _exit(code);
}

TEST(CheckoutRaceTest, TwoProcessesRacingForOneFileHaveExactlyOneWinner) {
  testing::ScratchFolder folder;
  const HostText path = folder.File("ws.db");
  auto store = WorkspaceStore::Open(path, OpenMode::kCreateIfMissing);
  const HostText users[2] = {OLESTR("alice"), OLESTR("bob")};
  int wins[2] = {0, 0};
  constexpr int kRounds = 25;
  for (int round = 1; round <= kRounds; ++round) {
    RunFileService(*store, users[0], kFileServicesName, OLESTR("AddFile"),
                   OLESTR("AddFile Filename='a.txt' LinkPath='/s/a.txt' Checksum='25287' "
                          "IsLinked='0'\rYWJj"));
    // Each round adds a fresh file that nobody holds. OIDs count up from 1 in the new workspace,
    // so round 7 races for OID 7.
    const HostText oid = SignedDecimal(round);
    int start[2];
    ASSERT_EQ(0, pipe(start));
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        // Were the child to keep this end open, its read could not see the pipe close if the
        // parent ended early.
        close(start[1]);
        Contend(path, oid, users[i], start[0]);
      }
    }
    close(start[0]);
    // One write wakes both readers at once.
    ASSERT_EQ(2, write(start[1], "gg", 2));
    close(start[1]);
    int codes[2];
    for (int i = 0; i < 2; ++i) {
      int status = 0;
      ASSERT_EQ(children[i], waitpid(children[i], &status, 0));
      ASSERT_TRUE(WIFEXITED(status));
      codes[i] = WEXITSTATUS(status);
    }
    // Two wins would mean a checkout that is not exclusive, and two refusals that nobody got a
    // free file.
    ASSERT_TRUE((codes[0] == kWon && codes[1] == kRefused) ||
                (codes[0] == kRefused && codes[1] == kWon))
        << "round " << round << ": " << codes[0] << " " << codes[1];
    const int winner = codes[0] == kWon ? 0 : 1;
    ++wins[winner];
    // The exit codes tell what the children were told; the header, read through the parent's own
    // connection, shows whom the store recorded.
    const HostText header =
        RunFileService(*store, users[0], kFileServicesName, OLESTR("GetFileHeader"), oid);
    EXPECT_TRUE(Contains(header, (HostText(OLESTR("CheckoutOwner='")) + users[winner] +
                                  OLESTR("'")).c_str()))
        << testing::Narrow(header);
  }
  // Not a requirement, but a race that one side always wins would not be testing much.
  std::printf("alice won %d, bob won %d of %d rounds\n", wins[0], wins[1], kRounds);
}

}  // namespace
}  // namespace qv::sample
