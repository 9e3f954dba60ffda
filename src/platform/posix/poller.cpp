/*
 * Implements Poller on Linux with epoll. Each socket is registered one-shot for readability under
 * the caller's key, and an eventfd under a reserved key lets other threads end a wait. wait()
 * gathers up to 256 ready events, drains the eventfd when it fires and reports the rest as
 * PollEvents. A reported socket stays silent until rearm() re-registers it with EPOLL_CTL_MOD.
 */
#include "platform/poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace platform {

namespace {

// The key of the wake-up descriptor; socket keys never take it.
constexpr uint64_t kWakeKey = std::numeric_limits<uint64_t>::max();
constexpr int kMaxEventsPerWait = 256;

// watch and rearm use the same registration. EPOLLRDHUP makes a peer's shutdown of its writing
// side wake the watcher even when no data arrives.
bool control(int poll_fd, int op, intptr_t handle, uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = key;
  return ::epoll_ctl(poll_fd, op, static_cast<int>(handle), &ev) == 0;
}

}  // namespace

// An epoll descriptor (which keeps the list of watched sockets) and an
// eventfd counter for the wake-up.
struct Poller::State {
  int poll_fd = -1;
  int wake_fd = -1;
};

// If either descriptor fails to open, valid() is false and the wake-up is never registered.
Poller::Poller() : state_(std::make_unique<State>()) {
  state_->poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  // Non-blocking, so that wait() can drain it until a read fails and wake() never blocks on a full
  // counter.
  state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (valid()) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(state_->poll_fd, EPOLL_CTL_ADD, state_->wake_fd, &ev);
  }
}

Poller::~Poller() {
  if (state_->poll_fd >= 0) ::close(state_->poll_fd);
  if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

bool Poller::valid() const { return state_->poll_fd >= 0 && state_->wake_fd >= 0; }

bool Poller::watch(intptr_t handle, uint64_t key) {
  return control(state_->poll_fd, EPOLL_CTL_ADD, handle, key);
}

bool Poller::rearm(intptr_t handle, uint64_t key) {
  return control(state_->poll_fd, EPOLL_CTL_MOD, handle, key);
}

void Poller::forget(intptr_t handle) {
  ::epoll_ctl(state_->poll_fd, EPOLL_CTL_DEL, static_cast<int>(handle), nullptr);
}

void Poller::wait(std::vector<PollEvent>& events, int timeout_ms) {
  events.clear();
  epoll_event ready[kMaxEventsPerWait];
  int n = ::epoll_wait(state_->poll_fd, ready, kMaxEventsPerWait, timeout_ms);
  // An interrupted wait reports nothing; the caller's loop waits again.
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u64 == kWakeKey) {
      uint64_t count = 0;
      // One read returns and resets the whole counter; the loop ends when the non-blocking read
      // finds it empty.
      while (::read(state_->wake_fd, &count, sizeof count) > 0) {
      }
      continue;
    }
    // EPOLLRDHUP alone is not a hangup here; such a socket is reported as readable, and its read
    // sees end of file.
    bool hangup = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    events.push_back(PollEvent{ready[i].data.u64, hangup});
  }
}

void Poller::wake() {
  uint64_t one = 1;
  // A full counter already means a wake is pending.
  [[maybe_unused]] ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
}

// Raises the soft limit to the hard limit, which needs no privilege, then reads back the limit
// actually in force. It assumes 1024 if the limit cannot be read, and reports an unlimited limit
// as the largest size_t.
size_t raiseOpenHandleLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<size_t>::max()
                                         : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace platform
