#pragma once
// The state of the request a worker is serving: what the client sent (server
// variables, query, form and cookie maps, the session) and what the handler
// answers (status, ordered headers, body). One context belongs to one worker
// thread; handlers receive it as a parameter and code without a parameter
// path reaches it through currentRequest().
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/value.h"

namespace http {

class UHttpd;
struct Session;

// One response header as it will be sent.
struct Header {
  std::string name;
  std::string value;
};

// Request and response state of one worker thread, reset before every request.
struct RequestContext {
  // Server variables: request line, headers, connection addresses, "BODY_RAW".
  process::Value SERVER = process::Value::map();
  // Query parameters: decoded name -> decoded value, or null for a name without "=".
  process::Value GET = process::Value::map();
  // Form fields of a URL-encoded body, same shape as GET.
  process::Value POST = process::Value::map();
  // Cookies: upper-cased name -> raw value.
  process::Value COOKIE = process::Value::map();
  // Session data map while a handler holds a session, null otherwise.
  process::Value SESSION;
  // The server serving the request; null outside a server (unit tests).
  UHttpd* HTTPD = nullptr;
  // Upload routes (mounted with BodyDelivery::kTempFile, see mount_table.h)
  // receive their body in a file instead of "BODY_RAW": the server streams
  // the body as it arrives into a new file below its "TempPath" and, once
  // the body is complete, calls the handler with this set to the file's path
  // ("BODY_RAW" stays ""; "CONTENT_TYPE" tells a multipart boundary). The
  // file holds exactly the announced Content-Length bytes. The server removes
  // it after the request is answered; a handler that keeps the data moves
  // the file elsewhere (platform::renameFile) before it returns. "" for every
  // other request and for an upload request without a body.
  std::string UPLOAD_FILE;

  // Response status code.
  int status = 200;
  // Response headers in the order they were first added; one entry per name,
  // names compared without regard to case.
  std::vector<Header> headers;
  // Response body bytes.
  std::string body;
  // A file answered as the body instead of `body` (see UWRITEFILE): opened
  // when the handler names it and read in pieces while it is sent, so a large
  // download is never held in memory. Its size is fixed when it is opened.
  struct BodyFile {
    std::ifstream in;
    uint64_t size = 0;
    // A file made for this answer alone, removed when the body is let go
    // (once sent, or when the answer is given up); "" for a file that stays.
    std::string remove_path;
    BodyFile() = default;
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile();
  };
  std::unique_ptr<BodyFile> body_file;
  // The session this request holds locked, if any.
  std::shared_ptr<Session> held_session;

  // Prepares for the next request: fresh maps (a handler may have kept a
  // reference to the old ones), status 200, no headers, empty body. The
  // session must have been released before.
  void reset();

  // Text of a server variable, or "" when it is absent or not text.
  std::string_view serverText(std::string_view key) const;
};

// The context of the request the calling thread is serving, or nullptr when
// the thread serves none.
RequestContext* currentRequest();

// Makes `context` the calling thread's current request until the guard ends;
// the previous one is restored then.
class CurrentRequestScope {
 public:
  explicit CurrentRequestScope(RequestContext& context);
  ~CurrentRequestScope();
  CurrentRequestScope(const CurrentRequestScope&) = delete;
  CurrentRequestScope& operator=(const CurrentRequestScope&) = delete;

 private:
  RequestContext* previous_;
};

// The calling thread's current request; raises an "HTTP" error when it serves none.
RequestContext& requireCurrentRequest();

}  // namespace http
