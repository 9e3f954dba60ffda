#pragma once
// One accepted connection. While it waits for a request, or receives a
// header block or a body, the HTTP thread owns it and feeds it the bytes that
// arrive (readStep); once a request is complete a worker owns it, answers the
// request and writes the response. The buffer keeps whatever follows the
// current request (the start of a pipelined next request).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_context.h"
#include "http/server_settings.h"
#include "platform/socket.h"

namespace http {

using SteadyClock = std::chrono::steady_clock;

// What a read step found.
enum class ReadOutcome {
  // More bytes are needed; the connection waits for them.
  kWaiting,
  // The peer closed, the socket failed or a time-out passed: close without an answer.
  kClosed,
  // The request cannot be served (see ReadStep::status): answer that status
  // with "Connection" = "close" and close.
  kRefused,
  // A complete request (header block and body) is ready to be served.
  kReady,
};

struct ReadStep {
  ReadOutcome outcome = ReadOutcome::kWaiting;
  int status = 0;  // the refusal's status (http/status.h)
};

// A server variable every request on a connection starts with.
struct BaseVariable {
  const char* key;
  process::Value value;
};

class UHttpdConnection {
 public:
  // Takes over the socket. `trace` may be empty; `stopping` is the server's
  // stop flag, checked at least once a second while a worker waits on the
  // socket. `base` are the server variables every request starts with.
  UHttpdConnection(platform::Socket socket, TraceCallback trace, const std::atomic<bool>& stopping,
                   std::vector<BaseVariable> base = {});
  ~UHttpdConnection();
  UHttpdConnection(const UHttpdConnection&) = delete;
  UHttpdConnection& operator=(const UHttpdConnection&) = delete;

  // Reads on the calling thread, waiting at most timeout_seconds in all:
  // with a length, exactly that many bytes (0 bytes: result 1, out "");
  // without, everything up to and including the first CR LF CR LF. The bytes
  // read leave the buffer. Result: the count taken (1 for length 0), 0 on a
  // time-out or when the server stops, -1 when the peer closed or on a
  // receive error; out is "" unless the result is positive.
  long long Read(std::string& out, std::optional<size_t> length, int timeout_seconds = 1);

  // Sends all of `text`. A send error, or a client that takes no data for
  // the send time-out, gives up; so does a stopping server. Returns true when
  // everything was sent.
  bool Write(std::string_view text);

  platform::Socket& socket() { return socket_; }

  // Starts waiting for the next request: its header block must be complete
  // within the header time-out from `now`.
  void beginRequest(SteadyClock::time_point now);

  // Advances the request being assembled. With `receive`, first takes what
  // the socket holds (without waiting, a bounded amount per call); without,
  // works on the buffered bytes only. On kReady, `request` holds the parsed
  // header (fresh maps, the base variables, "BODY_RAW" still "") and body()
  // or UPLOAD_FILE the body; on kRefused the request-line variables are set
  // as far as they could be read.
  ReadStep readStep(const ServerSettings& settings, bool receive, SteadyClock::time_point now);

  // True when the request being assembled has outlived its time: a header
  // block not complete within its time-out, or a body that, past the body
  // time-out, came slower than the minimum rate on average.
  bool overdue(const RequestLimits& limits, SteadyClock::time_point now) const;

  // Removes the upload file of the request just handled (a handler that
  // moved it away leaves nothing to remove).
  void discardUpload() { dropUploadFile(); }

  // The in-memory body of the ready request; the server moves it into
  // "BODY_RAW".
  std::string& body() { return body_; }

  // The request being assembled, and then served.
  RequestContext request;

  // Bytes received and not yet consumed.
  std::string cBuffer;

 private:
  enum class Phase { kHeader, kBody, kDone };

  // Receives one piece into `into` (appending): 1 bytes came, 0 none yet,
  // -1 closed or error.
  int receiveInto(std::string& into, size_t piece);
  // Blocking wait until cBuffer holds `length` bytes or a CR LF CR LF
  // (length absent). Result as Read().
  long long fillBuffer(std::optional<size_t> length, int timeout_seconds);
  // Fresh request maps holding the connection's base variables.
  void startRequestContext();
  ReadStep startBody(const ServerSettings& settings, SteadyClock::time_point now);
  ReadStep takeBodyBytes();
  bool openUploadFile(const std::string& temp_path);
  void dropUploadFile();
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void trace(std::initializer_list<std::string> values) const;

  platform::Socket socket_;
  TraceCallback trace_;
  const std::atomic<bool>& stopping_;
  std::vector<BaseVariable> base_;

  Phase phase_ = Phase::kHeader;
  size_t header_scan_from_ = 0;
  SteadyClock::time_point header_deadline_{};
  SteadyClock::time_point body_start_{};
  uint64_t body_length_ = 0;
  uint64_t body_received_ = 0;
  std::string body_;
  std::FILE* upload_ = nullptr;  // open while an upload body arrives
  std::string upload_path_;      // kept until the request is served
};

}  // namespace http
