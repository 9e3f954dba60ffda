#pragma once
// One accepted connection: reads with time-outs into a buffer that keeps
// whatever follows the current request (the start of a pipelined next
// request), and writes whole responses.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/config.h"
#include "http/request_parser.h"
#include "platform/socket.h"

namespace http {

// The outcome of waiting for a header block.
struct HeaderWait {
  // > 0: the block is complete and ends at this position of cBuffer;
  // 0: time-out or the server is stopping; -1: the peer closed or a receive
  // error; -2: the bytes broke a limit (see reject_status).
  long long result = 0;
  int reject_status = 0;
};

class UHttpdConnection {
 public:
  // Takes over the socket. `trace` may be empty; `stopping` is the server's
  // stop flag, checked at least once a second while waiting.
  UHttpdConnection(platform::Socket socket, TraceCallback trace, const std::atomic<bool>& stopping);

  // Reads, waiting at most timeout_seconds in all (polls of at most a second):
  // with a length, exactly that many bytes (0 bytes: result 1, out "");
  // without, everything up to and including the first CR LF CR LF. The bytes
  // read leave the buffer. Result: the count taken (1 for length 0), 0 on a
  // time-out or when the server stops, -1 when the peer closed or on a
  // receive error; out is "" unless the result is positive.
  long long Read(std::string& out, std::optional<size_t> length, int timeout_seconds = 1);

  // Waits for a complete header block in cBuffer (nothing leaves the buffer),
  // refusing one that breaks the limits before it is complete.
  HeaderWait waitForHeaderBlock(int timeout_seconds, const RequestLimits& limits);

  // Waits until cBuffer holds at least `length` bytes. Result as Read.
  long long waitForBytes(size_t length, int timeout_seconds);

  // Sends all of `text`. A send error, or a client that takes no data for
  // the send time-out, gives up; so does a stopping server. Returns true when
  // everything was sent.
  bool Write(std::string_view text);

  platform::Socket& socket() { return socket_; }

  // Bytes received and not yet consumed.
  std::string cBuffer;

 private:
  // Receives one piece into cBuffer: 1 bytes came, 0 nothing yet (wait timed
  // out), -1 closed or error.
  int receivePiece(size_t piece, int wait_ms);
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void trace(std::initializer_list<std::string> values) const;

  platform::Socket socket_;
  TraceCallback trace_;
  const std::atomic<bool>& stopping_;
  size_t header_scan_from_ = 0;
};

}  // namespace http
