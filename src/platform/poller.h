#pragma once
// Readiness of many sockets watched from one thread, plus a wake-up other
// threads can send. The HTTP thread parks its waiting connections here:
// epoll on Linux, WSAPoll on Windows.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// One socket that became readable (or was closed or failed).
struct PollEvent {
  uint64_t key = 0;     // the key the socket was watched under
  bool hangup = false;  // the peer closed or the socket failed; a read tells which
};

class Poller {
 public:
  // Opens the poller; valid() tells whether that worked.
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool valid() const;

  // Starts watching a socket for readability under `key` (never kWakeKey).
  // A socket reports once and is then quiet until rearm(); this lets the
  // watching thread hand it elsewhere without racing further reports.
  // False on failure.
  bool watch(intptr_t handle, uint64_t key);
  // Reports the socket again at its next readability.
  bool rearm(intptr_t handle, uint64_t key);
  // Stops watching the socket (before it is closed or handed away for good).
  void forget(intptr_t handle);

  // Waits at most timeout_ms for events and replaces `events` with them
  // (empty after a time-out). A wake() ends the wait early without an event.
  void wait(std::vector<PollEvent>& events, int timeout_ms);

  // Ends a wait in progress on another thread, or the next one. Safe from
  // any thread.
  void wake();

 private:
  // The system's side: its handles and, where the system keeps no list of
  // watched sockets, that list.
  struct State;
  std::unique_ptr<State> state_;
};

// Raises this process's limit of open handles as far as the system allows,
// so that many parked connections do not run out of descriptors. Returns
// the limit now in force.
size_t raiseOpenHandleLimit();

}  // namespace platform
