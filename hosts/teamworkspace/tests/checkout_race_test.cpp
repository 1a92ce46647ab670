// Two processes racing for the checkout of one file, round after round: exactly one of them gets
// it each time, and the workspace names that one as the holder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "hosts/teamworkspace/team_store.h"
#include "hosts/teamworkspace/tests/pg_test_support.h"

namespace qv::team {
namespace {

using Kind = TeamStore::Transaction::Kind;

enum Outcome : char { kReady = 'S', kWon = 'W', kRefused = 'R', kFailed = 'F' };

// What CheckoutFile does with the store: read the file's row under its lock, check the holder,
// record the new one.
bool TakeCheckout(TeamStore& store, int32_t oid, const HostText& user) {
  TeamStore::Transaction transaction(store, Kind::kWrite);
  const std::optional<StoredFile> file = store.FindFile(oid, true);
  if (!file) hostcore::Refuse(E_INVALIDARG, OLESTR("no such file"));
  if (!file->checkoutOwner.empty() && file->checkoutOwner != user) return false;
  store.SetCheckoutOwner(oid, user);
  transaction.Commit();
  return true;
}

// In the child: a connection of its own; for each OID ordered, one attempt, and its outcome.
[[noreturn]] void Contend(const std::string& conninfo, const HostText& user, int orders,
                          int reports) {
  int code = 0;
  try {
    std::unique_ptr<TeamStore> store = TeamStore::Open(conninfo);
    char outcome = kReady;
    if (write(reports, &outcome, 1) != 1) _exit(2);
    int32_t oid = 0;
    while (read(orders, &oid, sizeof oid) == static_cast<ssize_t>(sizeof oid)) {
      try {
        outcome = TakeCheckout(*store, oid, user) ? kWon : kRefused;
      } catch (...) {
        outcome = kFailed;
      }
      if (write(reports, &outcome, 1) != 1) _exit(2);
    }
  } catch (...) {
    code = 1;
  }
  // NOTE: _exit, so that nothing the parent owns (its own connection among it) is closed here.
  _exit(code);
}

// The two children and their pipes; going away ends the children (their orders pipe closes) and
// waits for them.
struct Contenders {
  pid_t pids[2] = {-1, -1};
  int orders[2] = {-1, -1};
  int reports[2] = {-1, -1};

  ~Contenders() {
    for (int i = 0; i < 2; ++i) {
      if (orders[i] >= 0) close(orders[i]);
      if (reports[i] >= 0) close(reports[i]);
    }
    for (pid_t pid : pids) {
      int status = 0;
      if (pid > 0) waitpid(pid, &status, 0);
    }
  }
};

char Report(int fd) {
  char outcome = kFailed;
  return read(fd, &outcome, 1) == 1 ? outcome : static_cast<char>(kFailed);
}

TEST(CheckoutRaceTest, TwoProcessesRacingForOneFileHaveExactlyOneWinnerEveryRound) {
  constexpr int kRounds = 300;
  testing::TestDatabase db;
  std::unique_ptr<TeamStore> store = TeamStore::Create(db.Conninfo());
  {
    TeamStore::Transaction transaction(*store, Kind::kWrite);
    for (int round = 1; round <= kRounds; ++round) {
      NewFile file;
      file.filename = OLESTR("a.txt");
      file.linkPath = OLESTR("/src/a.txt");
      ASSERT_EQ(round, store->InsertFile(file));
    }
    transaction.Commit();
  }

  db.SetUpTeam({"alice", "bob"});
  const HostText users[2] = {OLESTR("alice"), OLESTR("bob")};
  const std::string logins[2] = {"alice", "bob"};
  Contenders contenders;
  for (int i = 0; i < 2; ++i) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(0, pipe(toChild));
    ASSERT_EQ(0, pipe(fromChild));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(toChild[1]);
      close(fromChild[0]);
      if (i == 1) {
        close(contenders.orders[0]);
        close(contenders.reports[0]);
      }
      Contend(db.ConninfoAs(logins[i]), users[i], toChild[0], fromChild[1]);
    }
    close(toChild[0]);
    close(fromChild[1]);
    contenders.pids[i] = pid;
    contenders.orders[i] = toChild[1];
    contenders.reports[i] = fromChild[0];
  }
  for (int i = 0; i < 2; ++i) ASSERT_EQ(kReady, Report(contenders.reports[i]));

  int wins[2] = {0, 0};
  for (int32_t oid = 1; oid <= kRounds; ++oid) {
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(static_cast<ssize_t>(sizeof oid), write(contenders.orders[i], &oid, sizeof oid));
    }
    const char outcomes[2] = {Report(contenders.reports[0]), Report(contenders.reports[1])};
    ASSERT_TRUE((outcomes[0] == kWon && outcomes[1] == kRefused) ||
                (outcomes[0] == kRefused && outcomes[1] == kWon))
        << "round " << oid << ": " << outcomes[0] << " " << outcomes[1];
    const int winner = outcomes[0] == kWon ? 0 : 1;
    ++wins[winner];
    TeamStore::Transaction reading(*store, Kind::kRead);
    EXPECT_EQ(users[winner], store->FindFile(oid, false)->checkoutOwner) << "round " << oid;
    reading.Commit();
  }
  // Not a requirement, but a race that one side always wins would not be testing much.
  std::printf("alice won %d, bob won %d of %d rounds\n", wins[0], wins[1], kRounds);
}

}  // namespace
}  // namespace qv::team
