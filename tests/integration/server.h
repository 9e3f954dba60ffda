#pragma once
// Starts the real build/corvane in a temporary directory on a free loopback
// port and speaks raw HTTP to it. CORVANE_SERVER_BINARY names another server
// program and CORVANE_SERVER_LAUNCHER a program that runs it (scripts/wine-run
// with build-win/corvane.exe runs the Windows build under Wine).
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process/errors.h"
#include "process/value.h"
#include "support/temp_dir.h"

namespace itest {

struct Response {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const;  // "" when absent
  // The decoded body (null when it is not JSON), decoded once and kept.
  const process::Value& json() const;

 private:
  mutable std::optional<process::Value> json_;
};

class Server {
 public:
  // Writes config.json (service mode on a free port unless `config` sets
  // them) plus `extra_files` into a new temporary directory and starts the
  // server there; waits until "/api/ping" answers.
  explicit Server(process::Value config = process::Value::map());
  // Desktop mode: no mode, port or binding in config.json; the port is the
  // one derived from the directory, and the browser program is /bin/true.
  static Server desktop();
  ~Server();
  Server(Server&& other) noexcept;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

  // Sends raw bytes on a new connection and reads until the server closes it
  // or `timeout_ms` passes.
  std::string raw(const std::string& bytes, int timeout_ms = 3000) const;
  // One request with "Connection: close".
  Response request(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::vector<std::string>& headers = {}) const;
  Response post(const std::string& api_path, const process::Value& body,
                const std::string& token = "") const;
  // A token the server accepts for the user (signed with the default secret
  // for the default tenant, carrying the stamp of the user's record).
  std::string tokenFor(const std::string& user) const;
  // Logs in through "/login"; the token, or "" when the login was refused.
  std::string login(const std::string& user, const std::string& password) const;

  // Sends the process the terminate signal a service manager sends.
  void terminate() const;
  // Waits for the process to end by itself; true when it did within the time.
  bool waitExit(int timeout_ms);
  std::string output() const;  // what the process printed

 private:
  struct DesktopTag {};
  explicit Server(DesktopTag);
  void start(const process::Value& config, const std::vector<std::string>& args);

  std::unique_ptr<testsupport::TempDir> tmp_;  // removed after the process is gone
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The error document the server answers for a catalogue error, as text:
// {"subSystem", "subCode", "description"}.
std::string errorDocument(const process::CatalogueError& e);

// The error documents of the catalogue, as the tests expect them.
namespace errdoc {
inline const std::string kSessionError = errorDocument(process::kSessionError);
inline const std::string kInvalidRequest = errorDocument(process::kInvalidRequest);
inline const std::string kNotFound = errorDocument(process::kNotFound);
inline const std::string kAlreadyExists = errorDocument(process::kAlreadyExists);
inline const std::string kCreateFailed = errorDocument(process::kCreateFailed);
inline const std::string kAccessDenied = errorDocument(process::kAccessDenied);
inline const std::string kBaseCurrencyEmpty = errorDocument(process::kBaseCurrencyEmpty);
inline const std::string kApiInvalidDate = errorDocument(process::kApiInvalidDate);
inline const std::string kOutOfBalance = errorDocument(process::kOutOfBalance);
inline const std::string kZepInvalidDate = errorDocument(process::kZepInvalidDate);
inline const std::string kLockDate = errorDocument(process::kLockDate);
inline const std::string kLockFailed = errorDocument(process::kLockFailed);
}  // namespace errdoc
// The answer's JSON without its "now", which changes with every call.
std::string withoutNow(const Response& r);

// Splits a byte stream holding several responses.
std::vector<Response> parseResponses(const std::string& bytes);
int freePort();

}  // namespace itest
