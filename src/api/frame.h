#pragma once
// The frame every JSON endpoint runs in: CORS preflight, the caller's user id
// from the token, the decoded body, the environment the request names, the
// endpoint's work, one JSON answer or one error document, and every table of
// the thread closed at the end.
#include <functional>
#include <string>

#include "http/request_context.h"
#include "process/error.h"
#include "process/value.h"

namespace api {

// One endpoint call as the frame hands it to the endpoint's work.
struct ApiCall {
  http::RequestContext& ctx;
  process::Value body;  // the decoded JSON body; null when empty or undecodable
  std::string userId;   // "" for endpoints that identify nobody
  std::string envId;    // "" for endpoints that work on no environment
  std::string userStamp = "";  // the user record's stamp the caller's token carries
};

// What the frame resolves before the work runs.
struct EndpointNeeds {
  bool user = true;        // identify the caller from the token
  bool environment = false;  // resolve the environment the request names
  std::string right;       // access-right family checked for the caller ("" none)
};

// The work returns the value to answer (JSON-encoded into the body), or null
// when it wrote its answer itself (file downloads).
using EndpointWork = std::function<process::Value(ApiCall&)>;

// Runs one endpoint inside the frame. Never throws.
void runEndpoint(http::RequestContext& ctx, const EndpointNeeds& needs, const EndpointWork& work);

// For OPTIONS requests sets 204 with the four CORS headers and answers true
// (the endpoint stops there); otherwise adds the CORS origin and the JSON
// content type and answers false.
bool APISETHEADER(http::RequestContext& ctx);

// The user id carried by the request's token, or raises ("API", 1, "Session
// error"). Sources in rising precedence: the Authorization header, the cookie
// "TOKEN_" + H, the form field "token", the query parameter "token" and the
// member "token" of `body` when it is a map.
std::string APIGETUSERID(http::RequestContext& ctx, const process::Value& body = process::Value());

// Who a valid token names: its user id and the user record's stamp it
// carries ("" in tokens without one).
struct TokenIdentity {
  std::string userId;
  std::string userStamp;
};
// APIGETUSERID with the stamp. A token whose "exp" (seconds since 1970) has
// passed, or is not a number, is no valid token either.
TokenIdentity APIGETIDENTITY(http::RequestContext& ctx, const process::Value& body = process::Value());

// H: the last 8 hex digits, upper-cased, of the MD5 of the request's Host header.
std::string hostHash(http::RequestContext& ctx);

// Appends `text` to the answer; into an empty answer it is moved, not copied
// (listings can be hundreds of megabytes).
void APIWRITE(http::RequestContext& ctx, std::string text);
// Sets status 400 and appends the error document.
void APIWRITEERROR(http::RequestContext& ctx, const process::Error& error);
// Prints a run-time error of a facility on the console (catalogue errors are
// answered without console output).
void APIBREAK(const process::Error& error);

// The success envelope begins {"ok": true}; `finish` appends "now" last.
process::Value okEnvelope();
process::Value okEnvelope(const process::Value& data);
process::Value finish(process::Value envelope);
// The answer of a list endpoint: {"count": the list's size, "data": `list`,
// "now"} (no "ok").
process::Value listAnswer(const process::Value& list);
// The same two answers around content already written as JSON text (large
// answers are written straight from their records): {"ok": true, "data":
// `data`, "now"}, and {"count": `count`, "data": [`items`], "now"} where
// `items` are the list's objects separated by commas. The text is moved in
// and the answer built around it without a copy of its own.
std::string okAnswer(std::string data);
std::string listAnswer(size_t count, std::string items);
// The server's local date-time as "yyyy-mm-dd hh:mm:ss.fff".
std::string nowText();

// The environment a request names, in rising precedence: the Zepx-Env
// header, the cookie "ENV_" + H, the form field "env", the query parameter
// "env" and the member "env" of `body`. Raises ("API", 3, "Not found") for an
// unknown id and ("API", 2, "Invalid request") when its directory is gone.
std::string APIGETENV(http::RequestContext& ctx, const process::Value& body = process::Value());

}  // namespace api
