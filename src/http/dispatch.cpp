/*
 * Routes a parsed request by its "SCRIPT_NAME" to the mounted handler, then runs the post-process
 * callback and releases a held session. Anything thrown on the way becomes a 500 answer with the
 * connection closed. Whatever the handler already wrote into the context is kept, and only the
 * status and header change.
 */
#include "http/dispatch.h"

#include <chrono>
#include <exception>

#include "http/response.h"
#include "http/session.h"
#include "http/uhttpd.h"
#include "http/status.h"

namespace http {

namespace {

// Hands an escaped error to the configured handler and turns the answer
// into 500. The error handler itself is not trusted not to throw.
void failRequest(RequestContext& context, UHttpd& server, std::exception_ptr error) {
  // A throwing error handler is swallowed, so the request still gets its 500 status.
  try {
    if (server.settings().error_handler) server.settings().error_handler(error, server);
  } catch (...) {
  }
  context.status = status::kInternalError;
  UADDHEADER(context, "Connection", "close");
}

}  // namespace

void PROCESSREQUEST(RequestContext& context, UHttpd& server) {
  auto start = std::chrono::steady_clock::now();
  const ServerSettings& settings = server.settings();
  MountMatch match = settings.mounts.find(context.serverText("SCRIPT_NAME"));
  if (!match.handler) {
    context.status = status::kNotFound;
  } else {
    if (server.tracing()) server.trace({"HAS", std::string(match.pattern)});
    try {
      (*match.handler)(context, match.argument);
    } catch (...) {
      failRequest(context, server, std::current_exception());
    }
    // Runs even after the handler threw; a 404 skips both this and the session release.
    try {
      if (settings.post_process) settings.post_process();
    } catch (...) {
      failRequest(context, server, std::current_exception());
    }
    if (context.held_session) USESSIONSTOP(context);
  }
  if (server.tracing()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    server.trace({"ProcessRequest time:", std::to_string(ms), "ms"});
  }
}

}  // namespace http
