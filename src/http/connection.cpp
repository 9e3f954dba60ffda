#include "http/connection.h"

#include <algorithm>

#include "http/status.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace http {

namespace {

// A header block must be complete this long after the wait for it began
// (after the connection was accepted or the previous answer was sent).
constexpr auto kHeaderTimeout = std::chrono::seconds(30);
// A body may take this long whatever its rate; beyond it the minimum rate
// applies to the whole time since the header block.
constexpr auto kBodyTimeout = std::chrono::seconds(120);
// Blocking waits on a worker are cut into polls of this length so a
// stopping server is noticed within a second.
constexpr int kPollMs = 1000;
// A client that takes no response bytes for this long is given up.
constexpr auto kSendStall = std::chrono::seconds(30);
constexpr size_t kHeaderPiece = 16 * 1024;
constexpr size_t kBodyPiece = 256 * 1024;
// One read step takes at most this much from a socket, so one fast sender
// cannot keep the HTTP thread from the other connections.
constexpr size_t kStepBudget = 1024 * 1024;

int millisUntil(SteadyClock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
}

}  // namespace

UHttpdConnection::UHttpdConnection(platform::Socket socket, TraceCallback trace,
                                   const std::atomic<bool>& stopping, std::vector<BaseVariable> base)
    : socket_(std::move(socket)), trace_(std::move(trace)), stopping_(stopping),
      base_(std::move(base)) {}

UHttpdConnection::~UHttpdConnection() { dropUploadFile(); }

void UHttpdConnection::trace(std::initializer_list<std::string> values) const {
  if (trace_) trace_(std::vector<std::string>(values));
}

int UHttpdConnection::receiveInto(std::string& into, size_t piece) {
  size_t old_size = into.size();
  into.resize(old_size + piece);
  platform::IoResult r = socket_.receive(into.data() + old_size, piece);
  into.resize(old_size + r.bytes);
  if (r.bytes > 0) return 1;
  if (r.closed) return -1;
  if (r.error != 0) {
    trace({"receive error:", std::to_string(r.error), platform::errorText(r.error)});
    return -1;
  }
  return 0;
}

void UHttpdConnection::beginRequest(SteadyClock::time_point now) {
  dropUploadFile();
  phase_ = Phase::kHeader;
  header_scan_from_ = 0;
  header_deadline_ = now + kHeaderTimeout;
  body_length_ = 0;
  body_received_ = 0;
  body_.clear();
  body_.shrink_to_fit();
}

bool UHttpdConnection::overdue(const RequestLimits& limits, SteadyClock::time_point now) const {
  if (phase_ == Phase::kHeader) return now >= header_deadline_;
  if (phase_ != Phase::kBody) return false;
  auto elapsed = now - body_start_;
  if (elapsed <= kBodyTimeout) return false;
  double seconds = std::chrono::duration<double>(elapsed).count();
  return static_cast<double>(body_received_) < static_cast<double>(limits.min_body_rate) * seconds;
}

ReadStep UHttpdConnection::readStep(const ServerSettings& settings, bool receive,
                                    SteadyClock::time_point now) {
  size_t taken = 0;
  for (;;) {
    ReadStep step;
    if (phase_ == Phase::kHeader) {
      size_t end = headerBlockEnd(cBuffer, header_scan_from_);
      std::string_view seen = end == std::string::npos ? std::string_view(cBuffer)
                                                       : std::string_view(cBuffer).substr(0, end);
      if (int reject = checkHeaderLimits(seen, settings.limits); reject != 0) {
        // The request cannot be delimited safely: it is answered and the
        // connection ends without reading further.
        startRequestContext();
        return {ReadOutcome::kRefused, reject};
      }
      if (end != std::string::npos) {
        step = startBody(settings, now);
        if (step.outcome != ReadOutcome::kWaiting) return step;
        continue;
      }
      header_scan_from_ = cBuffer.size();
    } else if (phase_ == Phase::kBody) {
      step = takeBodyBytes();
      if (step.outcome != ReadOutcome::kWaiting) return step;
    } else {
      return {ReadOutcome::kReady, 0};
    }
    if (!receive || taken >= kStepBudget) return {ReadOutcome::kWaiting, 0};
    // Header bytes collect in the buffer; body bytes go straight to where
    // the body is kept, and never past its end (a pipelined request stays in
    // the socket until this one is served).
    int r;
    if (phase_ == Phase::kBody && !upload_) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(body_length_ - body_received_, kBodyPiece));
      size_t before = body_.size();
      r = receiveInto(body_, piece);
      body_received_ += body_.size() - before;
      taken += body_.size() - before;
    } else {
      size_t piece = kHeaderPiece;
      if (phase_ == Phase::kBody) {
        piece = static_cast<size_t>(std::min<uint64_t>(body_length_ - body_received_, kBodyPiece));
      }
      size_t before = cBuffer.size();
      r = receiveInto(cBuffer, piece);
      taken += cBuffer.size() - before;
    }
    if (r < 0) return {ReadOutcome::kClosed, 0};
    if (r == 0) return {ReadOutcome::kWaiting, 0};
  }
}

void UHttpdConnection::startRequestContext() {
  request.reset();
  process::Map& server = request.SERVER.asMap();
  for (const BaseVariable& v : base_) server.set(v.key, v.value);
  server.set("BODY_RAW", process::Value(std::string()));
}

ReadStep UHttpdConnection::startBody(const ServerSettings& settings, SteadyClock::time_point now) {
  size_t end = headerBlockEnd(cBuffer, header_scan_from_);
  header_scan_from_ = 0;
  startRequestContext();
  std::string_view block(cBuffer.data(), end);
  if (trace_) trace({std::string(block)});
  HeaderResult parsed = parseRequestHeader(request, block);
  cBuffer.erase(0, end);
  if (parsed.outcome != HeaderOutcome::kOk) return {ReadOutcome::kRefused, rejectStatus(parsed.outcome)};

  // The route decides where the body goes and how large it may be; a body
  // over its limit is refused before any of it is read.
  MountMatch match = settings.mounts.find(request.serverText("SCRIPT_NAME"));
  bool to_file = match.handler && match.body == BodyDelivery::kTempFile;
  uint64_t limit = to_file ? settings.limits.max_upload : settings.limits.max_body;
  if (parsed.body_length > limit) return {ReadOutcome::kRefused, status::kPayloadTooLarge};
  body_length_ = parsed.body_length;
  body_received_ = 0;
  body_start_ = now;
  phase_ = Phase::kBody;
  if (to_file && body_length_ > 0) {
    if (!openUploadFile(settings.temp_path)) return {ReadOutcome::kRefused, status::kInternalError};
  } else {
    // Reserved whole, so the body is never copied while it grows.
    body_.reserve(static_cast<size_t>(body_length_));
  }
  return takeBodyBytes();
}

ReadStep UHttpdConnection::takeBodyBytes() {
  uint64_t missing = body_length_ - body_received_;
  size_t take = static_cast<size_t>(std::min<uint64_t>(missing, cBuffer.size()));
  if (take > 0) {
    if (upload_) {
      if (std::fwrite(cBuffer.data(), 1, take, upload_) != take) {
        dropUploadFile();
        return {ReadOutcome::kRefused, status::kInternalError};
      }
    } else {
      body_.append(cBuffer, 0, take);
    }
    cBuffer.erase(0, take);
    body_received_ += take;
  }
  if (body_received_ < body_length_) return {ReadOutcome::kWaiting, 0};
  phase_ = Phase::kDone;
  if (upload_) {
    bool flushed = std::fclose(upload_) == 0;
    upload_ = nullptr;
    if (!flushed) {
      dropUploadFile();
      return {ReadOutcome::kRefused, status::kInternalError};
    }
    request.UPLOAD_FILE = upload_path_;
  }
  if (trace_ && !body_.empty()) trace({body_});
  return {ReadOutcome::kReady, 0};
}

bool UHttpdConnection::openUploadFile(const std::string& temp_path) {
  std::string dir = temp_path.empty() ? std::string(".") : temp_path;
  if (platform::makeDirectories(dir)) return false;
  upload_path_ = dir + platform::kPathSeparator + "upload-" + platform::newUuid() + ".tmp";
  // "x": never opens a file that is already there.
  upload_ = std::fopen(upload_path_.c_str(), "wbx");
  if (!upload_) upload_path_.clear();
  return upload_ != nullptr;
}

void UHttpdConnection::dropUploadFile() {
  if (upload_) {
    std::fclose(upload_);
    upload_ = nullptr;
  }
  if (!upload_path_.empty()) {
    // The handler may have moved the file away; then there is nothing to remove.
    if (platform::fileExists(upload_path_)) platform::deleteFile(upload_path_);
    upload_path_.clear();
  }
}

long long UHttpdConnection::fillBuffer(std::optional<size_t> length, int timeout_seconds) {
  SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    if (length && cBuffer.size() >= *length) return *length == 0 ? 1 : static_cast<long long>(*length);
    if (!length) {
      size_t end = headerBlockEnd(cBuffer);
      if (end != std::string::npos) return static_cast<long long>(end);
    }
    if (stopping()) return 0;
    int r = receiveInto(cBuffer, kHeaderPiece);
    if (r < 0) return -1;
    if (r > 0) continue;
    if (SteadyClock::now() >= deadline) {
      trace({"receive timeout", std::to_string(socket_.handle())});
      return 0;
    }
    if (socket_.waitReadable(millisUntil(deadline)) == platform::WaitResult::kError) {
      trace({"receive error:", "0", platform::lastErrorText()});
      return -1;
    }
  }
}

long long UHttpdConnection::Read(std::string& out, std::optional<size_t> length,
                                 int timeout_seconds) {
  out.clear();
  long long r = fillBuffer(length, timeout_seconds);
  if (r <= 0 || (length && *length == 0)) return r;
  size_t count = length ? *length : static_cast<size_t>(r);
  out.assign(cBuffer, 0, count);
  cBuffer.erase(0, count);
  return r;
}

bool UHttpdConnection::Write(std::string_view text) {
  SteadyClock::time_point last_progress = SteadyClock::now();
  while (!text.empty()) {
    if (stopping()) return false;
    platform::IoResult r = socket_.send(text.data(), text.size());
    if (r.error != 0) {
      trace({"send error:", std::to_string(r.error), platform::errorText(r.error)});
      return false;
    }
    if (r.bytes > 0) {
      text.remove_prefix(r.bytes);
      last_progress = SteadyClock::now();
      continue;
    }
    platform::WaitResult w = socket_.waitWritable(kPollMs);
    if (w == platform::WaitResult::kError ||
        (w == platform::WaitResult::kTimeout && SteadyClock::now() - last_progress >= kSendStall)) {
      trace({"send error:", "0", "time-out"});
      return false;
    }
  }
  return true;
}

}  // namespace http
