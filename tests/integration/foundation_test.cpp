// The server as a client sees it: envelopes, protocol answers, keep-alive,
// static files, the stop file and the task list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "integration/server.h"
#include "process/json.h"
#include "process/settings_defaults.h"
#include "support/temp_dir.h"

using itest::Response;
using itest::Server;
using process::Value;

namespace {

// One server for the tests that only read; started once per test program.
class Foundation : public ::testing::Test {
 protected:
  // Runs once before the suite's first test: it starts the shared server and lays out the web root
  // that the static-file test uses.
  static void SetUpTestSuite() {
    server_ = new Server();
    Server& s = *server_;
    std::filesystem::create_directories(s.path("www/sub"));
    std::ofstream(s.path("www/index.html")) << "<h1>home</h1>";
    std::ofstream(s.path("www/app.woff2")) << "font";
    std::ofstream(s.path("www/sub/index.html")) << "sub";
    std::ofstream(s.path("outside.txt")) << "secret";
    // The link inside www points to a file outside it, so serving the link would expose a file
    // outside the web root.
    std::filesystem::create_symlink(s.path("outside.txt"), s.path("www/link.txt"));
  }
  // Deleting the Server ends the shared process after the suite's last test.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static Server& shared() { return *server_; }
  static Server* server_;
};
Server* Foundation::server_ = nullptr;

TEST_F(Foundation, PingAnswersTheEnvelopeWithNowInLocalDisplayForm) {
  Response r = shared().post("/ping", Value());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  // "now" must have the form YYYY-MM-DD HH:MM:SS.mmm, with milliseconds and no time zone, and it
  // must be the envelope's only other field.
  EXPECT_TRUE(std::regex_match(r.body, std::regex(R"(\{"ok":true,"now":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"\})")))
      << r.body;
}

// A body nested past the reader's limit is one more body that does not
// parse: it is treated as no body, like any other text that is not JSON.
TEST_F(Foundation, ABodyNestedTooDeepIsTreatedLikeAnyBodyThatDoesNotParse) {
  std::regex envelope(R"(\{"ok":true,"now":"[^"]+"\})");
  std::string deep(600, '[');
  // The three bodies are broken JSON, 600 unclosed brackets, and 600 balanced ones; all three must
  // get the same plain envelope as a request with no body.
  for (const std::string& body : {std::string("{not json"), deep, deep + std::string(600, ']')}) {
    // request sends the body text as it is, which lets the test send text that is not valid JSON.
    Response r = shared().request("POST", "/api/ping", body);
    EXPECT_EQ(r.status, 200) << body.substr(0, 20);
    EXPECT_TRUE(std::regex_match(r.body, envelope)) << body.substr(0, 20) << ": " << r.body;
  }
}

TEST_F(Foundation, PreflightAnswers204WithTheFourCorsHeadersAndNoBody) {
  Response r = shared().request("OPTIONS", "/api/tasklist");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "POST, GET, OPTIONS");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(r.header("Access-Control-Max-Age"), "86400");
  EXPECT_EQ(r.body, "");
}

// Methods are case-sensitive, so "get" is 501 like DELETE. A missing version is 400, a version
// other than 1.1 or 1.0 is 505, and a bad Content-Length or a chunked body is 400.
TEST_F(Foundation, ProtocolErrorsAnswerTheirStatus) {
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /api/nothing HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
      {"GET /api/ping\r\n\r\n", 400},
      {"GET /api/ping HTTP/1.1 extra\r\n\r\n", 400},
      {"GET /api/ping HTTP/2.0\r\nConnection: close\r\n\r\n", 505},
      {"GET /api/ping HTTP/\r\nConnection: close\r\n\r\n", 505},
      {"DELETE /api/ping HTTP/1.1\r\nConnection: close\r\n\r\n", 501},
      {"get /api/ping HTTP/1.1\r\nConnection: close\r\n\r\n", 501},
      {"POST /api/ping HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", 400},
      {"POST /api/ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    // raw sends the text unchanged, and only the first response is checked.
    auto rs = itest::parseResponses(shared().raw(c.request));
    ASSERT_FALSE(rs.empty()) << c.request;
    EXPECT_EQ(rs[0].status, c.status) << c.request;
  }
  // A 404 on an API path carries no body.
  auto r404 = itest::parseResponses(shared().raw(cases[0].request));
  EXPECT_EQ(r404[0].body, "");
}

TEST_F(Foundation, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  // Both requests go out in one write; Content-Length 2 makes "{}" the first body, and the bytes
  // after it start the second request.
  std::string two = "POST /api/ping HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"
                    "GET /api/nothing HTTP/1.1\r\nConnection: close\r\n\r\n";
  auto rs = itest::parseResponses(shared().raw(two));
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].status, 200);
  EXPECT_EQ(rs[0].header("Connection"), "keep-alive");
  EXPECT_EQ(rs[1].status, 404);
  // The first response keeps the connection alive; the second honours its "Connection: close".
  EXPECT_EQ(rs[1].header("Connection"), "close");
}

TEST_F(Foundation, Http10ClosesWhileHttp11KeepsTheConnection) {
  auto t0 = std::chrono::steady_clock::now();
  std::string r10 = shared().raw("GET /api/ping HTTP/1.0\r\n\r\n", 2500);
  auto closed_after = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r10.substr(0, 9), "HTTP/1.0 ");
  // The wait allows 2500 ms, so a close well under 2000 ms shows the server ended the HTTP/1.0
  // connection itself.
  EXPECT_LT(closed_after, std::chrono::milliseconds(2000));  // closed by the server, not by our wait
  t0 = std::chrono::steady_clock::now();
  std::string r11 = shared().raw("GET /api/ping HTTP/1.1\r\n\r\n", 1500);
  EXPECT_EQ(r11.substr(0, 9), "HTTP/1.1 ");
  // An HTTP/1.1 request without a Connection header stays open until the 1500 ms wait runs out.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1400));  // still open
}

TEST_F(Foundation, StaticFilesServeIndexRedirectDirectoriesAndRefuseEscapes) {
  Server& s = shared();
  Response root = s.request("GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<h1>home</h1>");
  EXPECT_EQ(root.header("Content-Type"), "text/html");
  EXPECT_EQ(root.header("Cache-Control"), "no-cache");

  Response dir = s.request("GET", "/sub");
  EXPECT_EQ(dir.status, 303);
  // A folder without its trailing slash is redirected with 303 to an absolute URL that ends in a
  // slash.
  EXPECT_EQ(dir.header("Location"), "http://127.0.0.1/sub/");

  EXPECT_EQ(s.request("GET", "/sub/../index.html").status, 403);
  // For percent-encoded dot segments the test only requires some 4xx answer.
  EXPECT_EQ(s.request("GET", "/%2e%2e/outside.txt").status / 100, 4);
  Response link = s.request("GET", "/link.txt");
  EXPECT_TRUE(link.status == 403 || link.status == 404) << link.status;
  EXPECT_EQ(s.request("GET", "/missing.js").status, 404);
  // An extension with no known type falls back to application/octet-stream.
  EXPECT_EQ(s.request("GET", "/app.woff2").header("Content-Type"), "application/octet-stream");
}

TEST_F(Foundation, ConditionalRequestsAnswer304And412) {
  Server& s = shared();
  std::string file = s.path("www/cond.txt");
  std::ofstream(file) << "x";
  // A whole-second mtime makes the second-resolution Last-Modified equal to the file time, so
  // If-Modified-Since with that same value gives 304.
  utimbuf times{1700000000, 1700000000};  // a whole second: no fraction
  utime(file.c_str(), &times);
  Response first = s.request("GET", "/cond.txt");
  ASSERT_EQ(first.status, 200);
  std::string lm = first.header("Last-Modified");
  EXPECT_EQ(lm, "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(s.request("GET", "/cond.txt", "", {"If-Modified-Since: " + lm}).status, 304);
  // A date before the file's mtime fails the If-Unmodified-Since condition, so the answer is 412.
  EXPECT_EQ(s.request("GET", "/cond.txt", "", {"If-Unmodified-Since: Mon, 13 Nov 2023 00:00:00 GMT"}).status,
            412);
}

TEST_F(Foundation, VarsJsIsWrittenAtStart) {
  // Read in binary mode so the comparison is byte for byte.
  std::ifstream in(shared().path("www/vars.js"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, process::varsJsText());
}

TEST_F(Foundation, TaskListNeedsAValidTokenAndListsOnlyTheCallersTasks) {
  Server& s = shared();
  Response bad = s.post("/tasklist", Value(), "not.a.token");
  EXPECT_EQ(bad.status, 400);
  // A malformed token gets 400 and the session error document.
  EXPECT_EQ(bad.body, itest::errdoc::kSessionError);
  Response ok = s.post("/tasklist", Value(), s.tokenFor("ADMIN"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json().get("data").asList().size(), 0u) << ok.body;
  // A token in the query string overrides the header's.
  Response q = s.request("POST", "/api/tasklist?token=bad", "",
                         {"Authorization: Bearer " + s.tokenFor("ADMIN")});
  // The query token "bad" takes precedence over the valid header token, so the request fails.
  EXPECT_EQ(q.status, 400);
}

TEST(Supervisor, StopFileEndsTheProcess) {
  Server s;
  // An empty stop file in the server folder is enough; the server logs that it found the file,
  // stops, and deletes the file.
  std::ofstream(s.path(".uhttpd.stop")) << "";
  EXPECT_TRUE(s.waitExit(5000));
  EXPECT_NE(s.output().find(".uhttpd.stop found!"), std::string::npos);
  EXPECT_NE(s.output().find("API server stopped."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(s.path(".uhttpd.stop")));
}

TEST(Supervisor, DesktopModeListensOnThePortDerivedFromItsDirectory) {
  Server s = Server::desktop();  // the constructor waits for a ping on the derived port
  EXPECT_NE(s.output().find("HTTP server listening on 127.0.0.1:" + std::to_string(s.port())),
            std::string::npos)
      << s.output();
  // Pings keep it alive; the stop file ends it like in service mode.
  std::ofstream(s.path(".uhttpd.stop")) << "";
  EXPECT_TRUE(s.waitExit(5000));
}

TEST(Supervisor, LocalOptionWritesVarsJsAndExitsWithoutServing) {
  testsupport::TempDir tmp("local");
  std::string dir = tmp.str();
  // With -local the command exits with status 0 after writing www/vars.js into the working folder.
  std::string cmd = "cd " + dir + " && " + CORVANE_BINARY + " -local -b /bin/true > out.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/www/vars.js"));
}

TEST(CommandLine, HelpAndVersionPrintAndExitUnknownOptionsExitTwoAndNothingIsCreated) {
  struct Case {
    const char* args;
    int status;
    const char* printed;
  } cases[] = {
      {"--help", 0, "Usage: corvane"},     {"-H", 0, "Usage: corvane"},  {"--version", 0, "corvane 1.0.23"},
      {"--bogus", 2, "Usage: corvane"},    {"-port 9000", 2, "Usage: corvane"},
      {"-c x.json --nope", 2, "Usage: corvane"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir tmp("args");
    std::string dir = tmp.str();
    std::string out = dir + ".out";
    // Output goes to a file beside the folder, not inside it, so the folder must stay empty for
    // the check below.
    std::string cmd = "cd " + dir + " && " + CORVANE_BINARY + " " + c.args + " > " + out + " 2>&1";
    int rc = std::system(cmd.c_str());
    // WIFEXITED rules out a death by signal before the exit code is compared.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == c.status) << c.args << " exit " << rc;
    std::ifstream in(out);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find(c.printed), std::string::npos) << c.args << ": " << printed;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.args << " created files";
    // The output file lies outside the TempDir, so it is removed here.
    std::filesystem::remove(out);
  }
}

}  // namespace
