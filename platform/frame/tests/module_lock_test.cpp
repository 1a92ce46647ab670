// The module's lock count.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/frame/module_lock.h"

namespace {

TEST(ModuleLockTest, CountsUpAndDownAndReportsTheNewCount) {
  // The counter is shared by the whole process, so the checks are relative to its value here, not
  // to 0.
  const long base = qv::ModuleLockCount();
  EXPECT_EQ(base + 1, qv::LockModule());
  EXPECT_EQ(base + 2, qv::LockModule());
  EXPECT_EQ(base + 2, qv::ModuleLockCount());
  EXPECT_EQ(base + 1, qv::UnlockModule());
  EXPECT_EQ(base, qv::UnlockModule());
  EXPECT_EQ(base, qv::ModuleLockCount());
}

// Objects of different apartments lock and unlock concurrently; no change may be lost.
TEST(ModuleLockTest, ChangesFromSeveralThreadsAreNotLost) {
  const long base = qv::ModuleLockCount();
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kRounds; ++i) qv::LockModule();
      // Half as many unlocks as locks leaves each thread a surplus of 10000, so a lost change in
      // either direction would alter the total.
      for (int i = 0; i < kRounds / 2; ++i) qv::UnlockModule();
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 * 20000 / 2 = 80000 locks remain.
  EXPECT_EQ(base + kThreads * kRounds / 2, qv::ModuleLockCount());
  // Gives back the surplus, so that the count leaves this test as it entered.
  for (int i = 0; i < kThreads * kRounds / 2; ++i) qv::UnlockModule();
  EXPECT_EQ(base, qv::ModuleLockCount());
}

}  // namespace
