#pragma once
// The HTTP server object: a small multi-threaded HTTP/1.0 and HTTP/1.1
// server without TLS. One thread runs Run(): it listens, accepts and hands
// connections to a pool of worker threads (3 at first, growing by one up to
// 50 whenever a connection finds no idle worker). A worker serves one
// connection at a time with keep-alive and pipelining, parses each request,
// dispatches it to the handler mounted for its path and writes the answer.
// The server knows handlers only as callbacks.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/config.h"
#include "http/firewall.h"
#include "http/request_context.h"
#include "http/request_parser.h"
#include "http/session.h"
#include "platform/socket.h"

namespace http {

class UHttpdConnection;

// The effective configuration in the form the request path reads it.
struct ServerSettings {
  bool ssl = false;
  MountTable mounts;
  std::vector<std::string> supported_methods;
  RequestLimits limits;
  LogCallback log_access;
  LogCallback log_error;
  TraceCallback trace;
  IdleCallback idle;
  PostProcessCallback post_process;
  ErrorHandlerCallback error_handler;
  RequestFilterCallback request_filter;
};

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

  // Number of workers waiting for a connection right now.
  size_t IdleWorkerCount() const;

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

  std::optional<std::string> configure(const Config& config, uint16_t& port, std::string& address,
                                       bool& reuse);
  void acceptLoop();
  void startWorker();
  void workerMain();
  void serveConnection(platform::Socket socket, RequestContext& context);
  void shutdownWorkers();

  std::atomic<bool> lStop{false};
  std::atomic<bool> running_{false};
  std::atomic<size_t> worker_count_{0};
  ServerSettings settings_;
  FirewallFilter aFirewallFilter;
  platform::Socket hListen;
  std::unique_ptr<Queue> hmtxQueue;
  std::mutex hmtxLog;  // serialises the log callbacks
  SessionTable sessions_;
  std::vector<std::thread> workers_;  // only the HTTP thread changes it
};

// A new server object.
std::unique_ptr<UHttpd> UHTTPDNEW();

}  // namespace http
