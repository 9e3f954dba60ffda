#pragma once
// The file handler that serves the web client's static files.
#include <string>
#include <string_view>

namespace http {

struct RequestContext;

// Serves one file or directory into the request's response.
// - A path holding "/../" (after "//" became "/") answers 403.
// - When `root` is given, the path must resolve (symbolic links followed) to
//   the root itself or to something inside it; anything else answers 403.
// - A file: 304 when If-Modified-Since is an HTTP date not earlier than the
//   file's modification time, 412 when If-Unmodified-Since is an HTTP date
//   earlier than it, else the file's bytes with "Cache-Control" = "no-cache",
//   "Content-Type" by extension and "Last-Modified".
// - A directory: without a trailing "/" a 303 redirect to the same URL with
//   "/"; else its index.html or index.htm; else an HTML listing when
//   `allow_listing`, otherwise 403.
// - Anything else answers 404. A file that cannot be read gives an empty body.
void UPROCFILES(RequestContext& context, const std::string& path, bool allow_listing = false,
                std::string_view root = {});

// The mount handler body for static files: serves root + "/" + rest, never
// leaving `root`, with listings off.
void serveStaticFile(RequestContext& context, const std::string& root, const std::string& rest);

}  // namespace http
