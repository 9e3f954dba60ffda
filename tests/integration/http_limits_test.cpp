// What one client cannot do to the server: crash it with a deeply nested
// body or token, starve others by holding connections open, or make it hold
// a body larger than a JSON request can be.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/suites.h"
#include "platform/socket.h"
#include "process/utils.h"

using itest::Response;

namespace {

// A raw connection held open by the test.
class Connection {
 public:
  explicit Connection(int port) {
    socket_ = platform::Socket::createTcp();
    connected_ = socket_.connect("127.0.0.1", static_cast<uint16_t>(port), 5000);
  }
  bool connected() const { return connected_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      if (socket_.waitWritable(5000) != platform::WaitResult::kReady) return false;
      platform::IoResult r = socket_.send(data.data(), data.size());
      if (r.error) return false;
      data.remove_prefix(r.bytes);
    }
    return true;
  }

  // The head of the next answer (up to its empty line), or nothing when the
  // connection closes or nothing comes within the wait. The body, if any,
  // stays unread.
  std::optional<std::string> readHead(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string got;
    while (got.find("\r\n\r\n") == std::string::npos) {
      char c;
      platform::IoResult r = socket_.receive(&c, 1);
      if (r.bytes == 1) {
        got.push_back(c);
        continue;
      }
      if (r.closed || r.error || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      socket_.waitReadable(100);
    }
    return got;
  }

  // True when the server closes the connection within the wait.
  bool closedByServer(int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      char buf[4096];
      platform::IoResult r = socket_.receive(buf, sizeof buf);
      if (r.closed || r.error) return true;
      if (r.bytes == 0) socket_.waitReadable(100);
    }
    return false;
  }

 private:
  platform::Socket socket_;
  bool connected_ = false;
};

class HttpLimits : public itest::ServerSuite {
 protected:
  // The server still answers a ping on a fresh connection.
  static void expectAlive() {
    Response r = server_->request("GET", "/api/ping");
    EXPECT_EQ(r.status, 200) << r.head;
  }
};

TEST_F(HttpLimits, DeeplyNestedBodiesAndTokensAreRefusedWhileTheServerLives) {
  // A body nested past the reader's limit does not parse: like any such body
  // it is no body, and "/ping" needs none.
  std::string deep(200000, '[');
  Response r = server_->request("POST", "/api/ping", deep);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.rfind(R"({"ok":true,"now":")", 0), 0u) << r.body;
  expectAlive();
  // Nested just within the reader's limit is an ordinary (if useless) body.
  r = server_->request("POST", "/api/ping", std::string(100, '[') + std::string(100, ']'));
  EXPECT_EQ(r.status, 200);

  // A token too large for a header comes as a form field.
  for (const std::string& part : {deep, "{\"zep\":" + deep}) {
    std::string token = process::BASE64URLENCODE(part) + "." + process::BASE64URLENCODE(part) + ".x";
    r = server_->request("POST", "/api/userlist", "token=" + token,
                         {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, itest::errdoc::kSessionError);
    expectAlive();
  }
}

// Idle keep-alive clients and clients that never finish their header are
// watched without holding a worker, so others are still served.
TEST_F(HttpLimits, HeldConnectionsDoNotLockOutAFreshClient) {
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 60; ++i) {
    auto c = std::make_unique<Connection>(server_->port());
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send("GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(c->readHead()) << i;
    held.push_back(std::move(c));
  }
  for (int i = 0; i < 60; ++i) {
    auto c = std::make_unique<Connection>(server_->port());
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send("GET /api/ping HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    held.push_back(std::move(c));
  }
  auto start = std::chrono::steady_clock::now();
  Connection fresh(server_->port());
  ASSERT_TRUE(fresh.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<std::string> head = fresh.readHead(10000);
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 OK")) << *head;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpLimits, ABodyOverTheJsonLimitIsRefused413AndTheConnectionClosed) {
  Connection c(server_->port());
  ASSERT_TRUE(c.connected());
  // Announced only: the answer comes before any of the body is sent.
  ASSERT_TRUE(c.send("POST /api/ping HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(16 * 1024 * 1024 + 1) + "\r\n\r\n"));
  std::optional<std::string> head = c.readHead();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 413 Request Entity Too Large")) << *head;
  EXPECT_NE(head->find("Connection: close"), std::string::npos) << *head;
  EXPECT_TRUE(c.closedByServer());
  expectAlive();
}

}  // namespace
