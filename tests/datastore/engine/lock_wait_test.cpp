// How long a writer tries for a lock: the usual budget, and longer only while
// another thread's read or write keeps the books busy.
#include "datastore/engine/lock_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using datastore::engine::BusyMark;
using datastore::engine::retryLock;
using datastore::engine::setBusyLockWait;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Another thread keeps the books busy for `busy_seconds`, then lets the lock
// go (`free` turns true) and ends its mark.
struct BusyHolder {
  std::atomic<bool> free{false};
  std::thread thread;
  explicit BusyHolder(double busy_seconds) {
    std::promise<void> marked;
    thread = std::thread([this, busy_seconds, &marked] {
      BusyMark mark;
      marked.set_value();
      std::this_thread::sleep_for(std::chrono::duration<double>(busy_seconds));
      free = true;
    });
    marked.get_future().wait();
  }
  ~BusyHolder() { thread.join(); }
};

TEST(LockWait, WhileAnotherThreadKeepsTheBooksBusyTheLockIsWaitedForPastTheUsualBudget) {
  setBusyLockWait(10);
  {
    BusyHolder holder(1.6);
    Clock::time_point start = Clock::now();
    EXPECT_TRUE(retryLock([&] { return holder.free.load(); }, 10, 0.1));
    EXPECT_GE(secondsSince(start), 1.5);
  }
  // The longer wait has its bound.
  setBusyLockWait(1.5);
  {
    BusyHolder holder(4);
    Clock::time_point start = Clock::now();
    EXPECT_FALSE(retryLock([&] { return holder.free.load(); }, 10, 0.1));
    double waited = secondsSince(start);
    EXPECT_GE(waited, 1.4);
    EXPECT_LT(waited, 3.5);
  }
  setBusyLockWait(30);
}

TEST(LockWait, QuietBooksOrTheCallersOwnWriteKeepTheUsualBudget) {
  for (bool own_mark : {false, true}) {
    std::optional<BusyMark> mine;
    if (own_mark) mine.emplace();
    Clock::time_point start = Clock::now();
    int tries = 0;
    EXPECT_FALSE(retryLock([&] { return ++tries > 1000; }, 10, 0.1)) << own_mark;
    EXPECT_EQ(tries, 10) << own_mark;
    EXPECT_GE(secondsSince(start), 0.9) << own_mark;
  }
}

}  // namespace
