#include "datastore/engine/lock_wait.h"

#include <atomic>
#include <chrono>
#include <optional>

#include "datastore/engine/os_file.h"

namespace datastore::engine {

namespace {

std::atomic<int> g_busy{0};            // live BusyMarks of every thread
std::atomic<double> g_busy_wait{30.0};  // seconds
thread_local int t_own_busy = 0;       // the calling thread's own marks

}  // namespace

BusyMark::BusyMark() {
  g_busy.fetch_add(1);
  ++t_own_busy;
}
BusyMark::~BusyMark() {
  --t_own_busy;
  g_busy.fetch_sub(1);
}

// A thread's own write does not count: what it waits for is someone else's.
bool booksBusy() { return g_busy.load() - t_own_busy > 0; }

void setBusyLockWait(double seconds) { g_busy_wait.store(seconds > 0 ? seconds : 0); }
double busyLockWait() { return g_busy_wait.load(); }

bool retryLock(const std::function<bool()>& attempt, int attempts, double pause) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  Clock::time_point start = Clock::now();
  // The usual budget, from the last moment the books were seen busy: a
  // holder between two steps of its write (no mark for an instant) is still
  // waited for.
  std::optional<Clock::time_point> last_busy;
  double budget = attempts * pause;
  for (int i = 0;; ++i) {
    if (attempt()) return true;
    if (booksBusy()) last_busy = Clock::now();
    bool usual = i + 1 < attempts;
    bool busy = last_busy && seconds(*last_busy) < budget && seconds(start) < busyLockWait();
    if (!usual && !busy) break;
    sleepSeconds(pause);
  }
  sleepSeconds(pause);
  return false;
}

}  // namespace datastore::engine
