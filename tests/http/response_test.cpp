/*
 * Tests how responses are built, along with the helpers handlers call along the way. Handlers set
 * headers, status and body through UADDHEADER, UWRITE, UREDIRECT and USETSTATUSCODE, either on an
 * explicit context or on the one CurrentRequestScope binds to the thread. MAKERESPONSE then
 * renders the status line, headers, Date, Content-Length and body as one string, which headLines
 * and bodyOf split apart again. Also covers mount lookup, HTML and URL encoding, and the
 * extension-to-MIME table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/html.h"
#include "http/mime.h"
#include "http/mount_table.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "process/error.h"

namespace {

using http::RequestContext;

// The head of a response: status line and header lines, without the body.
std::vector<std::string> headLines(const std::string& response) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t end = response.find("\r\n", pos);
    // Stops at the blank line that ends the head, or at the last complete line when no line end
    // follows.
    if (end == std::string::npos || end == pos) break;
    lines.push_back(response.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

// Everything after the first blank line.
std::string bodyOf(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// Builds a context from a request line alone, which sets the protocol that the status line echoes.
RequestContext requestFor(const std::string& line) {
  RequestContext ctx;
  http::parseRequestHeader(ctx, line + "\r\n\r\n");
  return ctx;
}

// Handler headers keep insertion order, then Date and Content-Length are appended, the length
// counting the 11 body bytes.
TEST(Response, HeadersFollowTheHandlerOrderThenDateAndContentLength) {
  RequestContext ctx = requestFor("GET /x HTTP/1.1");
  http::UADDHEADER(ctx, "Connection", "keep-alive");
  http::UADDHEADER(ctx, "Access-Control-Allow-Origin", "*");
  http::UADDHEADER(ctx, "Content-Type", "application/json");
  http::UWRITE(ctx, "{\"ok\":true}");
  std::string response = http::MAKERESPONSE(ctx);
  std::vector<std::string> lines = headLines(response);
  ASSERT_EQ(lines.size(), 6u) << response;
  EXPECT_EQ(lines[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(lines[1], "Connection: keep-alive");
  EXPECT_EQ(lines[2], "Access-Control-Allow-Origin: *");
  EXPECT_EQ(lines[3], "Content-Type: application/json");
  EXPECT_EQ(lines[4].substr(0, 6), "Date: ");
  EXPECT_EQ(lines[5], "Content-Length: 11");
  EXPECT_EQ(bodyOf(response), "{\"ok\":true}");
}

// With no body and no Content-Type, text/html is added and Content-Length is 0; the unchecked
// third line is Date.
TEST(Response, AnEmptyBodyGetsTextHtmlAndContentLengthZero) {
  RequestContext ctx = requestFor("GET /x HTTP/1.1");
  ctx.status = 404;
  std::vector<std::string> lines = headLines(http::MAKERESPONSE(ctx));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "HTTP/1.1 404 Not Found");
  EXPECT_EQ(lines[1], "Content-Type: text/html");
  EXPECT_EQ(lines[3], "Content-Length: 0");
}

// HTTP/1.0 or HTTP/1.1 is echoed when the request names it; any other protocol, or none, gets
// HTTP/1.1. Statuses missing from the table (306, 418 and 0) become 500, and the body is kept.
TEST(Response, StatusLineFollowsTheRequestProtocolAndTheStatusTable) {
  struct Case {
    std::string request;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.0", 200, "HTTP/1.0 200 OK"},
      {"GET / HTTP/1.1", 304, "HTTP/1.1 304 Not Modified"},
      {"GET / HTTP/1", 303, "HTTP/1.1 303 See Other"},
      {"GET / HTTP/2.0", 505, "HTTP/1.1 505 HTTP Version Not Supported"},
      {"GET /", 400, "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1", 415, "HTTP/1.1 415 Unsupprted Media Type"},
      {"GET / HTTP/1.1", 413, "HTTP/1.1 413 Request Entity Too Large"},
      {"GET / HTTP/1.1", 414, "HTTP/1.1 414 Request-URI Too Long"},
      {"GET / HTTP/1.1", 203, "HTTP/1.1 203 Non-Authoritative Information"},
      {"GET / HTTP/1.1", 416, "HTTP/1.1 416 Requested Range Not Satisfiable"},
      {"GET / HTTP/1.1", 306, "HTTP/1.1 500 Internal Server Error"},
      {"GET / HTTP/1.1", 418, "HTTP/1.1 500 Internal Server Error"},
      {"GET / HTTP/1.1", 0, "HTTP/1.1 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    RequestContext ctx = requestFor(c.request);
    ctx.status = c.status;
    http::UWRITE(ctx, "kept");
    std::string response = http::MAKERESPONSE(ctx);
    EXPECT_EQ(headLines(response)[0], c.line) << c.request << " / " << c.status;
    EXPECT_EQ(bodyOf(response), "kept");
  }
}

// Names match without regard to case: a second add replaces the value in place, keeping the first
// spelling and position. UGETHEADER gives an empty result for a missing name.
TEST(Response, AddingAHeaderAgainReplacesItsValueAndKeepsTheFirstName) {
  RequestContext ctx = requestFor("GET / HTTP/1.1");
  http::UADDHEADER(ctx, "Content-Type", "text/plain");
  http::UADDHEADER(ctx, "X-A", "1");
  http::UADDHEADER(ctx, "content-type", "application/json");
  ASSERT_EQ(ctx.headers.size(), 2u);
  EXPECT_EQ(ctx.headers[0].name, "Content-Type");
  EXPECT_EQ(ctx.headers[0].value, "application/json");
  EXPECT_EQ(http::UGETHEADER(ctx, "CONTENT-TYPE"), "application/json");
  EXPECT_FALSE(http::UGETHEADER(ctx, "X-B"));
}

// CR and LF are stripped from names and values instead of refusing the header, so injected text
// stays inside one header line. UREDIRECT sets 303 and Location and leaves the body empty.
TEST(Response, LineBreaksNeverReachAResponseHeader) {
  RequestContext ctx = requestFor("GET / HTTP/1.1");
  http::UADDHEADER(ctx, "X-Echo", "a\r\nSet-Cookie: evil=1");
  http::UREDIRECT(ctx, "http://h/x\r\n\r\n<script>");
  http::UADDHEADER(ctx, "X-\nName", "v");
  std::string response = http::MAKERESPONSE(ctx);
  std::vector<std::string> lines = headLines(response);
  EXPECT_EQ(lines[0], "HTTP/1.1 303 See Other");
  EXPECT_EQ(lines[1], "X-Echo: aSet-Cookie: evil=1");
  EXPECT_EQ(lines[2], "Location: http://h/x<script>");
  EXPECT_EQ(lines[3], "X-Name: v");
  EXPECT_EQ(bodyOf(response), "");
}

// A second redirect overwrites both the status and the Location value.
TEST(Response, RedirectDefaultsTo303AndTakesAnExplicitCode) {
  RequestContext ctx = requestFor("GET / HTTP/1.1");
  http::UREDIRECT(ctx, "/a");
  EXPECT_EQ(ctx.status, 303);
  http::UREDIRECT(ctx, "/b", 302);
  EXPECT_EQ(ctx.status, 302);
  EXPECT_EQ(http::UGETHEADER(ctx, "location"), "/b");
}

// Entries of the ADD_HEADERS map in SERVER are appended after the handler headers. A handler's own
// Content-Length keeps its position, but its value is replaced by the real byte count, 3 here.
TEST(Response, ExtraHeadersFromTheServerVariablesAreAddedAndAHandlersLengthIsCorrected) {
  RequestContext ctx = requestFor("GET / HTTP/1.1");
  process::Value extra = process::Value::map();
  extra.set("X-Extra", process::Value("1"));
  ctx.SERVER.set("ADD_HEADERS", extra);
  http::UADDHEADER(ctx, "Content-Length", "999");
  http::UWRITE(ctx, "abc");
  std::vector<std::string> lines = headLines(http::MAKERESPONSE(ctx));
  EXPECT_EQ(lines[1], "Content-Length: 3");
  EXPECT_EQ(lines[2], "X-Extra: 1");
}

// With no bound request the context-free overloads throw process::Error. The scope binds ctx for
// its lifetime and unbinds it on exit, and everything written lands in ctx.
TEST(Response, OperationsWithoutAContextActOnTheThreadsCurrentRequest) {
  EXPECT_THROW(http::UWRITE("x"), process::Error);
  RequestContext ctx;
  {
    http::CurrentRequestScope scope(ctx);
    http::USETSTATUSCODE(201);
    http::UWRITE("made");
    http::UADDHEADER("X-A", "1");
    EXPECT_EQ(http::UGETHEADER("x-a"), "1");
  }
  EXPECT_EQ(http::currentRequest(), nullptr);
  EXPECT_EQ(ctx.status, 201);
  EXPECT_EQ(ctx.body, "made");
}

TEST(Dispatch, ExactMountsWinThenTheLongestStarPrefix) {
  http::MountTable mounts;
  mounts.add("/api/ping", {});
  mounts.add("/*", {});
  mounts.add("/api/files/*", {});
  mounts.add("/api/*", {});
  struct Case {
    std::string path;
    std::string pattern;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {"/api/ping", "/api/ping", ""},
      {"/api/pong", "/api/*", "pong"},
      {"/x/y/z", "/*", "x/y/z"},
      {"/", "/*", ""},
      {"/api/files/a/b.txt", "/api/files/*", "a/b.txt"},
      {"/api/files", "/api/*", "files"},
      {"/api/ping/", "/api/*", "ping/"},
      {"/API/ping", "/*", "API/ping"},
  };
  for (const Case& c : cases) {
    http::MountMatch m = mounts.find(c.path);
    ASSERT_TRUE(m.handler) << c.path;
    EXPECT_EQ(m.pattern, c.pattern) << c.path;
    EXPECT_EQ(m.argument, c.argument) << c.path;
  }
}

TEST(Dispatch, PathsOutsideEveryMountFindNothing) {
  http::MountTable mounts;
  mounts.add("/api/ping", {});
  mounts.add("/www/*", {});
  for (const char* path : {"/api/ping2", "/api", "/www", "", "api/ping", "/api/ping/x"}) {
    EXPECT_FALSE(mounts.find(path).handler) << path;
  }
}

// HTML encoding escapes <, >, & and the double quote but not the single quote. URL encoding keeps
// letters and "/", turns a space into "+" and writes every other byte as upper-case hex, which
// UURLDECODE reverses.
TEST(HtmlHelpers, EncodeTextForHtmlAndUrls) {
  EXPECT_EQ(http::UHTMLENCODE("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
  EXPECT_EQ(http::UURLENCODE("a b=c&d%e+f\x01\x7f\xc3/"), "a+b%3Dc%26d%25e%2Bf%01%7F%C3/");
  EXPECT_EQ(http::ULINK("x<y", "/a?b=1"), "<a href=\"/a?b=1\">x&lt;y</a>");
  EXPECT_EQ(http::UURLDECODE(http::UURLENCODE("a b=c&d%e+f")), "a b=c&d%e+f");
}

// The type follows the lower-cased extension of the final path component only. Unknown extensions,
// including a very long one, give octet-stream or the default passed in, and the table holds at
// least 300 entries.
TEST(Mime, TypesFollowTheLowerCasedExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"index.html", "text/html"},
      {"INDEX.HTM", "text/html"},
      {"app.js", "application/javascript"},
      {"a.b/style.css", "text/css"},
      {"x.png", "image/png"},
      {"x.JPG", "image/jpeg"},
      {"x.jpeg", "image/jpeg"},
      {"x.gif", "image/gif"},
      {"x.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"x.webp", "image/webp"},
      {"x.txt", "text/plain"},
      {"x.csv", "text/csv"},
      {"x.xml", "application/xml"},
      {"x.pdf", "application/pdf"},
      {"x.zip", "application/zip"},
      {"r.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"f.eot", "application/octet-stream"},
      {"app.js.map", "application/x-httpd-imap"},
      {"data.json", "application/octet-stream"},
      {"app.woff2", "application/octet-stream"},
      {"app.woff", "application/octet-stream"},
      {"font.ttf", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"dir.html/file", "application/octet-stream"},
      {"x.abcdefghijklmnopq", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(http::MIMEFNAME(name), type) << name;
  EXPECT_EQ(http::MIMEFNAME("x.unknown", "text/plain"), "text/plain");
  EXPECT_GE(http::mimeTableSize(), 300u);
}

}  // namespace
