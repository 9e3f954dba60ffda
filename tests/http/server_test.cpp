/*
 * Exercises the HTTP server end to end over real sockets, sending raw request bytes through Client
 * and checking status lines, headers, bodies and whether the server closed the socket. Most tests
 * share one server that SetUpTestSuite builds from serverConfig. Its log and post-process
 * callbacks run on server threads and fill the shared Logs and post_processed_, so test bodies
 * read them under the mutex or poll with eventually. The standalone tests start their own
 * RunningServer to cover configuration errors, stopping from the idle callback, firewall
 * filtering, worker-pool growth, connection limits and upload temp files.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/response.h"
#include "http/session.h"
#include "http/uhttpd.h"
#include "support/temp_dir.h"
#include "test_client.h"

namespace {

using http_test::Client;
using http_test::Response;
using http_test::RunningServer;

// Waits until `done` holds or about five seconds pass.
template <typename Done>
bool eventually(Done done) {
  // 500 polls of 10 ms give the five-second budget.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check catches a condition that became true during the final sleep.
  return done();
}

// Lines handed to the log callbacks, shared by the suite's server.
struct Logs {
  // Guards both vectors, because server threads append while test bodies read.
  std::mutex mutex;
  std::vector<std::string> access;
  std::vector<std::string> errors;
};

// The callbacks capture logs and post_processed by reference, so both must outlive the server. The
// limits are set just below the oversize cases below: a 1001-byte body, a 600-character path and a
// 2500-byte header.
http::Config serverConfig(Logs& logs, std::atomic<int>& post_processed) {
  http::MountTable mounts;
  mounts.add("/api/ping", [](http::RequestContext& ctx, const std::string&) {
    http::UADDHEADER(ctx, "Content-Type", "application/json");
    http::UWRITE(ctx, "{\"ok\":true}");
  });
  // Writes method|arg|raw body|query "a", with "-" when "a" is absent or not text. For example,
  // POST /api/echo?a=1 with body "hello" gives "POST||hello|1"; arg is empty because the mount is
  // an exact path.
  mounts.add("/api/echo", [](http::RequestContext& ctx, const std::string& arg) {
    const process::Value* a = ctx.GET.asMap().find("a");
    http::UWRITE(ctx, std::string(ctx.serverText("REQUEST_METHOD")) + "|" + arg + "|" +
                          std::string(ctx.serverText("BODY_RAW")) + "|" +
                          (a && a->isText() ? a->asText() : "-"));
  });
  // Writes before throwing, so the 500 test can check that the partial body is still sent.
  mounts.add("/api/fail", [](http::RequestContext& ctx, const std::string&) {
    http::UWRITE(ctx, "partial");
    throw std::runtime_error("handler broke");
  });
  // The session must be started before SESSION is read; the body is the session's _unique value,
  // which the session test compares across requests.
  mounts.add("/api/session", [](http::RequestContext& ctx, const std::string&) {
    http::USESSIONSTART(ctx);
    http::UWRITE(ctx, ctx.SESSION.get("_unique").asText());
  });
  // The wildcard passes the rest of the path as arg, so /files/a/b yields "file:a/b".
  mounts.add("/files/*", [](http::RequestContext& ctx, const std::string& arg) {
    http::UWRITE(ctx, "file:" + arg);
  });
  http::Config config;
  config.set("Mount", mounts);
  // Methods outside this list are expected to get 501, as the DELETE case shows.
  config.set("SupportedMethods", std::vector<std::string>{"GET", "POST", "OPTIONS"});
  config.set("LogAccess", http::LogCallback([&logs](const std::string& line) {
               std::lock_guard lock(logs.mutex);
               logs.access.push_back(line);
             }));
  config.set("LogError", http::LogCallback([&logs](const std::string& line) {
               std::lock_guard lock(logs.mutex);
               logs.errors.push_back(line);
             }));
  // Counts finished requests; the 500 test expects one increment even when the handler throws.
  config.set("PostProcessRequest", http::PostProcessCallback([&post_processed] { ++post_processed; }));
  config.set("MaxBodyBytes", 1000);
  config.set("MaxHeaderBytes", 2000);
  config.set("MaxRequestLineBytes", 500);
  return config;
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Logs is created first because the config captures it.
    logs_ = new Logs;
    server_ = new RunningServer(serverConfig(*logs_, post_processed_));
  }
  static void TearDownTestSuite() {
    // The server goes first, so no callback can write into a deleted Logs.
    delete server_;
    delete logs_;
  }
  static uint16_t port() { return server_->port(); }

  // One request on a fresh connection; the first response.
  static std::optional<Response> ask(const std::string& raw) {
    Client c(port());
    c.send(raw);
    return c.read();
  }

  static RunningServer* server_;
  static Logs* logs_;
  // Atomic because server threads increment it while tests read it.
  static std::atomic<int> post_processed_;
};

RunningServer* ServerTest::server_ = nullptr;
Logs* ServerTest::logs_ = nullptr;
std::atomic<int> ServerTest::post_processed_{0};

TEST_F(ServerTest, PipelinedRequestsInOnePacketAreAnsweredInOrder) {
  ASSERT_TRUE(server_->running());
  Client c(port());
  // All three requests go out in one send. Only Content-Length: 5 marks where "hello" ends, so the
  // parser must start the third request right after it; the third request has no Host header and
  // is still expected to keep the connection alive.
  c.send("GET /api/ping HTTP/1.1\r\nHost: x\r\n\r\n"
         "POST /api/echo?a=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"
         "GET /files/a/b HTTP/1.1\r\n\r\n");
  auto first = c.read();
  auto second = c.read();
  auto third = c.read();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, "{\"ok\":true}");
  EXPECT_EQ(second->body, "POST||hello|1");
  EXPECT_EQ(third->body, "file:a/b");
  EXPECT_EQ(third->header("Connection"), "keep-alive");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Client c(port());
  for (int i = 0; i < 3; ++i) {
    c.send("GET /api/ping HTTP/1.1\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r) << "request " << i;
    EXPECT_EQ(r->statusLine(), "HTTP/1.1 200 OK");
    EXPECT_EQ(r->header("Connection"), "keep-alive");
    EXPECT_EQ(r->header("Content-Type"), "application/json");
    EXPECT_EQ(r->header("Content-Length"), "11");
  }
}

TEST_F(ServerTest, Http10AndConnectionCloseEndTheConnectionAfterTheAnswer) {
  {
    Client c(port());
    c.send("GET /api/ping HTTP/1.0\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    // The status line echoes the client's 1.0 version, no Connection header is sent, and the
    // socket closes after the answer.
    EXPECT_EQ(r->statusLine(), "HTTP/1.0 200 OK");
    EXPECT_FALSE(r->header("Connection"));
    EXPECT_TRUE(c.closedByServer());
  }
  {
    Client c(port());
    // The mixed-case "Close" is still expected to end the connection.
    c.send("GET /api/ping HTTP/1.1\r\nConnection: Close\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(c.closedByServer());
  }
}

TEST_F(ServerTest, MalformedAndUnsupportedRequestsGetTheirStatus) {
  struct Case {
    std::string request;
    std::string status_line;
    bool closes;
  };
  // A missing version or an extra token gives 400 and a close. Unknown versions, including an
  // empty one, give 505 but keep the connection. A bare "HTTP/1" is accepted. Method names are
  // case-sensitive, so "get" gets 501 like DELETE.
  const std::vector<Case> cases = {
      {"GET /api/ping\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET /api/ping HTTP/1.1 x\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
      {"GET /api/ping HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false},
      {"GET /api/ping HTTP/\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", false},
      {"GET /api/ping HTTP/1\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"DELETE /api/ping HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", false},
      {"get /api/ping HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", false},
      {"GET /nowhere HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Client client(port());
    client.send(c.request);
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine(), c.status_line);
    // Cases that keep the connection prove the parser recovered by answering a second request on
    // the same socket.
    if (c.closes) {
      EXPECT_EQ(r->header("Connection"), "close");
      EXPECT_TRUE(client.closedByServer());
    } else {
      // The connection still serves a next request.
      client.send("GET /api/ping HTTP/1.1\r\n\r\n");
      auto next = client.read();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->statusLine(), "HTTP/1.1 200 OK");
    }
  }
}

TEST_F(ServerTest, UnmatchedPathsAnswer404WithAnEmptyHtmlBody) {
  auto r = ask("GET /api/pong HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine(), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r->header("Content-Type"), "text/html");
  EXPECT_EQ(r->header("Content-Length"), "0");
  EXPECT_EQ(r->body, "");
}

TEST_F(ServerTest, AHandlerThatThrowsAnswers500KeepsItsBodyAndClosesTheConnection) {
  // The error-log size and counter are sampled first, so only this request's effects are checked.
  size_t errors_before;
  {
    std::lock_guard lock(logs_->mutex);
    errors_before = logs_->errors.size();
  }
  int post_before = post_processed_;
  Client c(port());
  c.send("GET /api/fail HTTP/1.1\r\n\r\n");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusLine(), "HTTP/1.1 500 Internal Server Error");
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_EQ(r->body, "partial");
  EXPECT_TRUE(c.closedByServer());
  EXPECT_EQ(post_processed_, post_before + 1);
  {
    std::lock_guard lock(logs_->mutex);
    ASSERT_GT(logs_->errors.size(), errors_before);
    // The logged error must carry both the exception text and the error-log banner.
    EXPECT_NE(logs_->errors.back().find("handler broke"), std::string::npos);
    EXPECT_NE(logs_->errors.back().find("ERRORLOG ===="), std::string::npos);
  }
  // A new connection afterwards shows the failure did not stop the server.
  auto after = ask("GET /api/ping HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->statusLine(), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, AmbiguousFramingAndOversizedRequestsAreRefusedAndTheConnectionClosed) {
  struct Case {
    std::string request;
    std::string status_line;
  };
  // Trailing text after a Content-Length, a duplicate Content-Length and chunked Transfer-Encoding
  // are all refused with 400, so the bytes after them are never parsed as another request. 1001
  // exceeds MaxBodyBytes 1000, so it gets 413 before any body arrives. A 600-character path
  // exceeds MaxRequestLineBytes 500, and a 2500-byte header exceeds MaxHeaderBytes 2000; both are
  // refused even when the line is never terminated.
  const std::vector<Case> cases = {
      {"POST /api/echo HTTP/1.1\r\nContent-Length: 5abc\r\n\r\nGET /api/ping HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /api/echo HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 40\r\n\r\nhello",
       "HTTP/1.1 400 Bad Request"},
      {"POST /api/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /api/echo HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large"},
      {"GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 Request-URI Too Long"},
      {"GET /" + std::string(600, 'a'), "HTTP/1.1 414 Request-URI Too Long"},
      {"GET / HTTP/1.1\r\nX: " + std::string(2500, 'b'), "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    Client client(port());
    client.send(c.request);
    auto r = client.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusLine(), c.status_line);
    EXPECT_EQ(r->header("Connection"), "close");
    EXPECT_TRUE(client.closedByServer());
  }
}

TEST_F(ServerTest, ABodyArrivingInPiecesIsReadWhole) {
  Client c(port());
  c.send("POST /api/echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nhello");
  // The pause makes the second half likely to arrive in a separate read. The query has no "a",
  // hence the "-" at the end of the expected body.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send("world");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST||helloworld|-");
}

TEST_F(ServerTest, AccessLogLinesDescribeEachAnswer) {
  auto r = ask("GET /api/ping?z=1 HTTP/1.1\r\nReferer: http://r/\r\nUser-Agent: tester\r\n\r\n");
  ASSERT_TRUE(r);
  // The line is logged right after the response is written.
  std::string line;
  // Keeps the last matching line, since earlier runs of the suite server may have logged similar
  // requests.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(logs_->mutex);
    for (const std::string& l : logs_->access) {
      if (l.find("?z=1") != std::string::npos) line = l;
    }
    return !line.empty();
  }));
  EXPECT_TRUE(line.starts_with("127.0.0.1 - - [")) << line;
  // Expected common-log layout: the client address, two dashes, a UTC timestamp, the quoted
  // request line, status 200, body size 11, then the quoted referer and user agent.
  EXPECT_NE(line.find(" +0000] \"GET /api/ping?z=1 HTTP/1.1\" 200 11 \"http://r/\" \"tester\""),
            std::string::npos)
      << line;
}

TEST_F(ServerTest, ASessionCookieResumesTheSameSession) {
  auto first = ask("GET /api/session HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(first);
  auto cookie = first->header("Set-Cookie");
  ASSERT_TRUE(cookie);
  ASSERT_TRUE(cookie->starts_with("SESSID="));
  EXPECT_TRUE(cookie->ends_with("; path=/"));
  // A new session yields a 64-character _unique value as the body.
  EXPECT_EQ(first->body.size(), 64u);
  // Takes the id from "SESSID=<id>; path=/": it starts after the 7-character "SESSID=" prefix and
  // ends at the ';'.
  std::string id = cookie->substr(7, cookie->find(';') - 7);
  auto second = ask("GET /api/session HTTP/1.1\r\nCookie: SESSID=" + id + "\r\n\r\n");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, first->body);
  EXPECT_FALSE(second->header("Set-Cookie"));
  // An unknown id does not resume anything; a new session and a new cookie are expected.
  auto stranger = ask("GET /api/session HTTP/1.1\r\nCookie: SESSID=unknown\r\n\r\n");
  ASSERT_TRUE(stranger);
  EXPECT_NE(stranger->body, first->body);
  EXPECT_TRUE(stranger->header("Set-Cookie"));
}

// Each case starts from a valid port and bind address and applies one change. Run must return
// false, leave the server stopped, and set cError to a message that begins with the case text;
// "Bind error: " is matched as a prefix because system text follows it. A string "80", ports 0,
// 65536 and 80.5, and a /33 prefix are rejected.
TEST(ServerStart, InvalidConfigurationsFailWithTheirText) {
  struct Case {
    std::function<void(http::Config&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](http::Config& c) { c.set("Unknown", true); }, "Invalid config option 'Unknown'"},
      {[](http::Config& c) { c.set("Port", "80"); }, "Invalid config option 'Port'"},
      {[](http::Config& c) { c.set("SupportedMethods", "GET"); },
       "Invalid config option 'SupportedMethods'"},
      {[](http::Config& c) { c.set("Idle", http::PostProcessCallback()); }, "Invalid config option 'Idle'"},
      {[](http::Config& c) { c.set("SSL", true); }, "SSL not supported"},
      {[](http::Config& c) { c.set("Port", 0); }, "Invalid port number"},
      {[](http::Config& c) { c.set("Port", 65536); }, "Invalid port number"},
      {[](http::Config& c) { c.set("Port", 80.5); }, "Invalid port number"},
      {[](http::Config& c) { c.set("FirewallFilter", "10.0.0.0/33"); }, "Invalid firewall filter"},
      {[](http::Config& c) { c.set("BindAddress", "not-an-address"); }, "Bind error: "},
      {[](http::Config& c) { c.set("MaxBodyBytes", -1); }, "Invalid config option 'MaxBodyBytes'"},
  };
  for (const Case& c : cases) {
    http::Config config;
    // A free port makes sure any failure comes from the case's change and not from binding.
    config.set("Port", static_cast<int>(http_test::freePort()));
    config.set("BindAddress", "127.0.0.1");
    c.change(config);
    auto server = http::UHTTPDNEW();
    EXPECT_FALSE(server->Run(config));
    EXPECT_TRUE(server->cError.starts_with(c.error)) << server->cError << " / expected " << c.error;
    EXPECT_FALSE(server->IsRunning());
  }
}

TEST(ServerStart, ABusyPortFailsWithABindError) {
  // Binding to port 0 lets the system choose a port, and listening keeps it occupied while the
  // server tries to bind it.
  platform::Socket holder = platform::Socket::createTcp();
  ASSERT_TRUE(holder.bind("127.0.0.1", 0));
  ASSERT_TRUE(holder.listen(1));
  http::Config config;
  config.set("Port", static_cast<int>(holder.localAddress()->port));
  config.set("BindAddress", "127.0.0.1");
  auto server = http::UHTTPDNEW();
  EXPECT_FALSE(server->Run(config));
  EXPECT_TRUE(server->cError.starts_with("Bind error: ")) << server->cError;
}

TEST(ServerLifecycle, StopFromTheIdleCallbackEndsRunWithTrue) {
  std::atomic<int> idle_calls{0};
  http::Config config;
  // Stops only on the first call. idle_calls must stay at 1, so the idle callback is not run again
  // once the server has stopped.
  config.set("Idle", http::IdleCallback([&idle_calls](http::UHttpd& server) {
               if (++idle_calls == 1) server.Stop();
             }));
  RunningServer running(config);
  ASSERT_TRUE(running.running());
  auto start = std::chrono::steady_clock::now();
  while (running.running() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(running.running());
  // stop() reporting true confirms that Run returned true, and no workers remain afterwards.
  EXPECT_TRUE(running.stop());
  EXPECT_EQ(idle_calls, 1);
  EXPECT_EQ(running.server().WorkerCount(), 0u);
}

TEST(ServerLifecycle, FirewallRefusesListedAddressesWithoutAnAnswer) {
  http::MountTable mounts;
  mounts.add("/p", [](http::RequestContext& ctx, const std::string&) { http::UWRITE(ctx, "p"); });
  {
    http::Config config;
    config.set("Mount", mounts);
    // The loopback client falls in the listed range and is not in the "!" entry, so it gets no
    // answer within 1000 ms and its socket is closed. In the second case the "!" entry names the
    // client's own address, which exempts it, and the request is served.
    config.set("FirewallFilter", "127.0.0.0/8 !10.0.0.0/8");
    RunningServer running(config);
    Client c(running.port());
    c.send("GET /p HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(c.read(1000));
    EXPECT_TRUE(c.closedByServer(100));
  }
  {
    http::Config config;
    config.set("Mount", mounts);
    config.set("FirewallFilter", "127.0.0.0/8 !127.0.0.1");
    RunningServer running(config);
    Client c(running.port());
    c.send("GET /p HTTP/1.1\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "p");
  }
}

// A handler that holds its worker until released, to make requests overlap.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  // Counts the caller in and wakes watchers before blocking, so count() shows how many handlers
  // are held.
  void pass() {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    // Once opened, the gate lets both current and later callers through.
    open = true;
    changed.notify_all();
  }
  int count() {
    std::lock_guard lock(mutex);
    return inside;
  }
};

TEST(ServerLifecycle, ThePoolGrowsWithRequestsInFlightUpToFifty) {
  Gate gate;
  http::MountTable mounts;
  mounts.add("/wait", [&gate](http::RequestContext& ctx, const std::string&) {
    gate.pass();
    http::UWRITE(ctx, "w");
  });
  http::Config config;
  config.set("Mount", mounts);
  RunningServer running(config);
  // The pool is expected to start with three workers.
  EXPECT_EQ(running.server().WorkerCount(), 3u);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(running.port()));
    clients.back()->send("GET /wait HTTP/1.1\r\n\r\n");
    // Waits for each request to reach the gate before sending the next, so growth to four workers
    // is seen step by step.
    ASSERT_TRUE(eventually([&] { return gate.count() == i + 1; })) << i;
  }
  EXPECT_EQ(running.server().WorkerCount(), 4u);
  // 55 requests are sent in total, but only 50 should get inside. The 50 ms wait confirms that no
  // 51st handler starts, because the pool stops at kMaxWorkers.
  for (int i = 4; i < 55; ++i) {
    clients.push_back(std::make_unique<Client>(running.port()));
    clients.back()->send("GET /wait HTTP/1.1\r\n\r\n");
  }
  ASSERT_TRUE(eventually([&] { return gate.count() == 50; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.count(), 50);
  EXPECT_EQ(running.server().WorkerCount(), http::UHttpd::kMaxWorkers);
  // Requests beyond the pool wait for a worker and are then answered.
  gate.release();
  // After release, the five queued requests must also be answered, each within five seconds.
  for (auto& c : clients) EXPECT_TRUE(c->read(5000));
}

// Connections that wait for their next request, or whose header or body is
// still arriving, are watched by the HTTP thread and hold no worker.
TEST(ServerLifecycle, IdleAndSlowConnectionsHoldNoWorker) {
  http::MountTable mounts;
  mounts.add("/p", [](http::RequestContext& ctx, const std::string&) { http::UWRITE(ctx, "p"); });
  http::Config config;
  config.set("Mount", mounts);
  RunningServer running(config);
  std::vector<std::unique_ptr<Client>> held;
  // Sixty keep-alive connections each finish one request and then sit idle.
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<Client>(running.port()));
    held.back()->send("GET /p HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(held.back()->read()) << i;
  }
  for (int i = 0; i < 60; ++i) {
    held.push_back(std::make_unique<Client>(running.port()));
    // Odd i leaves a header unterminated; even i sends 3 of 10 body bytes. held[60] is i 0, so it
    // is a partial body.
    held.back()->send(i % 2 ? "GET /p HTTP/1.1\r\nHost: x" : "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  }
  // 120 open connections, yet every worker is idle and fewer than ten exist.
  ASSERT_TRUE(eventually([&] { return running.server().ConnectionCount() == 120; }));
  EXPECT_TRUE(eventually([&] {
    return running.server().IdleWorkerCount() == running.server().WorkerCount();
  }));
  EXPECT_LT(running.server().WorkerCount(), 10u);
  Client fresh(running.port());
  fresh.send("GET /p HTTP/1.1\r\n\r\n");
  auto r = fresh.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "p");
  // The parked ones are still served when they go on.
  held[0]->send("GET /p HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(held[0]->read());
  // Seven more bytes complete the 10-byte body, so the parked POST is handled.
  held[60]->send("ghijklm");
  auto slow_body = held[60]->read();
  ASSERT_TRUE(slow_body);
  EXPECT_EQ(slow_body->body, "p");
}

TEST(ServerLifecycle, ConnectionsBeyondTheLimitsAreAnswered503AndClosed) {
  http::MountTable mounts;
  mounts.add("/p", [](http::RequestContext& ctx, const std::string&) { http::UWRITE(ctx, "p"); });
  // Each limit is set to 2 in turn. All clients connect from one loopback address, so the
  // per-address limit fills just like the global one.
  for (const char* key : {"MaxConnections", "MaxConnectionsPerAddress"}) {
    SCOPED_TRACE(key);
    http::Config config;
    config.set("Mount", mounts);
    config.set(key, 2);
    RunningServer running(config);
    Client a(running.port()), b(running.port());
    ASSERT_TRUE(eventually([&] { return running.server().ConnectionCount() == 2; }));
    Client c(running.port());
    // The third client gets a 503 without sending anything and is then closed.
    auto refused = c.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusLine(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(c.closedByServer());
    // A connection that ends makes room again.
    b.send("GET /p HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(b.read());
    // Waits until b's closed connection is no longer counted before opening d.
    ASSERT_TRUE(eventually([&] { return running.server().ConnectionCount() == 1; }));
    Client d(running.port());
    d.send("GET /p HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(d.read());
  }
}

// Upload routes get their body as a temporary file that the server removes
// after the answer; every other route holds its body in memory. Each kind
// has its own limit, refused before the body is read.
TEST(ServerLifecycle, UploadRoutesReceiveTheirBodyAsATemporaryFile) {
  // The temporary directory is passed as TempPath, so the test can watch upload files appear and
  // disappear.
  testsupport::TempDir tmp("upload");
  const std::filesystem::path& temp = tmp.path();
  std::string seen_path;
  http::MountTable mounts;
  mounts.add("/up", [&seen_path](http::RequestContext& ctx, const std::string&) {
    seen_path = ctx.UPLOAD_FILE;
    std::ifstream in(ctx.UPLOAD_FILE, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    http::UWRITE(ctx, std::to_string(content.size()) + ":" + content.substr(0, 5) + ":" +
                          std::string(ctx.serverText("BODY_RAW")));
  }, http::BodyDelivery::kTempFile);
  mounts.add("/mem", [](http::RequestContext& ctx, const std::string&) {
    http::UWRITE(ctx, std::to_string(ctx.serverText("BODY_RAW").size()) + ":" + ctx.UPLOAD_FILE);
  });
  http::Config config;
  config.set("Mount", mounts);
  config.set("MaxBodyBytes", 1000);
  config.set("MaxUploadBytes", 300000);
  config.set("TempPath", http::ConfigValue(temp.string()));
  RunningServer running(config);

  Client c(running.port());
  // The 200005-byte body exceeds MaxBodyBytes but stays under MaxUploadBytes, so /up gets it as a
  // file and BODY_RAW is empty. The handler therefore answers "200005:hello:".
  std::string body = "hello" + std::string(200000, 'x');
  c.send("POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "200005:hello:");
  EXPECT_TRUE(seen_path.starts_with(temp.string())) << seen_path;
  // The file is expected to be removed once the answer has been sent.
  EXPECT_FALSE(std::filesystem::exists(seen_path));
  // Exactly 1000 bytes is within the in-memory limit, and UPLOAD_FILE is empty for /mem.
  c.send("POST /mem HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'y'));
  r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "1000:");

  // One byte over either limit gets 413 and a close.
  for (std::string request : {"POST /mem HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
                              "POST /up HTTP/1.1\r\nContent-Length: 300001\r\n\r\n"}) {
    Client over(running.port());
    over.send(request);
    auto refused = over.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusLine(), "HTTP/1.1 413 Request Entity Too Large");
    EXPECT_TRUE(over.closedByServer());
  }
  // A client that gives up half-way leaves no file behind.
  {
    Client partial(running.port());
    partial.send("POST /up HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc");
    // 3 of 1000 bytes are enough for a temp file to appear. When partial goes out of scope the
    // client is gone, and the directory must empty again.
    ASSERT_TRUE(eventually([&] { return !std::filesystem::is_empty(temp); }));
  }
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(temp); }));
}

}  // namespace
