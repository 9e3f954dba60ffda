/*
 * Runs the server program as a child process inside a temporary directory and talks to it over
 * loopback TCP. start writes config.json, forks, and execs the optional launcher plus the binary,
 * with output going to server.out; it then polls "/api/ping" until the server answers or the child
 * ends. raw sends bytes on a fresh connection and reads until close or a deadline; request and
 * post build an HTTP/1.1 request with "Connection: close", and parseResponses cuts the reply into
 * Response objects whose headers and JSON are read on demand. tokenFor builds a token locally from
 * the users table, while login asks the server. The destructor kills and reaps the child.
 */
#include "integration/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "api/tokens.h"
#include "datastore/table_access.h"
#include "platform/digest.h"
#include "process/json.h"
#include "process/settings_defaults.h"
#include "process/text.h"

namespace itest {

using process::Value;

// Binding to port 0 (the zeroed address) lets the kernel pick a free port; getsockname reads it
// back, and the socket is closed so the server can bind that port itself.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Matches header names case-insensitively and returns the first match, skipping the colon and the
// one character after it; "Content-Length: 42" gives "42", and a missing header gives "".
std::string Response::header(const std::string& name) const {
  std::istringstream in(head);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string n = line.substr(0, colon);
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return line.substr(colon + 2);
  }
  return "";
}

// The result is decoded on first use and cached in json_; a body that is not JSON caches a null
// Value, so it is not decoded again.
const Value& Response::json() const {
  if (!json_) {
    auto v = process::jsonDecode(body);
    json_ = v ? *v : Value();
  }
  return *json_;
}

// Builds the exact text the tests compare whole bodies against, so key order and the absence of
// spaces both matter.
std::string errorDocument(const process::CatalogueError& e) {
  return R"({"subSystem":")" + std::string(e.subsystem) + R"(","subCode":)" + std::to_string(e.code) +
         R"(,"description":")" + e.description + "\"}";
}

std::string withoutNow(const Response& r) {
  Value v = r.json().deepCopy();
  if (v.isMap()) v.asMap().erase("now");
  return process::jsonEncode(v);
}

// For each response, the head runs up to the blank line, the status is taken from characters 9–11
// ("HTTP/1.1 200 OK" gives 200), and the body is Content-Length bytes. A missing length gives 0,
// hence an empty body; a head with no terminating blank line ends the loop.
std::vector<Response> parseResponses(const std::string& bytes) {
  std::vector<Response> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n\r\n", pos);
    if (end == std::string::npos) break;
    Response r;
    r.head = bytes.substr(pos, end - pos);
    r.status = std::atoi(r.head.substr(9, 3).c_str());
    size_t len = std::strtoul(r.header("Content-Length").c_str(), nullptr, 10);
    r.body = bytes.substr(end + 4, len);
    pos = end + 4 + len;
    out.push_back(r);
  }
  return out;
}

// The port is read back from config, so port() is also correct when the caller chose the port.
Server::Server(Value config) : tmp_(std::make_unique<testsupport::TempDir>("itest")), dir_(tmp_->str()) {
  if (!config.has("mode")) config.set("mode", "service");
  if (!config.has("port")) config.set("port", Value::integer(freePort()));
  if (!config.has("binding")) config.set("binding", "127.0.0.1");
  port_ = static_cast<int>(config.get("port").asInt());
  start(config, {});
}

Server::Server(DesktopTag) : tmp_(std::make_unique<testsupport::TempDir>("itest")), dir_(tmp_->str()) {
  // The port depends on the directory path string, so the canonical path is passed, the same one
  // the server sees after chdir.
  port_ = process::desktopPort(std::filesystem::canonical(dir_).string());
  start(Value::map(), {"-b", "/bin/true"});
}

Server Server::desktop() { return Server(DesktopTag{}); }

Server::Server(Server&& other) noexcept
    : tmp_(std::move(other.tmp_)), dir_(std::move(other.dir_)), port_(other.port_), pid_(other.pid_) {
  // Clearing the other object's pid keeps its destructor from killing the server this object now
  // owns.
  other.pid_ = -1;
}

// Builds argv as the optional launcher, then the binary (environment override or the built-in
// CORVANE_BINARY), then args; argv points into argv_s, which stays alive until exec.
void Server::start(const Value& config, const std::vector<std::string>& args) {
  std::ofstream(dir_ + "/config.json") << process::jsonEncode(config);
  std::vector<std::string> argv_s;
  if (const char* launcher = std::getenv("CORVANE_SERVER_LAUNCHER"); launcher && *launcher) argv_s.push_back(launcher);
  const char* binary = std::getenv("CORVANE_SERVER_BINARY");
  argv_s.push_back(binary && *binary ? binary : CORVANE_BINARY);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // The server never outlives the test process that started it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Relative paths such as config.json and db/ resolve against the temporary directory; a
    // failure exits with 127, which the parent reports through waitpid.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    // stdout and stderr go to server.out so that output() can show them in failure messages; stdin
    // reads /dev/null.
    int fd = open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Generous: a server under Wine on a loaded machine takes seconds to start.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    // Each probe waits up to 500 ms; until the server listens, raw returns "" and the loop retries
    // every 50 ms.
    std::string r = raw("GET /api/ping HTTP/1.0\r\n\r\n", 500);
    if (r.find("\"ok\":true") != std::string::npos) return;
    if (int status = 0; waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has already been reaped, so clearing pid_ keeps the destructor from signalling
      // or waiting on it.
      pid_ = -1;
      std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                          : "signal " + std::to_string(WTERMSIG(status));
      throw std::runtime_error("server ended at its start (" + how + "): " + output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("server did not start: " + output());
}

// Member destructors run after this body, so tmp_ removes the directory only once the process has
// been reaped.
Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Only sends the signal; waitExit reaps the process.
void Server::terminate() const {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

// Polls every 50 ms, so a timeout of 1000 gives 20 checks; a reaped child clears pid_.
bool Server::waitExit(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Server::output() const {
  std::ifstream in(dir_ + "/server.out");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Server::raw(const std::string& bytes, int timeout_ms) const {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection yields "", which start's ping loop treats as not ready yet.
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "";
  }
  // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[65536];
  // Each poll waits only for the time left; a timeout, an error or recv returning 0 (the server
  // closed) ends the read, and whatever arrived is returned, possibly partial.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{s, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) break;
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(s);
  return out;
}

Response Server::request(const std::string& method, const std::string& target, const std::string& body,
                         const std::vector<std::string>& headers) const {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const std::string& h : headers) req += h + "\r\n";
  // Content-Length is always sent, as 0 for an empty body.
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // A whole answer is awaited: the server closes the connection after it, so
  // a generous limit only matters on a machine too busy to answer in seconds.
  auto rs = parseResponses(raw(req, 30000));
  return rs.empty() ? Response{} : rs.front();
}

Response Server::post(const std::string& api_path, const Value& body, const std::string& token) const {
  std::vector<std::string> headers = {"Content-Type: application/json"};
  if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
  // A null body is sent as an empty body; a token adds the Bearer header.
  return request("POST", "/api" + api_path, body.isNull() ? "" : process::jsonEncode(body), headers);
}

namespace {
// The stamp of the user's record in the server's users table ("" when none).
std::string stampOf(const std::string& dir, const std::string& user) {
  // Reads the users table file directly under db/; UID is compared after trimming blanks and
  // upper-casing both sides, and the first matching record's trimmed stamp is returned.
  datastore::TableGuard guard(datastore::DBMUSE(dir + "/db/UAMAST.dbf"));
  datastore::Table& t = guard.table();
  for (t.goTop(); !t.eof(); t.skip(1))
    if (process::upperAscii(process::trimBlanks(t.getString("UID"))) == process::upperAscii(user))
      return process::trimBlanks(t.getString("USTAMP"));
  return "";
}
}  // namespace

std::string Server::tokenFor(const std::string& user) const {
  // The same key string signs the token and derives the tenant id as the hex HMAC of ".db".
  std::string tenant = platform::toHex(platform::hmacSha256("KIV-RT8", ".db"));
  Value zep = Value::map();
  zep.set("instanceId", "test");
  zep.set("tenantId", Value(tenant));
  zep.set("userId", Value(user));
  Value p = Value::map();
  p.set("zep", zep);
  p.set("userId", Value(user));
  // "userStamp" is added only when the user's record has a non-empty stamp.
  if (std::string stamp = stampOf(dir_, user); !stamp.empty()) p.set("userStamp", Value(stamp));
  return api::tokenEncodeWithKey(p, "KIV-RT8");
}

std::string Server::login(const std::string& user, const std::string& password) const {
  Value body = Value::map();
  body.set("userId", Value(user));
  body.set("password", Value(password));
  Value token_value = post("/login", body).json().get("token");
  // tryText gives null when the answer has no text "token", so a refused login returns "".
  const std::string* token = token_value.tryText();
  return token ? *token : "";
}

}  // namespace itest
