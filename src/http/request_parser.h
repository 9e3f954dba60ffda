#pragma once
// Turns the bytes of one request into the request context handlers read.
// Everything here works on byte buffers, never on sockets, so the rules can
// be tested and fuzzed without a connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request_context.h"
#include "process/value.h"

namespace http {

// Size limits that keep one client from making a worker hold unbounded data.
struct RequestLimits {
  // Whole header block, request line and final CR LF CR LF included.
  size_t max_header_block = 64 * 1024;
  // The request line alone, without its CR LF.
  size_t max_request_line = 16 * 1024;
  // Announced body length of a request whose body is held in memory.
  uint64_t max_body = 16ull * 1024 * 1024;
  // Announced body length of a request to an upload route (a temporary file).
  uint64_t max_upload = 512ull * 1024 * 1024;
  // Once a body has taken longer than the body time-out, it must have come
  // at least this fast on average (bytes per second) or the connection ends.
  uint64_t min_body_rate = 16 * 1024;
};

// What the header parser found.
enum class HeaderOutcome {
  kOk,
  // The request line does not have three words ending in an "HTTP/" protocol.
  kMalformedRequestLine,
  // A Content-Length that is not a plain decimal number, or two that differ.
  // Reading on would let the body bytes pass as the next request.
  kBadContentLength,
  // A Transfer-Encoding header: bodies are only delimited by Content-Length,
  // so any other framing is refused rather than misread.
  kTransferEncoding,
};

// The header parser's result: the outcome and the announced body length
// (0 when the request has no Content-Length header).
struct HeaderResult {
  HeaderOutcome outcome = HeaderOutcome::kOk;
  uint64_t body_length = 0;
};

// The status that answers a rejected header block: 400 for every refusal.
int rejectStatus(HeaderOutcome outcome);

// Checks the start of a connection's buffered bytes against the limits
// before the header block is complete. Returns 0 while the bytes are within
// the limits (complete or not yet), 414 when the request line is too long,
// 400 when the header block is too large.
int checkHeaderLimits(std::string_view buffered, const RequestLimits& limits);

// Position just after the first CR LF CR LF of `buffered`, or npos.
size_t headerBlockEnd(std::string_view buffered, size_t search_from = 0);

// Parses a header block (everything up to and including its CR LF CR LF, or
// the text before it) into context.SERVER, context.COOKIE and context.GET,
// which must be fresh maps. On a malformed request line the request-line
// variables are still set (for the access log) and the outcome says so.
HeaderResult parseRequestHeader(RequestContext& context, std::string_view block);

// As parseRequestHeader; the block is then replaced by whatever followed its
// CR LF CR LF (nothing when it holds none).
HeaderResult PARSEREQUESTHEADER(RequestContext& context, std::string& block);

// Sets "BODY_RAW" and, for a non-empty body whose content type begins with
// "application/x-www-form-urlencoded", fills context.POST like the query map.
void PARSEREQUESTBODY(RequestContext& context, std::string body);

// Reads a Cookie header value into a map of upper-cased, trimmed name -> raw value.
process::Value PARSECOOKIES(std::string_view text);

// Replaces "+" by a blank and every "%" followed by two hexadecimal digits by
// the byte they encode; other "%" stay. Decoded bytes are not decoded again.
std::string UURLDECODE(std::string_view text);

// Fills `map` from "name=value&name2&..." text: decoded name -> decoded value,
// or null for a part without "=". A repeated name keeps its first position.
void parseUrlEncodedPairs(std::string_view text, process::Map& map);

}  // namespace http
