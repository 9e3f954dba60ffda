/*
 * Parses a request's bytes in stages. checkHeaderLimits guards a growing buffer and headerBlockEnd
 * finds the terminator. parseRequestHeader fills SERVER, COOKIE and GET and reports either the
 * body length or a refusal, and PARSEREQUESTBODY later stores the body and fills POST. Cookie and
 * URL-encoded parsing are shared helpers. No state is kept between calls; every result goes into
 * the given RequestContext, whose maps must be fresh because entries are only added or replaced.
 */
#include "http/request_parser.h"
#include "process/text.h"
#include "http/status.h"

#include <array>

namespace http {

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Header variables every request carries, empty unless the header came.
constexpr std::array<std::string_view, 9> kCommonHeaderVariables = {
    "HTTP_ACCEPT",     "HTTP_ACCEPT_CHARSET", "HTTP_ACCEPT_ENCODING",
    "HTTP_ACCEPT_LANGUAGE", "HTTP_CONNECTION", "HTTP_HOST",
    "HTTP_KEEP_ALIVE", "HTTP_REFERER",        "HTTP_USER_AGENT"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A plain decimal number; lengths beyond any limit saturate instead of
// wrapping round to a small value.
std::optional<uint64_t> plainDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The guard keeps n * 10 + 9 within 64 bits. Past it the value sticks at UINT64_MAX, which
    // stays above the guard for every further digit, so a 30-digit length still compares as huge.
    if (n > (UINT64_MAX - 9) / 10) {
      n = UINT64_MAX;
    } else {
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  return n;
}

// The request line split on single spaces; the views point into the caller's line.
struct RequestLine {
  std::string_view method, uri, protocol;
  bool well_formed = false;
};

RequestLine splitRequestLine(std::string_view line) {
  RequestLine r;
  std::array<std::string_view, 3> words;
  size_t count = 0;
  size_t start = 0;
  // Every word is counted, even past the third, so extra words make the line malformed: "GET /a
  // HTTP/1.1 x" gives count 4. Two spaces in a row give an empty word, which is counted too.
  for (;;) {
    size_t sp = line.find(' ', start);
    std::string_view word = line.substr(start, sp == std::string_view::npos ? line.npos : sp - start);
    if (count < words.size()) words[count] = word;
    ++count;
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  r.method = words[0];
  r.uri = count > 1 ? words[1] : std::string_view();
  r.protocol = count > 2 ? words[2] : std::string_view();
  r.well_formed = count == 3 && r.protocol.starts_with("HTTP/");
  return r;
}

void setText(process::Map& map, std::string_view key, std::string_view value) {
  map.set(key, process::Value(std::string(value)));
}

// Header names that decide where a request ends. A copy of one of them with
// blanks around the name is refused: another server on the way might read it
// as the real header and see a different request boundary.
bool isFramingName(std::string_view upper_trimmed) {
  return upper_trimmed == "CONTENT-LENGTH" || upper_trimmed == "TRANSFER-ENCODING";
}

}  // namespace

// Only kOk gives 200; every refusal gives 400.
int rejectStatus(HeaderOutcome outcome) { return outcome == HeaderOutcome::kOk ? status::kOk : status::kBadRequest; }

size_t headerBlockEnd(std::string_view buffered, size_t search_from) {
  // Starting three bytes before the new data finds a terminator split across reads. With "\r\n\r"
  // already buffered and "\n" appended at search_from, the search begins at the first "\r".
  size_t from = search_from >= 3 ? search_from - 3 : 0;
  size_t pos = buffered.find(kHeaderEnd, from);
  return pos == std::string_view::npos ? pos : pos + kHeaderEnd.size();
}

int checkHeaderLimits(std::string_view buffered, const RequestLimits& limits) {
  size_t line_end = buffered.find(kCrLf);
  // Without a CR LF yet, the whole buffer counts as the request line, so an overlong line is
  // refused before it ends. The header block is likewise measured up to its end, or over all bytes
  // so far.
  size_t line_length = line_end == std::string_view::npos ? buffered.size() : line_end;
  if (line_length > limits.max_request_line) return status::kUriTooLong;
  size_t end = headerBlockEnd(buffered);
  size_t block_length = end == std::string_view::npos ? buffered.size() : end;
  if (block_length > limits.max_header_block) return status::kBadRequest;
  return 0;
}

HeaderResult parseRequestHeader(RequestContext& context, std::string_view block) {
  HeaderResult result;
  process::Map& server = context.SERVER.asMap();
  // Accepts the block with or without its CR LF CR LF; anything after the terminator is ignored
  // here.
  size_t end = block.find(kHeaderEnd);
  std::string_view head = end == std::string_view::npos ? block : block.substr(0, end);

  size_t line_end = head.find(kCrLf);
  std::string_view line = head.substr(0, line_end);
  std::string_view rest =
      line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + kCrLf.size());

  setText(server, "REQUEST_ALL", line);
  RequestLine request_line = splitRequestLine(line);
  setText(server, "REQUEST_METHOD", request_line.method);
  // A malformed line still records the method, URI and protocol words as they came, but no header
  // is read.
  if (!request_line.well_formed) {
    setText(server, "REQUEST_URI", request_line.uri);
    setText(server, "SERVER_PROTOCOL", request_line.protocol);
    result.outcome = HeaderOutcome::kMalformedRequestLine;
    return result;
  }
  std::string uri(request_line.uri);
  // A URI without a leading slash gets one before it is split: "index.html?a=1" gives REQUEST_URI
  // "/index.html?a=1", SCRIPT_NAME "/index.html" and QUERY_STRING "a=1".
  if (!uri.starts_with('/')) uri.insert(uri.begin(), '/');
  size_t question = uri.find('?');
  std::string_view uri_view(uri);
  // query is a view into the local uri, which stays alive until the GET map is filled at the end.
  std::string_view query =
      question == std::string::npos ? std::string_view() : uri_view.substr(question + 1);
  setText(server, "REQUEST_URI", uri_view);
  setText(server, "SCRIPT_NAME", uri_view.substr(0, question));
  setText(server, "QUERY_STRING", query);
  setText(server, "SERVER_PROTOCOL", request_line.protocol);
  // Preset to "" so handlers can read these without checking presence; a header that comes later
  // overwrites them.
  for (std::string_view key : kCommonHeaderVariables) setText(server, key, "");

  std::optional<uint64_t> content_length;
  while (!rest.empty()) {
    size_t next = rest.find(kCrLf);
    std::string_view header = rest.substr(0, next);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + kCrLf.size());
    // An empty line ends the headers; a line without a colon is skipped.
    if (header.empty()) break;
    size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = process::upperAscii(header.substr(0, colon));
    std::string_view value = trimBlanks(header.substr(colon + 1));
    // Names are upper-cased, so "content-length" and "Content-Length" take the same branch.
    if (name == "COOKIE") {
      setText(server, "HTTP_COOKIE", value);
      // A second Cookie header replaces the whole cookie map and HTTP_COOKIE rather than adding to
      // them.
      context.COOKIE = PARSECOOKIES(value);
    } else if (name == "CONTENT-LENGTH") {
      std::optional<uint64_t> n = plainDecimal(value);
      // Repeated Content-Length headers pass only when equal: "5" and "5" give 5, while "5" and
      // "6", or "5x", are refused.
      if (!n || (content_length && *content_length != *n)) {
        result.outcome = HeaderOutcome::kBadContentLength;
        return result;
      }
      content_length = n;
    } else if (name == "CONTENT-TYPE") {
      setText(server, "CONTENT_TYPE", value);
    } else if (name == "TRANSFER-ENCODING") {
      result.outcome = HeaderOutcome::kTransferEncoding;
      return result;
    } else {
      // Reached for names that differ from a framing name only by blanks, such as "CONTENT-LENGTH
      // " before the colon; these are refused like the real header.
      std::string_view trimmed_name = trimBlanks(name);
      if (isFramingName(trimmed_name)) {
        result.outcome = trimmed_name == "CONTENT-LENGTH" ? HeaderOutcome::kBadContentLength
                                                          : HeaderOutcome::kTransferEncoding;
        return result;
      }
      // Other headers become HTTP_ variables with dashes turned into underscores: "User-Agent"
      // gives "HTTP_USER_AGENT".
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      setText(server, "HTTP_" + name, value);
    }
  }
  // No Content-Length means a body of 0 bytes.
  result.body_length = content_length.value_or(0);

  if (!query.empty()) parseUrlEncodedPairs(query, context.GET.asMap());
  return result;
}

HeaderResult PARSEREQUESTHEADER(RequestContext& context, std::string& block) {
  HeaderResult result = parseRequestHeader(context, block);
  size_t end = headerBlockEnd(block);
  // Without a terminator the whole block is erased.
  block.erase(0, end == std::string::npos ? block.size() : end);
  return result;
}

void PARSEREQUESTBODY(RequestContext& context, std::string body) {
  process::Map& server = context.SERVER.asMap();
  const process::Value* type = server.find("CONTENT_TYPE");
  bool form = false;
  if (type && type->isText()) {
    // A prefix match also accepts parameters such as "; charset=UTF-8".
    form = type->asText().starts_with("application/x-www-form-urlencoded");
  }
  // The program's own text encoding is UTF-8, so a form declared as UTF-8
  // needs no conversion after decoding.
  if (form && !body.empty()) parseUrlEncodedPairs(body, context.POST.asMap());
  // The body is moved into BODY_RAW only after POST has been filled from it.
  server.set("BODY_RAW", process::Value(std::move(body)));
}

process::Value PARSECOOKIES(std::string_view text) {
  process::Value result = process::Value::map();
  process::Map& map = result.asMap();
  size_t p = 0;
  for (;;) {
    // Parsing stops when no "=" remains, so a trailing part without one is dropped: "a=1; flag"
    // gives only A.
    size_t e = text.find('=', p);
    if (e == std::string_view::npos) break;
    size_t s = text.find(';', p);
    if (s == std::string_view::npos) s = text.size();
    // A ";" before the "=" gives an empty value and a name reaching past the
    // ";", as the cookie rule reads: name from p up to "=", value up to ";".
    std::string name = process::upperAscii(trimBlanks(text.substr(p, e - p)));
    // For example, "x; y=2" first gives the name "X; Y" with an empty value, because the "=" lies
    // after the ";". Scanning then resumes after the ";" and gives "Y" = "2".
    std::string_view value = e + 1 <= s ? text.substr(e + 1, s - e - 1) : std::string_view();
    map.set(name, process::Value(std::string(value)));
    // The last part ends at the end of the text; otherwise scanning resumes just past the ";".
    if (s >= text.size()) break;
    p = s + 1;
  }
  return result;
}

std::string UURLDECODE(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A "%" too near the end, or followed by non-hex characters, is copied as is: "%4" and "%zz"
    // stay. "%2541" becomes "%41", because the loop skips past the two digits.
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splits on "&" and then on the first "=" of each part, so "a=b=c" gives a -> "b=c". Empty parts
// still make entries: "a&&b=" gives a -> null, "" -> null and b -> "".
void parseUrlEncodedPairs(std::string_view text, process::Map& map) {
  size_t start = 0;
  for (;;) {
    size_t amp = text.find('&', start);
    std::string_view part = text.substr(start, amp == std::string_view::npos ? text.npos : amp - start);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      map.set(UURLDECODE(part), process::Value());
    } else {
      map.set(UURLDECODE(part.substr(0, eq)), process::Value(UURLDECODE(part.substr(eq + 1))));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
}

}  // namespace http
