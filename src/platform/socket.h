#pragma once
// TCP/IPv4 sockets for the HTTP server and its tests. Everything that differs
// between operating systems (handles, error texts, waiting for readiness)
// stays behind this interface, so a Windows build needs only a second .cpp.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 address in host byte order and a port.
struct SocketAddress {
  uint32_t ip = 0;
  uint16_t port = 0;
};

// Reads a dotted IPv4 address ("127.0.0.1"); nothing for any other text.
std::optional<uint32_t> parseIpv4(std::string_view text);

// Writes an address in host byte order as dotted text.
std::string formatIpv4(uint32_t ip);

// The outcome of waiting for a socket to become readable or writable.
enum class WaitResult { kReady, kTimeout, kError };

// The outcome of one receive or send without waiting.
struct IoResult {
  // Bytes moved; 0 with `closed` false and `error` 0 means "would block".
  size_t bytes = 0;
  // The peer closed its side (receive only).
  bool closed = false;
  // The system's error code, 0 when none.
  int error = 0;
};

// Owns one socket handle and closes it when destroyed. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(intptr_t handle) : handle_(handle) {}
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  // Opens a new TCP/IPv4 stream socket; an invalid Socket on failure (see lastErrorText).
  static Socket createTcp();

  bool valid() const { return handle_ >= 0; }
  intptr_t handle() const { return handle_; }
  intptr_t release() {
    intptr_t h = handle_;
    handle_ = -1;
    return h;
  }
  // Closes the handle if one is held; safe to call twice.
  void close();

  // Enables address reuse on a listening socket. False on failure.
  bool setReuseAddress();
  // Disables Nagle's algorithm so small responses leave at once. False on failure.
  bool setNoDelay();
  // Binds to the dotted IPv4 address and port. False on failure or a bad address text.
  bool bind(const std::string& address, uint16_t port);
  // Starts listening with the given backlog. False on failure.
  bool listen(int backlog);
  // Connects to the address and port, waiting at most timeout_ms. False on failure.
  bool connect(const std::string& address, uint16_t port, int timeout_ms);

  // Waits at most timeout_ms for the socket to become readable (or, when
  // listening, for a pending connection).
  WaitResult waitReadable(int timeout_ms) const;
  // Waits at most timeout_ms for the socket to accept more data.
  WaitResult waitWritable(int timeout_ms) const;

  // Takes one pending connection; an invalid Socket when none could be taken.
  Socket accept() const;
  // Receives up to `size` bytes without waiting.
  IoResult receive(char* buffer, size_t size) const;
  // Sends up to `size` bytes without waiting; never raises SIGPIPE.
  IoResult send(const char* data, size_t size) const;
  // Shuts both directions down; the handle stays open until close().
  void shutdownBoth() const;

  // The peer's address, when it can be read.
  std::optional<SocketAddress> peerAddress() const;
  // The local address, when it can be read.
  std::optional<SocketAddress> localAddress() const;

 private:
  intptr_t handle_ = -1;
};

// The text of the last socket error of the calling thread.
std::string lastErrorText();
// The text for a given system error code.
std::string errorText(int code);

}  // namespace platform
