#pragma once
// A raw HTTP client and a server runner for the in-process socket tests.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "http/uhttpd.h"
#include "platform/socket.h"

namespace http_test {

// A port that was free a moment ago on 127.0.0.1.
inline uint16_t freePort() {
  platform::Socket s = platform::Socket::createTcp();
  s.bind("127.0.0.1", 0);
  return s.localAddress()->port;
}

// One response as read from the wire.
struct Response {
  std::string head;  // status line and headers, without the empty line
  std::string body;
  std::string statusLine() const { return head.substr(0, head.find("\r\n")); }
  // The value of a header (first match, exact name), or nothing.
  std::optional<std::string> header(const std::string& name) const {
    size_t pos = head.find("\r\n" + name + ": ");
    if (pos == std::string::npos) return std::nullopt;
    size_t start = pos + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

class Client {
 public:
  explicit Client(uint16_t port) {
    socket_ = platform::Socket::createTcp();
    connected_ = socket_.connect("127.0.0.1", port, 2000);
  }
  bool connected() const { return connected_; }

  void send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      if (socket_.waitWritable(2000) != platform::WaitResult::kReady) return;
      platform::IoResult r = socket_.send(data.data() + sent, data.size() - sent);
      if (r.error) return;
      sent += r.bytes;
    }
  }

  // Reads one complete response (head and Content-Length bytes of body);
  // nothing when the connection closes or nothing comes within the wait.
  std::optional<Response> read(int timeout_ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        Response r;
        r.head = buffer_.substr(0, end);
        auto length = r.header("Content-Length");
        size_t body_length = length ? std::stoul(*length) : 0;
        if (buffer_.size() >= end + 4 + body_length) {
          r.body = buffer_.substr(end + 4, body_length);
          buffer_.erase(0, end + 4 + body_length);
          return r;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // True when the server closes the connection within the wait (unread
  // bytes are discarded).
  bool closedByServer(int timeout_ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(deadline)) buffer_.clear();
    return peer_closed_;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      char chunk[4096];
      platform::IoResult r = socket_.receive(chunk, sizeof chunk);
      if (r.bytes > 0) {
        buffer_.append(chunk, r.bytes);
        return true;
      }
      if (r.closed || r.error) {
        peer_closed_ = true;
        return false;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      socket_.waitReadable(static_cast<int>(std::min<long long>(left, 200)));
    }
  }

  platform::Socket socket_;
  bool connected_ = false;
  bool peer_closed_ = false;
  std::string buffer_;
};

// Runs a server on its own thread until destroyed.
class RunningServer {
 public:
  // Starts Run(config) with "Port", "BindAddress" and "SocketReuse" filled in
  // and waits until it listens (or Run failed).
  explicit RunningServer(http::Config config) : server_(http::UHTTPDNEW()) {
    port_ = freePort();
    config.set("Port", static_cast<int>(port_));
    config.set("BindAddress", "127.0.0.1");
    config.set("SocketReuse", true);
    thread_ = std::thread([this, config] { result_ = server_->Run(config); done_ = true; });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->IsRunning() && !done_ && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~RunningServer() { stop(); }

  // Stops the server and waits for Run to return; its result.
  bool stop() {
    if (thread_.joinable()) {
      server_->Stop();
      thread_.join();
    }
    return result_;
  }

  uint16_t port() const { return port_; }
  http::UHttpd& server() { return *server_; }
  bool running() const { return server_->IsRunning(); }

 private:
  std::unique_ptr<http::UHttpd> server_;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  bool result_ = false;
};

}  // namespace http_test
