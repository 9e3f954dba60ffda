#include "http/connection.h"

#include <algorithm>
#include <chrono>

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into polls of this length so a stopping server is noticed
// within a second.
constexpr int kPollMs = 1000;
// A client that takes no response bytes for this long is given up.
constexpr int kSendStallMs = 30000;
constexpr size_t kHeaderPiece = 4096;
constexpr size_t kMaxBodyPiece = 1 << 20;

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kPollMs));
}

}  // namespace

UHttpdConnection::UHttpdConnection(platform::Socket socket, TraceCallback trace,
                                   const std::atomic<bool>& stopping)
    : socket_(std::move(socket)), trace_(std::move(trace)), stopping_(stopping) {}

void UHttpdConnection::trace(std::initializer_list<std::string> values) const {
  if (trace_) trace_(std::vector<std::string>(values));
}

int UHttpdConnection::receivePiece(size_t piece, int wait_ms) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t old_size = cBuffer.size();
    cBuffer.resize(old_size + piece);
    platform::IoResult r = socket_.receive(cBuffer.data() + old_size, piece);
    cBuffer.resize(old_size + r.bytes);
    if (r.bytes > 0) return 1;
    if (r.closed) return -1;
    if (r.error != 0) {
      trace({"receive error:", std::to_string(r.error), platform::errorText(r.error)});
      return -1;
    }
    if (attempt == 1) return 0;
    platform::WaitResult w = socket_.waitReadable(wait_ms);
    if (w == platform::WaitResult::kTimeout) return 0;
    if (w == platform::WaitResult::kError) {
      trace({"receive error:", "0", platform::lastErrorText()});
      return -1;
    }
  }
  return 0;
}

HeaderWait UHttpdConnection::waitForHeaderBlock(int timeout_seconds, const RequestLimits& limits) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    size_t end = headerBlockEnd(cBuffer, header_scan_from_);
    if (end != std::string::npos) {
      header_scan_from_ = 0;
      int reject = checkHeaderLimits(std::string_view(cBuffer).substr(0, end), limits);
      if (reject != 0) return {-2, reject};
      return {static_cast<long long>(end), 0};
    }
    if (int reject = checkHeaderLimits(cBuffer, limits); reject != 0) return {-2, reject};
    header_scan_from_ = cBuffer.size();
    if (stopping()) return {0, 0};
    int r = receivePiece(kHeaderPiece, millisUntil(deadline));
    if (r < 0) return {-1, 0};
    if (r == 0 && (Clock::now() >= deadline || stopping())) {
      trace({"receive timeout", std::to_string(socket_.handle())});
      return {0, 0};
    }
  }
}

long long UHttpdConnection::waitForBytes(size_t length, int timeout_seconds) {
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  while (cBuffer.size() < length) {
    if (stopping()) return 0;
    size_t piece = std::clamp(length - cBuffer.size(), kHeaderPiece, kMaxBodyPiece);
    int r = receivePiece(piece, millisUntil(deadline));
    if (r < 0) return -1;
    if (r == 0 && (Clock::now() >= deadline || stopping())) {
      trace({"receive timeout", std::to_string(socket_.handle())});
      return 0;
    }
  }
  return length == 0 ? 1 : static_cast<long long>(length);
}

long long UHttpdConnection::Read(std::string& out, std::optional<size_t> length,
                                 int timeout_seconds) {
  out.clear();
  if (length) {
    long long r = waitForBytes(*length, timeout_seconds);
    if (r > 0 && *length > 0) {
      out.assign(cBuffer, 0, *length);
      cBuffer.erase(0, *length);
    }
    return r;
  }
  // Without limits of its own a plain read of a header block takes whatever
  // the largest permitted block is.
  RequestLimits unlimited;
  unlimited.max_header_block = SIZE_MAX;
  unlimited.max_request_line = SIZE_MAX;
  HeaderWait w = waitForHeaderBlock(timeout_seconds, unlimited);
  if (w.result <= 0) return w.result < -1 ? -1 : w.result;
  out.assign(cBuffer, 0, static_cast<size_t>(w.result));
  cBuffer.erase(0, static_cast<size_t>(w.result));
  return w.result;
}

bool UHttpdConnection::Write(std::string_view text) {
  Clock::time_point last_progress = Clock::now();
  while (!text.empty()) {
    if (stopping()) return false;
    platform::IoResult r = socket_.send(text.data(), text.size());
    if (r.error != 0) {
      trace({"send error:", std::to_string(r.error), platform::errorText(r.error)});
      return false;
    }
    if (r.bytes > 0) {
      text.remove_prefix(r.bytes);
      last_progress = Clock::now();
      continue;
    }
    platform::WaitResult w = socket_.waitWritable(kPollMs);
    if (w == platform::WaitResult::kError ||
        (w == platform::WaitResult::kTimeout &&
         Clock::now() - last_progress >= std::chrono::milliseconds(kSendStallMs))) {
      trace({"send error:", "0", "time-out"});
      return false;
    }
  }
  return true;
}

}  // namespace http
