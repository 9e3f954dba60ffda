#pragma once
// The operations handlers use to shape their answer, and the building of the
// raw response text from the answer's status, headers and body. Every
// operation comes in two forms: one on an explicit request context and one on
// the calling thread's current request (raising an "HTTP" error when the
// thread serves none).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/request_context.h"

namespace http {

// The status line text for a code, e.g. "404 Not Found"; a code outside the
// table gives "500 Internal Server Error".
std::string_view statusText(int code);

// Sets the response status.
void USETSTATUSCODE(RequestContext& context, int code);
void USETSTATUSCODE(int code);

// Adds a response header. When one with the same name (ignoring case)
// exists, its value is replaced and its position and first-written name are
// kept. CR and LF are removed from name and value, so request data can never
// start a header or a body of its own.
void UADDHEADER(RequestContext& context, std::string_view name, std::string_view value);
void UADDHEADER(std::string_view name, std::string_view value);

// The value of the response header with that name (ignoring case), if any.
std::optional<std::string> UGETHEADER(const RequestContext& context, std::string_view name);
std::optional<std::string> UGETHEADER(std::string_view name);

// Appends bytes to the response body.
void UWRITE(RequestContext& context, std::string_view text);
void UWRITE(std::string_view text);

// Answers the file at `path` (a UTF-8 path) as the body, replacing what was
// written so far; false, changing nothing, when it cannot be opened. With
// `remove_when_sent` the answer owns the file: it is removed once the answer
// is sent or given up (on POSIX at once, its bytes still read through the
// open file), and at once when it cannot be opened.
bool UWRITEFILE(RequestContext& context, const std::string& path, bool remove_when_sent = false);

// The size of the body the answer carries: the file's or the bytes'.
uint64_t bodySize(const RequestContext& context);

// Sets the status (303 by default) and the "Location" header (CR and LF removed).
void UREDIRECT(RequestContext& context, std::string_view url, int code = 303);
void UREDIRECT(std::string_view url, int code = 303);

// Completes the response headers and writes the raw response into `out`
// (replacing its content): "ADD_HEADERS" from the server variables,
// "Content-Type" = "text/html" when none was set, "Date", the status line
// ("HTTP/1.0 " for HTTP/1.0 requests, "HTTP/1.1 " otherwise) and
// "Content-Length"; then the headers in order, an empty line and the body.
// The head alone (without the body) is what `head_length` counts.
void MAKERESPONSE(RequestContext& context, std::string& out, size_t* head_length = nullptr);
// The same head without the body, for a caller that sends the body from
// where it lies.
void MAKERESPONSEHEAD(RequestContext& context, std::string& head);
std::string MAKERESPONSE(RequestContext& context);

// True when two header names are equal ignoring ASCII case.
bool headerNameEquals(std::string_view a, std::string_view b);

}  // namespace http
