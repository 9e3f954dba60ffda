#pragma once
// The HTTP server object: a small multi-threaded HTTP/1.0 and HTTP/1.1
// server without TLS. One thread runs Run(): it listens, accepts, and watches
// every connection that waits for a request or is still receiving one; it
// hands a connection to a pool of worker threads (3 at first, growing by one
// up to 50 whenever a ready request finds no idle worker) only once a whole
// request has arrived. Workers run requests, not waits: a worker dispatches
// the request to the handler mounted for its path, writes the answer, serves
// any further request already buffered (pipelining) and hands the connection
// back to wait for the next one (keep-alive). The server knows handlers only
// as callbacks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/config.h"
#include "http/connection.h"
#include "http/firewall.h"
#include "http/request_context.h"
#include "http/request_parser.h"
#include "http/server_settings.h"
#include "http/session.h"
#include "platform/poller.h"
#include "platform/socket.h"

namespace http {

class UHttpd {
 public:
  // The pool's first and greatest size.
  static constexpr size_t kInitialWorkers = 3;
  static constexpr size_t kMaxWorkers = 50;

  UHttpd();
  ~UHttpd();
  UHttpd(const UHttpd&) = delete;
  UHttpd& operator=(const UHttpd&) = delete;

  // Why the last Run() failed; "" before any failure.
  std::string cError;
  // The effective configuration of the running server (defaults overlaid
  // with the caller's keys).
  Config hConfig;

  // Serves until Stop() is called; blocks the calling thread. Returns true
  // after an orderly stop (socket closed, every worker ended). Returns false
  // at once, with cError set and nothing listening, when the configuration
  // is invalid ("Invalid config option '<key>'", "SSL not supported",
  // "Invalid port number", "Invalid firewall filter") or the socket cannot be
  // set up ("Socket create error: ", "Bind error: ", "Listen error: " followed
  // by the system's error text). A stop is final: a Stop() that arrives
  // before the accept loop starts still ends the run at its first second, and
  // an object that has stopped is not run again.
  bool Run(const Config& config);

  // Asks the server to stop; safe from any thread, the "Idle" callback
  // included. The accept loop notices within a second, every waiting read
  // within a second.
  void Stop();

  // True once Stop() was called.
  bool IsStopped() const { return lStop.load(); }

  // True while the accept loop runs (the socket is listening).
  bool IsRunning() const { return running_.load(); }

  // Number of worker threads started so far.
  size_t WorkerCount() const { return worker_count_.load(); }

  // Number of workers waiting for a request right now.
  size_t IdleWorkerCount() const;

  // Number of connections open right now (waiting, receiving or served).
  size_t ConnectionCount() const { return connection_count_.load(); }

  // Hands the access-log line of the request just answered to the
  // "LogAccess" callback (under the log mutex); nothing when no callback is
  // set. The form without arguments logs the calling thread's current request.
  void LogAccess(const RequestContext& context);
  void LogAccess();

  // Hands "<yyyymmdd> <hh:mm:ss> <text>" to the "LogError" callback under the
  // log mutex; nothing when no callback is set.
  void LogError(const std::string& text);

  // Sends a debugging event to the "Trace" callback, if one is set.
  void trace(const std::vector<std::string>& values) const;
  bool tracing() const { return static_cast<bool>(settings_.trace); }

  // The effective configuration of the running server, read by the workers.
  const ServerSettings& settings() const { return settings_; }

  // The session table (server field hSession and its mutex).
  SessionTable& sessions() { return sessions_; }

 private:
  struct Queue;
  struct Parked;

  std::optional<std::string> configure(const Config& config, uint16_t& port, std::string& address,
                                       bool& reuse);
  void eventLoop();
  void callIdle();
  void acceptPending();
  void admit(platform::Socket socket);
  void onReadable(uint64_t key);
  void advance(uint64_t key, bool receive);
  void takeReturned();
  void closeExpired();
  void closeConnection(uint64_t key);
  void startWorker();
  void workerMain();
  // Serves the ready request on a connection, and every further one already
  // buffered; true when the connection waits for its next request, false
  // when it must close.
  bool serveConnection(UHttpdConnection& connection, ReadStep step);
  // Answers one request (dispatched or refused), writes and logs the answer;
  // true when the connection stays open.
  bool answer(UHttpdConnection& connection, const ReadStep& step);
  void shutdownWorkers();

  std::atomic<bool> lStop{false};
  std::atomic<bool> running_{false};
  std::atomic<size_t> worker_count_{0};
  std::atomic<size_t> connection_count_{0};
  ServerSettings settings_;
  FirewallFilter aFirewallFilter;
  platform::Socket hListen;
  std::unique_ptr<Queue> hmtxQueue;
  std::mutex hmtxLog;  // serialises the log callbacks
  SessionTable sessions_;
  std::vector<std::thread> workers_;  // only the HTTP thread changes it
  // The HTTP thread's own state: every open connection by key, and how many
  // each client address holds. Only the HTTP thread touches these; a
  // connection a worker serves stays listed (marked as with a worker).
  platform::Poller poller_;  // waking it is safe from any thread
  std::unordered_map<uint64_t, std::unique_ptr<Parked>> connections_;
  std::unordered_map<uint32_t, size_t> per_address_;
  uint64_t next_key_ = 1;
};

// A new server object.
std::unique_ptr<UHttpd> UHTTPDNEW();

}  // namespace http
