#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "http/static_files.h"
#include "http/uhttpd.h"
#include "support/temp_dir.h"
#include "test_client.h"

namespace {

namespace fs = std::filesystem;
using http_test::Client;
using http_test::RunningServer;

void writeFile(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Sets a file's modification time to a whole second, or half past it.
void setModified(const fs::path& p, int64_t utc_seconds, bool with_fraction) {
  // Adds 500 ms when with_fraction is set.
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(utc_seconds)) +
             std::chrono::milliseconds(with_fraction ? 500 : 0);
  // last_write_time takes a file_clock time, hence the conversion from system_clock.
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

class StaticFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new testsupport::TempDir("http-static");
    const fs::path& base = base_->path();
    fs::path www = base / "www";
    fs::create_directories(www / "sub");
    fs::create_directories(www / "bare");
    writeFile(www / "index.html", "<h1>home</h1>");
    writeFile(www / "sub" / "index.htm", "sub home");
    writeFile(www / "app.js", "var a;");
    writeFile(www / "app.woff2", "font");
    writeFile(www / "whole.txt", "whole");
    writeFile(www / "fraction.txt", "fraction");
    writeFile(base / "secret.txt", "secret");
    // Both files get the same second, but fraction.txt is half a second later. An
    // If-Modified-Since equal to the whole-second stamp is therefore expected to count it as
    // modified.
    setModified(www / "whole.txt", 1741079700, false);
    setModified(www / "fraction.txt", 1741079700, true);
    // escape.txt and escape-dir resolve outside the root and must be refused; inside.js resolves
    // within it and must be served.
    fs::create_symlink(base / "secret.txt", www / "escape.txt");
    fs::create_symlink(base, www / "escape-dir");
    fs::create_symlink(www / "app.js", www / "inside.js");

    std::string root = www.string();
    http::MountTable mounts;
    // root is captured by value so the handler can serve it on server threads; rest is the path
    // after the mount prefix.
    mounts.add("/*", [root](http::RequestContext& ctx, const std::string& rest) {
      http::serveStaticFile(ctx, root, rest);
    });
    http::Config config;
    config.set("Mount", mounts);
    server_ = new RunningServer(config);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete base_;
  }

  static http_test::Response get(const std::string& path, const std::string& headers = "") {
    Client c(server_->port());
    c.send("GET " + path + " HTTP/1.1\r\nHost: example:8818\r\n" + headers + "\r\n");
    auto r = c.read();
    EXPECT_TRUE(r) << path;
    // On a failed read an empty Response is returned, so the callers' checks fail instead of
    // dereferencing nothing.
    return r.value_or(http_test::Response{});
  }

  static testsupport::TempDir* base_;
  static RunningServer* server_;
};

testsupport::TempDir* StaticFilesTest::base_ = nullptr;
RunningServer* StaticFilesTest::server_ = nullptr;

TEST_F(StaticFilesTest, TheRootServesItsIndexPage) {
  auto r = get("/");
  EXPECT_EQ(r.statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "<h1>home</h1>");
  EXPECT_EQ(r.header("Content-Type"), "text/html");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  // Index pages are expected without Last-Modified, unlike the plain files.
  EXPECT_FALSE(r.header("Last-Modified"));
  auto sub = get("/sub/");
  EXPECT_EQ(sub.body, "sub home");
}

TEST_F(StaticFilesTest, FilesCarryTheirTypeAndModificationTime) {
  auto r = get("/app.js");
  EXPECT_EQ(r.statusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "var a;");
  EXPECT_EQ(r.header("Content-Type"), "application/javascript");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(r.header("Last-Modified"));
  // An unknown extension falls back to application/octet-stream.
  EXPECT_EQ(get("/app.woff2").header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/whole.txt").header("Last-Modified"), "Tue, 04 Mar 2025 09:15:00 GMT");
}

TEST_F(StaticFilesTest, ConditionalRequestsAnswer304Or412) {
  const std::string stamp = "Tue, 04 Mar 2025 09:15:00 GMT";
  struct Case {
    std::string path;
    std::string headers;
    std::string status_line;
  };
  // An equal stamp gives 304, while a stamp one second earlier gives 200. An unparsable date is
  // ignored. For If-Unmodified-Since, an earlier stamp gives 412 and an equal one passes.
  const std::vector<Case> cases = {
      {"/whole.txt", "If-Modified-Since: " + stamp + "\r\n", "HTTP/1.1 304 Not Modified"},
      {"/whole.txt", "If-Modified-Since: Tue, 04 Mar 2025 09:14:59 GMT\r\n", "HTTP/1.1 200 OK"},
      {"/fraction.txt", "If-Modified-Since: " + stamp + "\r\n", "HTTP/1.1 200 OK"},
      {"/whole.txt", "If-Modified-Since: yesterday\r\n", "HTTP/1.1 200 OK"},
      {"/whole.txt", "If-Unmodified-Since: Tue, 04 Mar 2025 09:14:59 GMT\r\n",
       "HTTP/1.1 412 Precondition Failed"},
      {"/whole.txt", "If-Unmodified-Since: " + stamp + "\r\n", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    auto r = get(c.path, c.headers);
    EXPECT_EQ(r.statusLine(), c.status_line) << c.path << " " << c.headers;
    if (c.status_line != "HTTP/1.1 200 OK") {
      EXPECT_EQ(r.body, "") << c.headers;
    }
  }
}

TEST_F(StaticFilesTest, PathsLeavingTheRootAreForbidden) {
  struct Case {
    std::string path;
    std::string status_line;
  };
  // ".." in any position, including after an empty segment, gives 403, as do symlinks resolving
  // outside the root. Percent-encoded dots are expected to be treated as a literal name, which
  // gives 404. A directory with no index page gives 403.
  const std::vector<Case> cases = {
      {"/../secret.txt", "HTTP/1.1 403 Forbidden"},
      {"/sub/../../secret.txt", "HTTP/1.1 403 Forbidden"},
      {"/sub//../index.html", "HTTP/1.1 403 Forbidden"},
      {"/..", "HTTP/1.1 403 Forbidden"},
      {"/escape.txt", "HTTP/1.1 403 Forbidden"},
      {"/escape-dir/secret.txt", "HTTP/1.1 403 Forbidden"},
      {"/escape-dir/", "HTTP/1.1 403 Forbidden"},
      {"/%2e%2e/secret.txt", "HTTP/1.1 404 Not Found"},
      {"/inside.js", "HTTP/1.1 200 OK"},
      {"/missing.txt", "HTTP/1.1 404 Not Found"},
      {"/bare/", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    auto r = get(c.path);
    EXPECT_EQ(r.statusLine(), c.status_line) << c.path;
    // No answer may leak the contents of secret.txt.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
  }
}

TEST_F(StaticFilesTest, ADirectoryWithoutTrailingSlashRedirects) {
  auto r = get("/sub");
  EXPECT_EQ(r.statusLine(), "HTTP/1.1 303 See Other");
  // The redirect target is built from the request's Host header.
  EXPECT_EQ(r.header("Location"), "http://example:8818/sub/");
}

TEST(StaticFilesListing, ListsEntriesDirectoriesFirstWhenAllowed) {
  testsupport::TempDir tmp("http-list");
  const fs::path& dir = tmp.path();
  fs::create_directories(dir / "zdir");
  writeFile(dir / "b.txt", "12345");
  writeFile(dir / "a.txt", "1");
  writeFile(dir / ".hidden", "h");
  http::RequestContext ctx;
  // Parsing a request line fills the context without any server, so UPROCFILES can be called
  // directly.
  http::parseRequestHeader(ctx, "GET /list/ HTTP/1.1\r\n\r\n");
  // With listing allowed, directories come first and are marked [DIR], then files follow sorted by
  // name, and dot-files are left out.
  http::UPROCFILES(ctx, dir.string() + "/", true);
  EXPECT_EQ(ctx.status, 200);
  const std::string& body = ctx.body;
  EXPECT_TRUE(body.starts_with("<html><body><h1>Index of /list/</h1><pre>")) << body;
  size_t zdir = body.find("[DIR] <a href=\"zdir/\">zdir/</a>");
  size_t a = body.find("<a href=\"a.txt\">a.txt</a>");
  size_t b = body.find("<a href=\"b.txt\">b.txt</a>");
  EXPECT_NE(zdir, std::string::npos) << body;
  EXPECT_LT(zdir, a);
  EXPECT_LT(a, b);
  EXPECT_EQ(body.find(".hidden"), std::string::npos);
  EXPECT_TRUE(body.ends_with("<hr></pre></body></html>"));

  http::RequestContext sized;
  http::parseRequestHeader(sized, "GET /list/?s=s HTTP/1.1\r\n\r\n");
  // With listing not allowed, the same directory gives 403.
  http::UPROCFILES(sized, dir.string() + "/", false);
  EXPECT_EQ(sized.status, 403);
}

}  // namespace
