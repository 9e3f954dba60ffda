/*
 * Implements the socket interface on POSIX, where each handle is an int file descriptor kept in an
 * intptr_t, with -1 meaning no socket. Descriptors stay in blocking mode: receive and send are
 * non-blocking only per call, through MSG_DONTWAIT, and connect switches to non-blocking mode just
 * while it runs. Callers first wait with waitReadable or waitWritable, which use poll, and then
 * move data. Failures leave their code in errno for lastErrorText.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int fd(intptr_t handle) { return static_cast<int>(handle); }

// poll counts POLLERR and POLLHUP as ready too, so a broken socket reports kReady and the
// following receive or send returns its error.
WaitResult waitFor(intptr_t handle, short events, int timeout_ms) {
  pollfd p{fd(handle), events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return WaitResult::kReady;
    if (rc == 0) return WaitResult::kTimeout;
    // A signal interrupting the wait is not a socket failure; the caller's
    // poll interval is short, so waiting the full interval again is harmless.
    if (errno != EINTR) return WaitResult::kError;
  }
}

// Converts network byte order to host order, so port bytes 0x1F 0x90 give 8080; any family other
// than IPv4 gives nothing.
std::optional<SocketAddress> toAddress(const sockaddr_in& in) {
  if (in.sin_family != AF_INET) return std::nullopt;
  return SocketAddress{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
}

}  // namespace

// The self-check matters: without it, close() would drop the handle and release() would then take
// back only -1.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

// SOCK_CLOEXEC keeps the descriptor from being inherited across exec by started programs; a failed
// ::socket gives -1, which is an invalid Socket.
Socket Socket::createTcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

void Socket::close() {
  if (handle_ >= 0) {
    ::close(fd(handle_));
    handle_ = -1;
  }
}

bool Socket::setReuseAddress() {
  int one = 1;
  return ::setsockopt(fd(handle_), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool Socket::setNoDelay() {
  int one = 1;
  return ::setsockopt(fd(handle_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

// The IPv4 socket address of a dotted address and a port; false (errno
// EINVAL) for text that is not a dotted IPv4 address.
static bool socketAddress(const std::string& address, uint16_t port, sockaddr_in& in) {
  auto ip = parseIpv4(address);
  if (!ip) {
    errno = EINVAL;
    return false;
  }
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(*ip);
  return true;
}

bool Socket::bind(const std::string& address, uint16_t port) {
  sockaddr_in in{};
  if (!socketAddress(address, port, in)) return false;
  return ::bind(fd(handle_), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool Socket::listen(int backlog) { return ::listen(fd(handle_), backlog) == 0; }

bool Socket::connect(const std::string& address, uint16_t port, int timeout_ms) {
  sockaddr_in in{};
  if (!socketAddress(address, port, in)) return false;
  // In non-blocking mode connect returns EINPROGRESS at once, so the wait is bounded by
  // timeout_ms; the original flags are put back afterwards whatever the outcome.
  int flags = ::fcntl(fd(handle_), F_GETFL);
  ::fcntl(fd(handle_), F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd(handle_), reinterpret_cast<const sockaddr*>(&in), sizeof in);
  bool ok = rc == 0;
  if (!ok && errno == EINPROGRESS && waitWritable(timeout_ms) == WaitResult::kReady) {
    int err = 0;
    socklen_t len = sizeof err;
    // Writability only says the attempt ended; SO_ERROR says how, and copying it to errno lets
    // lastErrorText report, for example, ECONNREFUSED.
    ok = ::getsockopt(fd(handle_), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    if (!ok) errno = err;
  }
  ::fcntl(fd(handle_), F_SETFL, flags);
  return ok;
}

WaitResult Socket::waitReadable(int timeout_ms) const { return waitFor(handle_, POLLIN, timeout_ms); }

WaitResult Socket::waitWritable(int timeout_ms) const { return waitFor(handle_, POLLOUT, timeout_ms); }

Socket Socket::accept() const {
  // The peer address is not collected here; peerAddress reads it when needed.
  return Socket(::accept4(fd(handle_), nullptr, nullptr, SOCK_CLOEXEC));
}

IoResult Socket::receive(char* buffer, size_t size) const {
  for (;;) {
    // n > 0 gives the bytes, 0 means the peer closed, EINTR retries, and EAGAIN gives the all-zero
    // "would block" result.
    ssize_t n = ::recv(fd(handle_), buffer, size, MSG_DONTWAIT);
    if (n > 0) return {static_cast<size_t>(n), false, 0};
    if (n == 0) return {0, true, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return {0, false, errno};
  }
}

IoResult Socket::send(const char* data, size_t size) const {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE; n is 0 only when
    // size is 0.
    ssize_t n = ::send(fd(handle_), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {static_cast<size_t>(n), false, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return {0, false, errno};
  }
}

void Socket::shutdownBoth() const {
  if (handle_ >= 0) ::shutdown(fd(handle_), SHUT_RDWR);
}

std::optional<SocketAddress> Socket::peerAddress() const {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  // Fails, for example with ENOTCONN, on a socket that is not connected.
  if (::getpeername(fd(handle_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return std::nullopt;
  return toAddress(in);
}

std::optional<SocketAddress> Socket::localAddress() const {
  sockaddr_in in{};
  socklen_t len = sizeof in;
  if (::getsockname(fd(handle_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return std::nullopt;
  return toAddress(in);
}

std::string lastErrorText() { return errorText(errno); }

std::string errorText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  // A null text falls back to a plain number, for example "error 22".
  return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

}  // namespace platform
