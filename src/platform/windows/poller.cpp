#include "platform/poller.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "platform/windows/winsock.h"

namespace platform {

namespace {

// The key of the wake-up socket; socket keys never take it.
constexpr uint64_t kWakeKey = std::numeric_limits<uint64_t>::max();

}  // namespace

// WSAPoll keeps no list between calls, so the poller keeps it: every watched
// socket with its key and whether it is armed. A socket that reported is
// disarmed until rearm(), as an epoll one-shot registration is.
//
// The wake-up is a UDP socket on the loopback address that wake() sends a
// datagram to; the waiting thread polls it with the others and drains it.
struct Poller::State {
  struct Entry {
    uint64_t key = 0;
    bool armed = false;
  };
  SOCKET wake = INVALID_SOCKET;
  sockaddr_in wake_address{};
  std::mutex mutex;  // guards `watched`
  std::unordered_map<SOCKET, Entry> watched;
  // True while a wait runs; a socket (re)armed from another thread then
  // ends the wait, so the new registration takes effect at once as it does
  // with epoll.
  std::atomic<bool> waiting{false};
  // Reused between waits: the sockets polled and their keys, same order.
  std::vector<WSAPOLLFD> fds;
  std::vector<uint64_t> keys;

  bool arm(intptr_t handle, uint64_t key, bool must_exist) {
    {
      std::lock_guard lock(mutex);
      auto it = watched.find(static_cast<SOCKET>(handle));
      if ((it != watched.end()) != must_exist) {
        ::WSASetLastError(must_exist ? WSAENOTSOCK : WSAEINVAL);
        return false;
      }
      watched[static_cast<SOCKET>(handle)] = Entry{key, true};
    }
    return true;
  }
};

Poller::Poller() : state_(std::make_unique<State>()) {
  if (!win::startWinsock()) return;
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return;
  sockaddr_in& a = state_->wake_address;
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !win::setNonBlocking(s)) {
    ::closesocket(s);
    return;
  }
  state_->wake = s;
}

Poller::~Poller() {
  if (state_->wake != INVALID_SOCKET) ::closesocket(state_->wake);
}

bool Poller::valid() const { return state_->wake != INVALID_SOCKET; }

bool Poller::watch(intptr_t handle, uint64_t key) {
  if (!state_->arm(handle, key, false)) return false;
  if (state_->waiting.load()) wake();
  return true;
}

bool Poller::rearm(intptr_t handle, uint64_t key) {
  if (!state_->arm(handle, key, true)) return false;
  if (state_->waiting.load()) wake();
  return true;
}

void Poller::forget(intptr_t handle) {
  std::lock_guard lock(state_->mutex);
  state_->watched.erase(static_cast<SOCKET>(handle));
}

void Poller::wait(std::vector<PollEvent>& events, int timeout_ms) {
  events.clear();
  State& st = *state_;
  st.fds.clear();
  st.keys.clear();
  // Set before the list is read: a socket armed after that sends a wake-up
  // the poll below sees, so no registration waits out the whole time-out.
  st.waiting.store(true);
  st.fds.push_back(WSAPOLLFD{st.wake, POLLRDNORM, 0});
  st.keys.push_back(kWakeKey);
  {
    std::lock_guard lock(st.mutex);
    for (const auto& [s, entry] : st.watched) {
      if (!entry.armed) continue;
      st.fds.push_back(WSAPOLLFD{s, POLLRDNORM, 0});
      st.keys.push_back(entry.key);
    }
  }
  int n = ::WSAPoll(st.fds.data(), static_cast<ULONG>(st.fds.size()), timeout_ms < 0 ? -1 : timeout_ms);
  st.waiting.store(false);
  if (n <= 0) return;
  std::lock_guard lock(st.mutex);
  for (size_t i = 0; i < st.fds.size(); ++i) {
    short revents = st.fds[i].revents;
    if (revents == 0) continue;
    if (st.keys[i] == kWakeKey) {
      char drain[64];
      while (::recv(st.wake, drain, sizeof drain, 0) >= 0) {
      }
      continue;
    }
    // Forgotten or watched under another key since the poll began: stale.
    auto it = st.watched.find(st.fds[i].fd);
    if (it == st.watched.end() || it->second.key != st.keys[i] || !it->second.armed) continue;
    it->second.armed = false;
    bool hangup = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    events.push_back(PollEvent{st.keys[i], hangup});
  }
}

void Poller::wake() {
  // A full receive buffer already means a wake is pending.
  char one = 1;
  ::sendto(state_->wake, &one, 1, 0, reinterpret_cast<const sockaddr*>(&state_->wake_address),
           sizeof state_->wake_address);
}

// Windows sets no per-process limit on sockets that a program could raise:
// they are bounded by memory only.
size_t raiseOpenHandleLimit() { return std::numeric_limits<size_t>::max(); }

}  // namespace platform
