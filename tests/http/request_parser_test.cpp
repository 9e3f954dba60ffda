/*
 * Tests the request parser, which turns a raw header block into server variables and query and
 * cookie maps on a RequestContext. parseRequestHeader returns an outcome and the declared body
 * length. PARSEREQUESTBODY then fills POST using the content type stored by the header step, so
 * the header is always parsed first. The text and mapText helpers flatten lookups into strings, so
 * absent, null and non-text values appear as markers in expectations. Also covers the limit check
 * on a partly received block and the refusal of ambiguous body framing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request_parser.h"

namespace {

using http::HeaderOutcome;
using http::RequestContext;

// Returns a marker instead of a value, so one string comparison tells a missing variable from an
// empty one.
std::string text(const RequestContext& c, std::string_view key) {
  const process::Value* v = c.SERVER.asMap().find(key);
  if (!v) return "<absent>";
  if (v->isText()) return v->asText();
  return "<not text>";
}

// Unlike text, it shows a null entry as "<null>", which is how the query map stores a name without
// "="; any other entry is read as text.
std::string mapText(const process::Value& map, std::string_view key) {
  const process::Value* v = map.asMap().find(key);
  if (!v) return "<absent>";
  if (v->isNull()) return "<null>";
  return v->asText();
}

// SCRIPT_NAME is the path before the first "?" and QUERY_STRING is everything after it, later "?"
// included. A missing leading slash is added, an empty path becomes "/", the method keeps its case
// and escapes stay encoded.
TEST(RequestParser, RequestLineFillsTheServerVariables) {
  struct Case {
    std::string line;
    std::string script, query, uri, method, protocol;
  };
  const std::vector<Case> cases = {
      {"GET /api/ping?x=1&y HTTP/1.1", "/api/ping", "x=1&y", "/api/ping?x=1&y", "GET", "HTTP/1.1"},
      {"GET api/ping HTTP/1.1", "/api/ping", "", "/api/ping", "GET", "HTTP/1.1"},
      {"POST /a?b?c HTTP/1.0", "/a", "b?c", "/a?b?c", "POST", "HTTP/1.0"},
      {"get /%41 HTTP/2.0", "/%41", "", "/%41", "get", "HTTP/2.0"},
      {"GET  HTTP/1.1", "/", "", "/", "GET", "HTTP/1.1"},
  };
  for (const Case& c : cases) {
    RequestContext ctx;
    // The line is followed by an empty line, so the block is complete.
    http::HeaderResult r = http::parseRequestHeader(ctx, c.line + "\r\n\r\n");
    SCOPED_TRACE(c.line);
    EXPECT_EQ(r.outcome, HeaderOutcome::kOk);
    EXPECT_EQ(text(ctx, "REQUEST_ALL"), c.line);
    EXPECT_EQ(text(ctx, "SCRIPT_NAME"), c.script);
    EXPECT_EQ(text(ctx, "QUERY_STRING"), c.query);
    EXPECT_EQ(text(ctx, "REQUEST_URI"), c.uri);
    EXPECT_EQ(text(ctx, "REQUEST_METHOD"), c.method);
    EXPECT_EQ(text(ctx, "SERVER_PROTOCOL"), c.protocol);
  }
}

// Refused lines still leave REQUEST_ALL set to the raw line. Note that "GET /x  HTTP/1.1" fails
// while "GET  HTTP/1.1" parses with an empty path.
TEST(RequestParser, RequestLinesWithoutThreeWordsAndAnHttpProtocolAreMalformed) {
  for (std::string line : {"GET /x", "GET /x HTTP/1.1 extra", "GET /x FTP/1.0", "", "GET", "GET /x  HTTP/1.1"}) {
    RequestContext ctx;
    SCOPED_TRACE(line);
    EXPECT_EQ(http::parseRequestHeader(ctx, line + "\r\nHost: a\r\n\r\n").outcome,
              HeaderOutcome::kMalformedRequestLine);
    EXPECT_EQ(text(ctx, "REQUEST_ALL"), line);
  }
}

// Header names become HTTP_ plus the upper-cased name with "-" as "_"; values are trimmed, a
// repeated name keeps the last value and a line without a colon is skipped without failing.
// Content-Type goes to CONTENT_TYPE and Content-Length only to body_length. User-Agent, Referer
// and Keep-Alive exist as empty strings when not sent.
TEST(RequestParser, HeadersBecomeServerVariablesAndTheCommonOnesDefaultToEmpty) {
  RequestContext ctx;
  http::HeaderResult r = http::parseRequestHeader(
      ctx,
      "POST /x HTTP/1.1\r\nHost:  example.org  \r\nX-Custom-Id: 7\r\nno colon line\r\n"
      "Content-Type: application/json\r\nContent-Length: 12\r\nx-custom-id: 8\r\n\r\n");
  EXPECT_EQ(r.outcome, HeaderOutcome::kOk);
  EXPECT_EQ(r.body_length, 12u);
  EXPECT_EQ(text(ctx, "HTTP_HOST"), "example.org");
  EXPECT_EQ(text(ctx, "HTTP_X_CUSTOM_ID"), "8");
  EXPECT_EQ(text(ctx, "CONTENT_TYPE"), "application/json");
  EXPECT_EQ(text(ctx, "HTTP_CONTENT_LENGTH"), "<absent>");
  EXPECT_EQ(text(ctx, "HTTP_USER_AGENT"), "");
  EXPECT_EQ(text(ctx, "HTTP_REFERER"), "");
  EXPECT_EQ(text(ctx, "HTTP_KEEP_ALIVE"), "");
}

// The second parse reuses the same context; without Content-Length the body length is 0.
TEST(RequestParser, ARequestWithoutContentTypeHasNoContentTypeVariable) {
  RequestContext ctx;
  http::parseRequestHeader(ctx, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(text(ctx, "CONTENT_TYPE"), "<absent>");
  EXPECT_EQ(http::parseRequestHeader(ctx, "GET / HTTP/1.1\r\n\r\n").body_length, 0u);
}

// x appears twice, so there are five entries: it keeps its first position with the last value "2".
// "&&" yields an empty name with a null value, "+" decodes to a space and the broken escape "%zz"
// stays as written.
TEST(RequestParser, QueryStringFillsTheQueryMapWithDecodedNamesAndAbsentValues) {
  RequestContext ctx;
  http::parseRequestHeader(ctx, "GET /p?x=1&y&a%20b=c+d&x=2&&e=%zz HTTP/1.1\r\n\r\n");
  const process::Map& get = ctx.GET.asMap();
  ASSERT_EQ(get.size(), 5u);
  EXPECT_EQ(get.entries()[0].first, "x");
  EXPECT_EQ(mapText(ctx.GET, "x"), "2");
  EXPECT_EQ(mapText(ctx.GET, "y"), "<null>");
  EXPECT_EQ(mapText(ctx.GET, "a b"), "c d");
  EXPECT_EQ(mapText(ctx.GET, ""), "<null>");
  EXPECT_EQ(mapText(ctx.GET, "e"), "%zz");
}

// Names are trimmed and upper-cased, while values keep their raw text, including the space after
// "=". HTTP_COOKIE keeps the whole header.
TEST(RequestParser, CookieHeaderFillsTheCookieMapWithUpperCasedNamesAndRawValues) {
  RequestContext ctx;
  http::parseRequestHeader(ctx, "GET / HTTP/1.1\r\nCookie: token_ab12=xyz; other = 1\r\n\r\n");
  EXPECT_EQ(text(ctx, "HTTP_COOKIE"), "token_ab12=xyz; other = 1");
  EXPECT_EQ(mapText(ctx.COOKIE, "TOKEN_AB12"), "xyz");
  EXPECT_EQ(mapText(ctx.COOKIE, "OTHER"), " 1");
}

// Pairs split on ";" and at the first "=", so "x=y" stays whole. Entries without "=" are dropped,
// a later duplicate wins and values are not percent-decoded.
TEST(RequestParser, CookieTextsParseAsTheCookieRuleReads) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"a=1", {{"A", "1"}}},
      {"a=1;b=2;", {{"A", "1"}, {"B", "2"}}},
      {"a=x=y; b", {{"A", "x=y"}}},
      {"novalue", {}},
      {"a=1; a=2", {{"A", "2"}}},
      {"a=%41", {{"A", "%41"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    process::Value map = http::PARSECOOKIES(c.text);
    ASSERT_EQ(map.asMap().size(), c.expected.size());
    for (const auto& [name, value] : c.expected) EXPECT_EQ(mapText(map, name), value);
  }
}

// "+" becomes a space and "%" with two hex digits of either case becomes that byte; any other "%"
// is copied. Decoding is one pass: "%%41" gives "%A", and "%2541" gives "%41", not "A". "%00"
// yields an embedded zero byte.
TEST(RequestParser, UrlDecodingHandlesPlusPercentAndBrokenSequences) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%2Bb+c%2", "a+b c%2"},   {"%41%42", "AB"},     {"%4a%4A", "JJ"},
      {"%", "%"},                 {"%%41", "%A"},       {"%2541", "%41"},
      {"100%", "100%"},           {"%g1", "%g1"},       {"", ""},
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(http::UURLDECODE(input), expected) << "input: " << input;
  }
}

// POST is filled only for the url-encoded form type, with or without parameters after ";".
// BODY_RAW always holds the body. The last request shows escaped UTF-8 decoded into its raw byte
// sequence.
TEST(RequestParser, FormBodiesFillThePostMapOnlyForUrlEncodedContent) {
  struct Case {
    std::string content_type;
    std::string body;
    size_t fields;
  };
  const std::vector<Case> cases = {
      {"application/x-www-form-urlencoded", "a=1&b=x+y", 2},
      {"application/x-www-form-urlencoded; charset=UTF-8", "a=%C3%A9", 1},
      {"application/json", "{\"a\":1}", 0},
      {"", "a=1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    RequestContext ctx;
    std::string head = "POST / HTTP/1.1\r\n";
    if (!c.content_type.empty()) head += "Content-Type: " + c.content_type + "\r\n";
    http::parseRequestHeader(ctx, head + "\r\n");
    http::PARSEREQUESTBODY(ctx, c.body);
    EXPECT_EQ(text(ctx, "BODY_RAW"), c.body);
    EXPECT_EQ(ctx.POST.asMap().size(), c.fields);
  }
  RequestContext ctx;
  http::parseRequestHeader(ctx, "POST / HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n");
  http::PARSEREQUESTBODY(ctx, "name=J%C3%BCrgen&x=a+b");
  EXPECT_EQ(mapText(ctx.POST, "name"), "J\xC3\xBCrgen");
  EXPECT_EQ(mapText(ctx.POST, "x"), "a b");
}

// Content-Length must be plain decimal digits, with spaces around them allowed; repeats with equal
// values pass and differing ones fail. A space before the colon fails, and so does any
// Transfer-Encoding header, even next to a valid length. Every refusal maps to status 400.
TEST(RequestParser, AmbiguousBodyFramingIsRefusedInsteadOfReadAsTheNextRequest) {
  struct Case {
    std::string headers;
    HeaderOutcome expected;
    uint64_t length;
  };
  const std::vector<Case> cases = {
      {"Content-Length: 5\r\n", HeaderOutcome::kOk, 5},
      {"Content-Length:   42  \r\n", HeaderOutcome::kOk, 42},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", HeaderOutcome::kOk, 5},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: 5abc\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: -1\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: +5\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: \r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: 5, 5\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length: 0x10\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Content-Length : 5\r\n", HeaderOutcome::kBadContentLength, 0},
      {"Transfer-Encoding: chunked\r\n", HeaderOutcome::kTransferEncoding, 0},
      {"transfer-encoding: identity\r\n", HeaderOutcome::kTransferEncoding, 0},
      {"Transfer-Encoding : chunked\r\n", HeaderOutcome::kTransferEncoding, 0},
      {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", HeaderOutcome::kTransferEncoding, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    RequestContext ctx;
    http::HeaderResult r = http::parseRequestHeader(ctx, "POST /x HTTP/1.1\r\n" + c.headers + "\r\n");
    EXPECT_EQ(r.outcome, c.expected);
    if (c.expected == HeaderOutcome::kOk) {
      EXPECT_EQ(r.body_length, c.length);
    } else {
      EXPECT_EQ(http::rejectStatus(r.outcome), 400);
    }
  }
}

// A value beyond 64 bits clamps to UINT64_MAX, so the reported length is never smaller than the
// digits say.
TEST(RequestParser, HugeContentLengthsSaturateRatherThanWrapToASmallNumber) {
  RequestContext ctx;
  http::HeaderResult r =
      http::parseRequestHeader(ctx, "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n");
  EXPECT_EQ(r.outcome, HeaderOutcome::kOk);
  EXPECT_EQ(r.body_length, UINT64_MAX);
}

// The result is 0 or a status. A request line of 45 or 44 bytes, with or without its line end,
// exceeds 40 and gives 414. A header block of 119 bytes, or 103 bytes once complete, exceeds 100
// and gives 400; 93 bytes pass.
TEST(RequestParser, HeaderLimitsAreCheckedBeforeTheBlockIsComplete) {
  http::RequestLimits limits;
  limits.max_header_block = 100;
  limits.max_request_line = 40;
  struct Case {
    std::string buffered;
    int expected;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nHost: a", 0},
      {"GET /" + std::string(40, 'a'), 414},
      {"GET /" + std::string(30, 'a') + " HTTP/1.1\r\n", 414},
      {"GET / HTTP/1.1\r\nX: " + std::string(100, 'b'), 400},
      {"GET / HTTP/1.1\r\nX: " + std::string(70, 'b') + "\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\nX: " + std::string(80, 'b') + "\r\n\r\n", 400},
      // Bytes after the block belong to the body and do not count.
      {"GET / HTTP/1.1\r\n\r\n" + std::string(500, 'c'), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::checkHeaderLimits(c.buffered, limits), c.expected) << "buffer: " << c.buffered;
  }
}

// The upper-case variant takes the buffer by reference and removes the block and its blank line,
// leaving the next pipelined request in place.
TEST(RequestParser, ParseRequestHeaderLeavesWhatFollowsTheBlock) {
  RequestContext ctx;
  std::string block = "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\n\r\n";
  http::PARSEREQUESTHEADER(ctx, block);
  EXPECT_EQ(block, "GET /b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(text(ctx, "SCRIPT_NAME"), "/a");
}

}  // namespace
