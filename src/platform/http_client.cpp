#include "platform/http_client.h"

#include <chrono>

#include "platform/socket.h"

namespace platform {

std::optional<std::string> httpGetLocal(int port, const std::string& path, int timeout_ms) {
  if (port < 1 || port > 65535) return std::nullopt;
  Socket s = Socket::createTcp();
  if (!s.valid() || !s.connect("127.0.0.1", static_cast<uint16_t>(port), timeout_ms)) return std::nullopt;
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Milliseconds left until the shared deadline, never negative.
  auto remaining = [&] {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(left.count() > 0 ? left.count() : 0);
  };
  size_t sent = 0;
  // A send may take only part of the request, so it repeats until every byte is out.
  while (sent < request.size()) {
    if (s.waitWritable(remaining()) != WaitResult::kReady) return std::nullopt;
    IoResult r = s.send(request.data() + sent, request.size() - sent);
    if (r.error) return std::nullopt;
    sent += r.bytes;
  }
  std::string response;
  char buf[4096];
  // With HTTP/1.0 and "Connection: close", the body ends only when the peer closes.
  while (true) {
    if (s.waitReadable(remaining()) != WaitResult::kReady) return std::nullopt;
    IoResult r = s.receive(buf, sizeof buf);
    if (r.error) return std::nullopt;
    if (r.closed) break;
    response.append(buf, r.bytes);
  }
  // The body follows the first blank line; the status code is not checked.
  size_t body = response.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return response.substr(body + 4);
}

}  // namespace platform
