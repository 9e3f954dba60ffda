#include "http/uhttpd.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "http/connection.h"
#include "http/dispatch.h"
#include "http/response.h"
#include "http/status.h"
#include "platform/big_buffer.h"
#include "process/clock.h"

namespace http {

namespace {

// How long the HTTP thread waits for events before calling "Idle".
constexpr int kIdlePollMs = 1000;
// After a failed accept (out of descriptors, say) the loop pauses briefly
// instead of spinning on a listening socket that stays readable.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
// Many clients may connect at once (a browser opens several connections,
// and each one now costs no worker), so the accept queue is deep.
constexpr int kListenBacklog = 511;
// Connections taken from the listening socket per readiness report.
constexpr int kAcceptBurst = 64;
// The poller key of the listening socket; connections count up from 1.
constexpr uint64_t kListenKey = 0;
// After a request whose body was at least this large, freed memory goes
// back to the system.
constexpr size_t kTrimAfterBodyBytes = 1024 * 1024;
// Answers below this size are copied behind their head and leave in one send.
constexpr size_t kCopyBodyBelowBytes = 64 * 1024;
// A file body is read and sent this much at a time.
constexpr uint64_t kFilePieceBytes = 256 * 1024;
// Answer to a connection beyond the connection limits.
constexpr std::string_view kBusyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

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

// Sends a file body in pieces. The announced length was the file's size when
// it was opened: a file that has since become shorter cannot keep that
// promise, so the connection is given up rather than padded.
bool sendBodyFile(UHttpdConnection& connection, RequestContext::BodyFile& file) {
  std::string piece;
  for (uint64_t left = file.size; left > 0;) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(left, kFilePieceBytes)));
    file.in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (static_cast<size_t>(file.in.gcount()) != piece.size()) return false;
    if (!connection.Write(piece)) return false;
    left -= piece.size();
  }
  return true;
}

}  // namespace

// A connection as the HTTP thread keeps it.
struct UHttpd::Parked {
  std::unique_ptr<UHttpdConnection> connection;
  uint32_t address = 0;
  bool with_worker = false;  // a worker serves it; the HTTP thread leaves it alone
};

// Hands ready connections to the workers (an empty item ends a worker) and
// takes them back when they wait for their next request or must close.
struct UHttpd::Queue {
  struct Item {
    uint64_t key = 0;  // 0: the worker ends
    UHttpdConnection* connection = nullptr;
    ReadStep step;
  };
  struct Returned {
    uint64_t key;
    bool keep;  // wait for the next request; otherwise close
  };

  std::mutex mutex;  // guards items, waiting and returned
  std::condition_variable ready;
  std::deque<Item> items;
  size_t waiting = 0;  // workers blocked in take()
  std::vector<Returned> returned;

  void post(Item item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(item);
    }
    ready.notify_one();
  }

  Item take() {
    std::unique_lock lock(mutex);
    ++waiting;
    ready.wait(lock, [this] { return !items.empty(); });
    --waiting;
    Item item = items.front();
    items.pop_front();
    return item;
  }

  // The growth rule: a ready request finds no idle worker to take it.
  bool needsWorker() {
    std::lock_guard lock(mutex);
    return items.size() >= waiting;
  }

  void giveBack(uint64_t key, bool keep) {
    std::lock_guard lock(mutex);
    returned.push_back({key, keep});
  }

  std::vector<Returned> takeReturned() {
    std::lock_guard lock(mutex);
    return std::exchange(returned, {});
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
  poller_.wake();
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
  static constexpr const char* kSizeKeys[] = {"MaxHeaderBytes",   "MaxRequestLineBytes",
                                              "MaxBodyBytes",     "MaxUploadBytes",
                                              "MinBodyBytesPerSecond", "MaxConnections",
                                              "MaxConnectionsPerAddress"};
  size_t sizes[std::size(kSizeKeys)];
  for (size_t i = 0; i < std::size(kSizeKeys); ++i) {
    std::optional<size_t> v = sizeSetting(effective, kSizeKeys[i]);
    if (!v) return "Invalid config option '" + std::string(kSizeKeys[i]) + "'";
    sizes[i] = *v;
  }
  s.limits = RequestLimits{sizes[0], sizes[1], sizes[2], sizes[3], sizes[4]};
  s.max_connections = sizes[5];
  s.max_connections_per_address = sizes[6];
  s.temp_path = configGet<std::string>(effective, "TempPath");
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
  if (!poller_.valid() || !poller_.watch(listener.handle(), kListenKey)) {
    cError = "Socket create error: " + platform::lastErrorText();
    return false;
  }
  platform::raiseOpenHandleLimit();
  hListen = std::move(listener);
  hmtxQueue = std::make_unique<Queue>();
  for (size_t i = 0; i < kInitialWorkers; ++i) startWorker();
  {
    std::lock_guard lock(sessions_.hmtxSession);
    sessions_.hSession.clear();
  }
  running_.store(true);
  eventLoop();
  running_.store(false);
  hListen.close();
  shutdownWorkers();
  // Workers are gone: whatever they handed back and every waiting
  // connection closes now.
  hmtxQueue->takeReturned();
  while (!connections_.empty()) closeConnection(connections_.begin()->first);
  return true;
}

void UHttpd::eventLoop() {
  std::vector<platform::PollEvent> events;
  auto last_idle = SteadyClock::now();
  for (;;) {
    auto since_idle = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - last_idle);
    int wait_ms = static_cast<int>(std::clamp<long long>(kIdlePollMs - since_idle.count(), 0, kIdlePollMs));
    poller_.wait(events, lStop.load() ? 0 : wait_ms);
    for (const platform::PollEvent& event : events) {
      if (event.key == kListenKey) {
        acceptPending();
      } else {
        onReadable(event.key);
      }
    }
    takeReturned();
    // Idle runs once a second however busy the server is, so a stop
    // request is never starved; the same tick ends overdue connections.
    auto now = SteadyClock::now();
    if (now - last_idle >= std::chrono::milliseconds(kIdlePollMs)) {
      last_idle = now;
      callIdle();
      closeExpired();
    }
    if (lStop.load()) break;
  }
}

void UHttpd::callIdle() {
  if (!settings_.idle) return;
  try {
    settings_.idle(*this);
  } catch (...) {
    LogError("[error] Idle callback failed");
  }
}

void UHttpd::acceptPending() {
  for (int i = 0; i < kAcceptBurst && hListen.waitReadable(0) == platform::WaitResult::kReady; ++i) {
    platform::Socket socket = hListen.accept();
    if (!socket.valid()) {
      LogError("[error] Accept error: " + platform::lastErrorText());
      std::this_thread::sleep_for(kAcceptErrorPause);
      break;
    }
    admit(std::move(socket));
  }
  poller_.rearm(hListen.handle(), kListenKey);
}

void UHttpd::admit(platform::Socket socket) {
  if (tracing()) trace({"New connection", std::to_string(socket.handle())});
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
  uint32_t address = peer ? peer->ip : 0;
  size_t& from_address = per_address_[address];
  if (connections_.size() >= settings_.max_connections ||
      from_address >= settings_.max_connections_per_address) {
    if (from_address == 0) per_address_.erase(address);
    // Best effort: the answer fits any socket buffer, and a client that
    // cannot take it loses nothing it was promised.
    socket.send(kBusyAnswer.data(), kBusyAnswer.size());
    socket.shutdownBoth();
    return;
  }
  socket.setNoDelay();
  uint64_t key = next_key_++;
  if (!poller_.watch(socket.handle(), key)) {
    if (from_address == 0) per_address_.erase(address);
    socket.shutdownBoth();
    return;
  }
  ++from_address;
  auto parked = std::make_unique<Parked>();
  parked->address = address;
  parked->connection =
      std::make_unique<UHttpdConnection>(std::move(socket), settings_.trace, lStop, std::move(base));
  parked->connection->beginRequest(SteadyClock::now());
  connections_.emplace(key, std::move(parked));
  connection_count_.store(connections_.size());
}

void UHttpd::onReadable(uint64_t key) {
  if (connections_.count(key)) advance(key, true);
}

// The read step of a waiting connection, and what follows from it: keep
// waiting, close without an answer, or hand the request to a worker.
void UHttpd::advance(uint64_t key, bool receive) {
  Parked& parked = *connections_.at(key);
  UHttpdConnection& connection = *parked.connection;
  ReadStep step = connection.readStep(settings_, receive, SteadyClock::now());
  if (step.outcome == ReadOutcome::kWaiting) {
    if (!poller_.rearm(connection.socket().handle(), key)) closeConnection(key);
    return;
  }
  if (step.outcome == ReadOutcome::kClosed) {
    closeConnection(key);
    return;
  }
  parked.with_worker = true;
  if (workers_.size() < kMaxWorkers && hmtxQueue->needsWorker()) startWorker();
  hmtxQueue->post({key, &connection, step});
}

void UHttpd::takeReturned() {
  for (const Queue::Returned& r : hmtxQueue->takeReturned()) {
    auto it = connections_.find(r.key);
    if (it == connections_.end()) continue;
    it->second->with_worker = false;
    if (!r.keep) {
      closeConnection(r.key);
      continue;
    }
    // Bytes of the next request may already be buffered or waiting.
    advance(r.key, true);
  }
}

void UHttpd::closeExpired() {
  auto now = SteadyClock::now();
  std::vector<uint64_t> expired;
  for (const auto& [key, parked] : connections_) {
    if (!parked->with_worker && parked->connection->overdue(settings_.limits, now)) {
      expired.push_back(key);
    }
  }
  for (uint64_t key : expired) {
    if (tracing()) trace({"receive timeout", std::to_string(connections_.at(key)->connection->socket().handle())});
    closeConnection(key);
  }
}

void UHttpd::closeConnection(uint64_t key) {
  auto it = connections_.find(key);
  if (it == connections_.end()) return;
  UHttpdConnection& connection = *it->second->connection;
  if (tracing()) trace({"Close connection1", std::to_string(connection.socket().handle())});
  poller_.forget(connection.socket().handle());
  connection.socket().shutdownBoth();
  auto count = per_address_.find(it->second->address);
  if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  connections_.erase(it);
  connection_count_.store(connections_.size());
}

void UHttpd::startWorker() {
  workers_.emplace_back([this] { workerMain(); });
  worker_count_.store(workers_.size());
}

void UHttpd::shutdownWorkers() {
  for (size_t i = 0; i < workers_.size(); ++i) hmtxQueue->post({});
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  worker_count_.store(0);
}

void UHttpd::workerMain() {
  for (;;) {
    Queue::Item item = hmtxQueue->take();
    if (item.key == 0) break;
    bool keep = false;
    try {
      keep = serveConnection(*item.connection, item.step);
    } catch (...) {
      // Nothing leaves a worker thread: the error is reported and the
      // connection is given up.
      try {
        if (settings_.error_handler) settings_.error_handler(std::current_exception(), *this);
      } catch (...) {
      }
      if (item.connection->request.held_session) USESSIONSTOP(item.connection->request);
    }
    hmtxQueue->giveBack(item.key, keep);
    poller_.wake();
  }
}

bool UHttpd::serveConnection(UHttpdConnection& connection, ReadStep step) {
  for (;;) {
    if (!answer(connection, step) || lStop.load()) return false;
    connection.beginRequest(SteadyClock::now());
    // A pipelined request already buffered is served at once; anything less
    // goes back to the HTTP thread to wait.
    step = connection.readStep(settings_, false, SteadyClock::now());
    if (step.outcome == ReadOutcome::kWaiting) return true;
  }
}

bool UHttpd::answer(UHttpdConnection& connection, const ReadStep& step) {
  RequestContext& context = connection.request;
  context.HTTPD = this;
  CurrentRequestScope scope(context);
  std::string filtered;
  size_t body_size = connection.body().size();

  if (step.outcome == ReadOutcome::kRefused) {
    context.status = step.status;
    UADDHEADER(context, "Connection", "close");
  } else {
    PARSEREQUESTBODY(context, std::move(connection.body()));
    std::string_view protocol = context.serverText("SERVER_PROTOCOL");
    if (!versionSupported(protocol)) {
      context.status = status::kVersionNotSupported;
    } else if (!methodSupported(settings_, context.serverText("REQUEST_METHOD"))) {
      context.status = status::kNotImplemented;
    } else {
      if (protocol == "HTTP/1.1") {
        bool close = lowerCase(context.serverText("HTTP_CONNECTION")) == "close";
        UADDHEADER(context, "Connection", close ? "close" : "keep-alive");
      }
      if (settings_.request_filter) filtered = settings_.request_filter(connection, connection.cBuffer);
      PROCESSREQUEST(context, *this);
    }
  }
  connection.discardUpload();

  bool written;
  if (filtered.empty()) {
    std::string response;
    MAKERESPONSEHEAD(context, response);
    if (tracing()) trace({response});
    // A small answer leaves in one send; a large one is sent from where it
    // lies instead of being copied behind its head.
    if (context.body_file) {
      written = connection.Write(response) && sendBodyFile(connection, *context.body_file);
    } else if (context.body.size() < kCopyBodyBelowBytes) {
      response.append(context.body);
      written = connection.Write(response);
    } else {
      written = connection.Write(response) && connection.Write(context.body);
    }
  } else {
    written = connection.Write(filtered);
  }
  // The request's body and answer are gone; a large one's memory goes back
  // to the system rather than staying with this process.
  bool large = body_size >= kTrimAfterBodyBytes || context.body.size() >= kTrimAfterBodyBytes;
  bool stopping = lStop.load();
  if (!stopping) LogAccess(context);
  context.SERVER.asMap().set("BODY_RAW", process::Value(std::string()));
  // A file made for this answer goes now, not with the next request.
  context.body_file.reset();
  if (large) {
    context.body.clear();
    context.body.shrink_to_fit();
    platform::returnFreeMemory();
  }
  // A response cut short leaves the client unable to find the next one.
  return !stopping && written && !mustClose(context);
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
  line += std::to_string(bodySize(context));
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
