#include "platform/socket.h"

#include <climits>
#include <mutex>

#include "platform/windows/wide.h"
#include "platform/windows/winsock.h"

namespace platform {

namespace win {

bool startWinsock() {
  static int result = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (result != 0) ::WSASetLastError(result);
  return result == 0;
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace win

namespace {

SOCKET sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

// A new socket handle as the class holds it: INVALID_SOCKET becomes -1, and
// every socket is non-blocking from the start, as the interface promises
// that receive, send and accept never wait.
intptr_t adopt(SOCKET s) {
  if (s == INVALID_SOCKET) return -1;
  if (!win::setNonBlocking(s)) {
    int e = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(e);
    return -1;
  }
  return static_cast<intptr_t>(s);
}

WaitResult waitFor(intptr_t handle, short events, int timeout_ms) {
  WSAPOLLFD p{sock(handle), events, 0};
  int rc = ::WSAPoll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
  if (rc > 0) return WaitResult::kReady;
  return rc == 0 ? WaitResult::kTimeout : WaitResult::kError;
}

std::optional<SocketAddress> toAddress(const sockaddr_in& in) {
  if (in.sin_family != AF_INET) return std::nullopt;
  return SocketAddress{ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
}

// The IPv4 socket address of a dotted address and a port; false (error
// WSAEINVAL) for text that is not a dotted IPv4 address.
bool socketAddress(const std::string& address, uint16_t port, sockaddr_in& in) {
  auto ip = parseIpv4(address);
  if (!ip) {
    ::WSASetLastError(WSAEINVAL);
    return false;
  }
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(*ip);
  return true;
}

int clampSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Socket Socket::createTcp() {
  if (!win::startWinsock()) return Socket();
  // Not inheritable: a program the server starts must not hold its sockets.
  return Socket(adopt(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
}

void Socket::close() {
  if (handle_ >= 0) {
    ::closesocket(sock(handle_));
    handle_ = -1;
  }
}

// Windows' SO_REUSEADDR lets a second socket bind a port another one is
// listening on, so a second server would share the port silently. What the
// option achieves on Linux (a restart binds at once though connections of
// the last run linger) is Windows' default; SO_EXCLUSIVEADDRUSE adds that no
// other socket can take the port while the server holds it.
bool Socket::setReuseAddress() {
  BOOL on = TRUE;
  return ::setsockopt(sock(handle_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0;
}

bool Socket::setNoDelay() {
  BOOL on = TRUE;
  return ::setsockopt(sock(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool Socket::bind(const std::string& address, uint16_t port) {
  sockaddr_in in{};
  if (!socketAddress(address, port, in)) return false;
  return ::bind(sock(handle_), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0;
}

bool Socket::listen(int backlog) { return ::listen(sock(handle_), backlog) == 0; }

bool Socket::connect(const std::string& address, uint16_t port, int timeout_ms) {
  sockaddr_in in{};
  if (!socketAddress(address, port, in)) return false;
  if (::connect(sock(handle_), reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) return true;
  if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
  // select, not WSAPoll: WSAPoll of Windows 10 before version 2004 never
  // reports a refused connection, so the wait would last the whole limit.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock(handle_), &writable);
  FD_SET(sock(handle_), &failed);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  int rc = ::select(0, nullptr, &writable, &failed, timeout_ms < 0 ? nullptr : &limit);
  if (rc == 0) {
    ::WSASetLastError(WSAETIMEDOUT);
    return false;
  }
  if (rc < 0) return false;
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(sock(handle_), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return false;
  if (err != 0) ::WSASetLastError(err);
  return err == 0;
}

WaitResult Socket::waitReadable(int timeout_ms) const { return waitFor(handle_, POLLRDNORM, timeout_ms); }

WaitResult Socket::waitWritable(int timeout_ms) const { return waitFor(handle_, POLLWRNORM, timeout_ms); }

Socket Socket::accept() const { return Socket(adopt(::accept(sock(handle_), nullptr, nullptr))); }

IoResult Socket::receive(char* buffer, size_t size) const {
  int n = ::recv(sock(handle_), buffer, clampSize(size), 0);
  if (n > 0) return {static_cast<size_t>(n), false, 0};
  if (n == 0) return {0, true, 0};
  int e = ::WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return {};
  return {0, false, e};
}

IoResult Socket::send(const char* data, size_t size) const {
  // Windows has no SIGPIPE: a send to a closed peer only fails.
  int n = ::send(sock(handle_), data, clampSize(size), 0);
  if (n >= 0) return {static_cast<size_t>(n), false, 0};
  int e = ::WSAGetLastError();
  if (e == WSAEWOULDBLOCK) return {};
  return {0, false, e};
}

void Socket::shutdownBoth() const {
  if (handle_ >= 0) ::shutdown(sock(handle_), SD_BOTH);
}

std::optional<SocketAddress> Socket::peerAddress() const {
  sockaddr_in in{};
  int len = sizeof in;
  if (::getpeername(sock(handle_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return std::nullopt;
  return toAddress(in);
}

std::optional<SocketAddress> Socket::localAddress() const {
  sockaddr_in in{};
  int len = sizeof in;
  if (::getsockname(sock(handle_), reinterpret_cast<sockaddr*>(&in), &len) != 0) return std::nullopt;
  return toAddress(in);
}

std::string lastErrorText() { return errorText(::WSAGetLastError()); }

std::string errorText(int code) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) return "error " + std::to_string(code);
  std::wstring_view view(text, n);
  // The system's texts end in a line break.
  while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) view.remove_suffix(1);
  std::string out = win::toUtf8(view);
  ::LocalFree(text);
  return out;
}

}  // namespace platform
