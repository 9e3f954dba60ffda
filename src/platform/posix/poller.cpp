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

bool control(int poll_fd, int op, intptr_t handle, uint64_t key) {
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = key;
  return ::epoll_ctl(poll_fd, op, static_cast<int>(handle), &ev) == 0;
}

}  // namespace

Poller::Poller() {
  poll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (poll_fd_ >= 0 && wake_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    ::epoll_ctl(poll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  }
}

Poller::~Poller() {
  if (poll_fd_ >= 0) ::close(poll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Poller::valid() const { return poll_fd_ >= 0 && wake_fd_ >= 0; }

bool Poller::watch(intptr_t handle, uint64_t key) {
  return control(poll_fd_, EPOLL_CTL_ADD, handle, key);
}

bool Poller::rearm(intptr_t handle, uint64_t key) {
  return control(poll_fd_, EPOLL_CTL_MOD, handle, key);
}

void Poller::forget(intptr_t handle) {
  ::epoll_ctl(poll_fd_, EPOLL_CTL_DEL, static_cast<int>(handle), nullptr);
}

void Poller::wait(std::vector<PollEvent>& events, int timeout_ms) {
  events.clear();
  epoll_event ready[kMaxEventsPerWait];
  int n = ::epoll_wait(poll_fd_, ready, kMaxEventsPerWait, timeout_ms);
  // An interrupted wait reports nothing; the caller's loop waits again.
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.u64 == kWakeKey) {
      uint64_t count = 0;
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
      continue;
    }
    bool hangup = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
    events.push_back(PollEvent{ready[i].data.u64, hangup});
  }
}

void Poller::wake() {
  uint64_t one = 1;
  // A full counter already means a wake is pending.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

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
