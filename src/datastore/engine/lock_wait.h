#pragma once
// How long a writer waits for a lock. The usual budget is a number of tries
// with a pause between them (about one second for a record or file lock).
// While this process's books are busy, that is while a reader holds the
// gate of an environment or a write of several rows is under way, a lock
// held by another thread is released as soon as that work is done, and the
// holder may itself be waiting for the readers to finish: a writer then goes
// on trying, up to busyLockWait() seconds in all, instead of answering "Lock
// failed" only because reports are running or the machine is slow.
#include <functional>

namespace datastore::engine {

// Marks the books busy while it lives (a reader gate held, a write of
// several rows under way). Any thread; marks nest and add up.
class BusyMark {
 public:
  BusyMark();
  ~BusyMark();
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
};

// Whether a BusyMark of another thread lives in this process.
bool booksBusy();

// The longest wait, in seconds from the first try, for a lock while the
// books are busy (default 30; never below the usual budget).
void setBusyLockWait(double seconds);
double busyLockWait();

// Calls `attempt` until it answers true: `attempts` times with `pause`
// seconds after each failure, then on with the same pause for as long as the
// books were seen busy within the last `attempts` * `pause` seconds (a holder
// between two steps of its write is still waited for), until busyLockWait()
// seconds have passed since the first try. False when the lock was not had.
bool retryLock(const std::function<bool()>& attempt, int attempts, double pause);

}  // namespace datastore::engine
