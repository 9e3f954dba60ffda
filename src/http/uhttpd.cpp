#include "http/uhttpd.h"

#include <chrono>
#include <cmath>

#include "http/connection.h"
#include "http/dispatch.h"
#include "http/response.h"
#include "process/clock.h"

namespace http {

namespace {

// How long the accept loop waits before calling "Idle".
constexpr int kAcceptPollMs = 1000;
// After a failed accept (out of descriptors, say) the loop pauses briefly
// instead of spinning on a listening socket that stays readable.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
constexpr int kListenBacklog = 10;
constexpr int kHeaderTimeoutSeconds = 30;
constexpr int kBodyTimeoutSeconds = 120;

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string withoutLineBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

void appendTwoDigits(std::string& out, int n) {
  out.push_back(static_cast<char>('0' + n / 10 % 10));
  out.push_back(static_cast<char>('0' + n % 10));
}

std::optional<size_t> sizeSetting(const Config& config, std::string_view key) {
  double v = configGet<double>(config, key);
  if (!(v >= 1) || v > 1e15 || std::floor(v) != v) return std::nullopt;
  return static_cast<size_t>(v);
}

// One entry of the connection's base server variables.
struct BaseVariable {
  const char* key;
  process::Value value;
};

}  // namespace

// Hands accepted sockets to the workers. An empty item ends a worker.
struct UHttpd::Queue {
  std::mutex mutex;  // guards items and waiting
  std::condition_variable ready;
  std::deque<std::optional<platform::Socket>> items;
  size_t waiting = 0;  // workers blocked in take()

  void post(std::optional<platform::Socket> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    ready.notify_one();
  }

  std::optional<platform::Socket> take() {
    std::unique_lock lock(mutex);
    ++waiting;
    ready.wait(lock, [this] { return !items.empty(); });
    --waiting;
    std::optional<platform::Socket> item = std::move(items.front());
    items.pop_front();
    return item;
  }

  // The growth rule: a new connection finds no idle worker to take it.
  bool needsWorker() {
    std::lock_guard lock(mutex);
    return items.size() >= waiting;
  }
};

UHttpd::UHttpd() : hmtxQueue(std::make_unique<Queue>()) {}

UHttpd::~UHttpd() {
  // Run() joins its workers before returning; this covers an object destroyed
  // while Run() never ran or failed.
  shutdownWorkers();
}

size_t UHttpd::IdleWorkerCount() const {
  std::lock_guard lock(hmtxQueue->mutex);
  return hmtxQueue->waiting;
}

std::unique_ptr<UHttpd> UHTTPDNEW() { return std::make_unique<UHttpd>(); }

void UHttpd::Stop() {
  trace({"stopping"});
  lStop.store(true);
}

void UHttpd::trace(const std::vector<std::string>& values) const {
  if (!settings_.trace) return;
  try {
    settings_.trace(values);
  } catch (...) {
    // Tracing is diagnostic; a failing trace must not fail the request.
  }
}

std::optional<std::string> UHttpd::configure(const Config& config, uint16_t& port,
                                             std::string& address, bool& reuse) {
  Config effective;
  if (auto failure = buildEffectiveConfig(config, effective)) return failure;
  if (configGet<bool>(effective, "SSL")) return std::string("SSL not supported");
  double p = configGet<double>(effective, "Port");
  if (!(p >= 1 && p <= 65535) || std::floor(p) != p) return std::string("Invalid port number");
  std::optional<FirewallFilter> filter =
      FirewallFilter::parse(configGet<std::string>(effective, "FirewallFilter"));
  if (!filter) return std::string("Invalid firewall filter");
  ServerSettings s;
  auto header = sizeSetting(effective, "MaxHeaderBytes");
  auto line = sizeSetting(effective, "MaxRequestLineBytes");
  auto body = sizeSetting(effective, "MaxBodyBytes");
  if (!header) return std::string("Invalid config option 'MaxHeaderBytes'");
  if (!line) return std::string("Invalid config option 'MaxRequestLineBytes'");
  if (!body) return std::string("Invalid config option 'MaxBodyBytes'");
  s.limits = RequestLimits{*header, *line, *body};
  s.ssl = false;
  s.mounts = configGet<MountTable>(effective, "Mount");
  s.supported_methods = configGet<std::vector<std::string>>(effective, "SupportedMethods");
  s.log_access = configGet<LogCallback>(effective, "LogAccess");
  s.log_error = configGet<LogCallback>(effective, "LogError");
  s.trace = configGet<TraceCallback>(effective, "Trace");
  s.idle = configGet<IdleCallback>(effective, "Idle");
  s.post_process = configGet<PostProcessCallback>(effective, "PostProcessRequest");
  s.error_handler = configGet<ErrorHandlerCallback>(effective, "ErrorHandler");
  s.request_filter = configGet<RequestFilterCallback>(effective, "RequestFilter");
  port = static_cast<uint16_t>(p);
  address = configGet<std::string>(effective, "BindAddress");
  reuse = configGet<bool>(effective, "SocketReuse");
  settings_ = std::move(s);
  aFirewallFilter = std::move(*filter);
  hConfig = std::move(effective);
  return std::nullopt;
}

bool UHttpd::Run(const Config& config) {
  cError.clear();
  if (running_.load() || !workers_.empty()) {
    cError = "Server already running";
    return false;
  }
  uint16_t port = 0;
  std::string address;
  bool reuse = false;
  if (auto failure = configure(config, port, address, reuse)) {
    cError = *failure;
    return false;
  }
  platform::Socket listener = platform::Socket::createTcp();
  if (!listener.valid()) {
    cError = "Socket create error: " + platform::lastErrorText();
    return false;
  }
  if (reuse) listener.setReuseAddress();
  if (!listener.bind(address, port)) {
    cError = "Bind error: " + platform::lastErrorText();
    return false;
  }
  if (!listener.listen(kListenBacklog)) {
    cError = "Listen error: " + platform::lastErrorText();
    return false;
  }
  hListen = std::move(listener);
  hmtxQueue = std::make_unique<Queue>();
  for (size_t i = 0; i < kInitialWorkers; ++i) startWorker();
  {
    std::lock_guard lock(sessions_.hmtxSession);
    sessions_.hSession.clear();
  }
  running_.store(true);
  acceptLoop();
  running_.store(false);
  hListen.close();
  shutdownWorkers();
  return true;
}

void UHttpd::acceptLoop() {
  auto last_idle = std::chrono::steady_clock::now();
  for (;;) {
    platform::WaitResult w = hListen.waitReadable(kAcceptPollMs);
    auto now = std::chrono::steady_clock::now();
    // Idle runs after every quiet second, and at least once a second under a
    // steady stream of connections, so a stop request is never starved.
    if (w == platform::WaitResult::kTimeout || now - last_idle >= std::chrono::seconds(1)) {
      last_idle = now;
      if (settings_.idle) {
        try {
          settings_.idle(*this);
        } catch (...) {
          LogError("[error] Idle callback failed");
        }
      }
    }
    if (lStop.load()) break;
    if (w == platform::WaitResult::kTimeout) continue;
    platform::Socket socket =
        w == platform::WaitResult::kReady ? hListen.accept() : platform::Socket();
    if (!socket.valid()) {
      LogError("[error] Accept error: " + platform::lastErrorText());
      std::this_thread::sleep_for(kAcceptErrorPause);
      continue;
    }
    if (tracing()) trace({"New connection", std::to_string(socket.handle())});
    if (workers_.size() < kMaxWorkers && hmtxQueue->needsWorker()) startWorker();
    hmtxQueue->post(std::move(socket));
  }
}

void UHttpd::startWorker() {
  workers_.emplace_back([this] { workerMain(); });
  worker_count_.store(workers_.size());
}

void UHttpd::shutdownWorkers() {
  for (size_t i = 0; i < workers_.size(); ++i) hmtxQueue->post(std::nullopt);
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  worker_count_.store(0);
}

void UHttpd::workerMain() {
  RequestContext context;
  context.HTTPD = this;
  CurrentRequestScope scope(context);
  for (;;) {
    std::optional<platform::Socket> item = hmtxQueue->take();
    if (!item) break;
    try {
      serveConnection(std::move(*item), context);
    } catch (...) {
      // Nothing leaves a worker thread: the error is reported and the
      // connection (closed by its owner) is given up.
      try {
        if (settings_.error_handler) settings_.error_handler(std::current_exception(), *this);
      } catch (...) {
      }
      if (context.held_session) USESSIONSTOP(context);
    }
  }
}

namespace {

// What the request loop does after answering.
bool mustClose(const RequestContext& context) {
  std::optional<std::string> connection = UGETHEADER(context, "Connection");
  if (connection && lowerCase(*connection) == "close") return true;
  return context.serverText("SERVER_PROTOCOL") == "HTTP/1.0";
}

bool methodSupported(const ServerSettings& settings, std::string_view method) {
  for (const std::string& m : settings.supported_methods) {
    if (m == method) return true;
  }
  return false;
}

// The version check passes versions that are part of the text "1.0 1.1".
bool versionSupported(std::string_view protocol) {
  std::string_view version = protocol.substr(5);
  return !version.empty() && std::string_view("1.0 1.1").find(version) != std::string_view::npos;
}

}  // namespace

void UHttpd::serveConnection(platform::Socket socket, RequestContext& context) {
  std::vector<BaseVariable> base;
  base.push_back({"HTTPS", process::Value::boolean(settings_.ssl)});
  std::optional<platform::SocketAddress> peer = socket.peerAddress();
  if (peer) {
    std::string text = platform::formatIpv4(peer->ip);
    base.push_back({"REMOTE_ADDR", process::Value(text)});
    base.push_back({"REMOTE_HOST", process::Value(text)});
    base.push_back({"REMOTE_PORT", process::Value::integer(peer->port)});
  }
  if (std::optional<platform::SocketAddress> local = socket.localAddress()) {
    base.push_back({"SERVER_ADDR", process::Value(platform::formatIpv4(local->ip))});
    base.push_back({"SERVER_PORT", process::Value::integer(local->port)});
  }
  if (peer && aFirewallFilter.refuses(peer->ip)) {
    if (tracing()) trace({"Firewall denied", platform::formatIpv4(peer->ip)});
    socket.shutdownBoth();
    return;
  }
  socket.setNoDelay();
  UHttpdConnection connection(std::move(socket), settings_.trace, lStop);
  std::string response;
  for (;;) {
    if (lStop.load()) break;
    HeaderWait wait = connection.waitForHeaderBlock(kHeaderTimeoutSeconds, settings_.limits);
    if (wait.result == 0 || wait.result == -1) break;

    context.reset();
    process::Map& server = context.SERVER.asMap();
    for (const BaseVariable& v : base) server.set(v.key, v.value);
    server.set("BODY_RAW", process::Value(std::string()));
    std::string filtered;
    bool write_failed = false;

    if (wait.result == -2) {
      // Over a limit: the request cannot be delimited safely, so it is
      // answered and the connection ends without reading further.
      context.status = wait.reject_status;
      UADDHEADER(context, "Connection", "close");
    } else {
      size_t header_length = static_cast<size_t>(wait.result);
      std::string_view block(connection.cBuffer.data(), header_length);
      if (tracing()) trace({std::string(block)});
      HeaderResult parsed = parseRequestHeader(context, block);
      connection.cBuffer.erase(0, header_length);
      if (parsed.outcome != HeaderOutcome::kOk) {
        context.status = rejectStatus(parsed.outcome);
        UADDHEADER(context, "Connection", "close");
      } else if (parsed.body_length > settings_.limits.max_body) {
        context.status = 413;
        UADDHEADER(context, "Connection", "close");
      } else {
        size_t length = static_cast<size_t>(parsed.body_length);
        if (connection.waitForBytes(length, kBodyTimeoutSeconds) <= 0) break;
        std::string body(connection.cBuffer, 0, length);
        connection.cBuffer.erase(0, length);
        if (tracing() && !body.empty()) trace({body});
        PARSEREQUESTBODY(context, std::move(body));
        std::string_view protocol = context.serverText("SERVER_PROTOCOL");
        if (!versionSupported(protocol)) {
          context.status = 505;
        } else if (!methodSupported(settings_, context.serverText("REQUEST_METHOD"))) {
          context.status = 501;
        } else {
          if (protocol == "HTTP/1.1") {
            bool close = lowerCase(context.serverText("HTTP_CONNECTION")) == "close";
            UADDHEADER(context, "Connection", close ? "close" : "keep-alive");
          }
          if (settings_.request_filter) {
            filtered = settings_.request_filter(connection, connection.cBuffer);
          }
          PROCESSREQUEST(context, *this);
        }
      }
    }

    size_t head_length = 0;
    if (filtered.empty()) {
      MAKERESPONSE(context, response, &head_length);
      if (tracing()) trace({response.substr(0, head_length)});
      write_failed = !connection.Write(response);
    } else {
      write_failed = !connection.Write(filtered);
    }
    if (lStop.load()) break;
    LogAccess(context);
    // A response cut short leaves the client unable to find the next one.
    if (write_failed || mustClose(context)) break;
  }
  if (tracing()) trace({"Close connection1", std::to_string(connection.socket().handle())});
  connection.socket().shutdownBoth();
}

void UHttpd::LogAccess(const RequestContext& context) {
  if (!settings_.log_access) return;
  process::DateTime now = process::NOW();
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string line(context.serverText("REMOTE_ADDR"));
  line += " - - [";
  appendTwoDigits(line, now.date.day);
  line += '/';
  line += kMonths[(now.date.month + 11) % 12];
  line += '/';
  line += std::to_string(now.date.year);
  line += ':';
  appendTwoDigits(line, now.hour);
  line += ':';
  appendTwoDigits(line, now.minute);
  line += ':';
  appendTwoDigits(line, now.second);
  line += " +0000] \"";
  line += context.serverText("REQUEST_ALL");
  line += "\" ";
  line += std::to_string(context.status);
  line += ' ';
  line += std::to_string(context.body.size());
  line += " \"";
  line += context.serverText("HTTP_REFERER");
  line += "\" \"";
  line += context.serverText("HTTP_USER_AGENT");
  line += '"';
  std::lock_guard lock(hmtxLog);
  try {
    settings_.log_access(withoutLineBreaks(line));
  } catch (...) {
  }
}

void UHttpd::LogAccess() {
  if (RequestContext* context = currentRequest()) LogAccess(*context);
}

void UHttpd::LogError(const std::string& text) {
  if (!settings_.log_error) return;
  process::DateTime now = process::NOW();
  std::string line = now.date.toDigits() + " ";
  appendTwoDigits(line, now.hour);
  line += ':';
  appendTwoDigits(line, now.minute);
  line += ':';
  appendTwoDigits(line, now.second);
  line += ' ';
  line += text;
  std::lock_guard lock(hmtxLog);
  try {
    settings_.log_error(line);
  } catch (...) {
  }
}

}  // namespace http
