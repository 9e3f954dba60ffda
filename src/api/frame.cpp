/*
 * Runs every JSON endpoint. runEndpoint answers a CORS preflight, decodes the body, identifies the
 * caller from a token, checks the access right, resolves the environment and then runs the work.
 * Every error is caught and becomes a status 400 error document, with run-time faults also printed
 * to the console. Afterwards the thread's tables are closed. The token and the environment id are
 * each looked up in a chain of sources in which the later source wins. The answer helpers add
 * "now" last, either to a Value envelope or around JSON text that is already built.
 */
#include "api/frame.h"

#include <iostream>
#include <sstream>
#include <mutex>

#include "api/access.h"
#include "api/tokens.h"
#include "datastore/environments.h"
#include "datastore/tables.h"
#include "http/response.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/json.h"
#include "process/settings.h"
#include "process/text.h"

namespace api {

using process::Value;

namespace {

// The token candidate: each present source replaces the one before it.
// The token and the environment id are looked for in the same places after
// a first source of their own: each present source replaces the earlier one,
// in the order cookie (prefix + H, trailing ";" removed), form field, query
// parameter, body member.
void overrideFromRequest(http::RequestContext& ctx, const Value& body, const std::string& cookie_prefix,
                         const char* name, std::string& value) {
  if (const Value* c = ctx.COOKIE.asMap().find(cookie_prefix + hostHash(ctx))) {
    value = process::textOr(*c);
    while (!value.empty() && value.back() == ';') value.pop_back();
  }
  // The form field, then the query parameter, then the body member each overwrite whatever an
  // earlier source set.
  if (const Value* f = ctx.POST.asMap().find(name)) value = process::textOr(*f);
  if (const Value* q = ctx.GET.asMap().find(name)) value = process::textOr(*q);
  if (body.isMap() && body.has(name)) value = process::textOr(body.get(name));
}

// For "Bearer abc" the token is "abc": the first seven characters, the word and one separator, are
// skipped, and a header of just "Bearer" gives "".
std::string tokenCandidate(http::RequestContext& ctx, const Value& body) {
  std::string token;
  std::string_view auth = ctx.serverText("HTTP_AUTHORIZATION");
  if (auth.substr(0, 6) == "Bearer") token = std::string(auth.size() > 7 ? auth.substr(7) : "");
  overrideFromRequest(ctx, body, "TOKEN_", "token", token);
  return token;
}

void printRuntimeError(const process::Error& e) {
  std::ostringstream out;
  out << "\n" << process::NOW().toDisplay() << "\n"
      << "Error: " << e.subsystem() << "/" << e.subCode() << " - " << e.description() << "\n"
      << "OS code: " << e.osCode() << "\n"
      << "Operation: " << e.operation() << "\n";
  if (!e.args().empty()) {
    out << "Args:\n";
    // Arguments are numbered from 1 in the printout.
    for (size_t i = 0; i < e.args().size(); ++i) out << (i + 1) << ": " << e.args()[i] << "\n";
  }
  std::cout << out.str() << std::flush;
}

}  // namespace

std::string nowText() { return process::NOW().toDisplay(); }

Value okEnvelope() {
  Value v = Value::map();
  v.set("ok", Value::boolean(true));
  return v;
}

Value okEnvelope(const Value& data) {
  Value v = okEnvelope();
  v.set("data", data);
  return v;
}

Value finish(Value envelope) {
  envelope.set("now", Value(nowText()));
  return envelope;
}

Value listAnswer(const Value& list) {
  Value answer = Value::map();
  answer.set("count", Value::integer(static_cast<int64_t>(list.asList().size())));
  answer.set("data", list);
  return finish(answer);
}

namespace {

// `content` with `head` put before it and {"now": ...} closing it.
std::string framed(const std::string& head, std::string content, const char* tail) {
  // For okAnswer("[1]") the result is {"ok":true,"data":[1],"now":"..."}: the head goes in front,
  // the tail after, then "now" and the closing brace.
  content.insert(0, head);
  content += tail;
  content += ",\"now\":";
  process::appendJsonText(content, nowText());
  content += '}';
  return content;
}

}  // namespace

std::string okAnswer(std::string data) { return framed("{\"ok\":true,\"data\":", std::move(data), ""); }

std::string listAnswer(size_t count, std::string items) {
  std::string head = "{\"count\":";
  // The count is written as a number with no decimals.
  process::appendNumber(head, process::Number{static_cast<double>(count), 0});
  head += ",\"data\":[";
  return framed(head, std::move(items), "]");
}

std::string hostHash(http::RequestContext& ctx) {
  std::string md5 = platform::md5Hex(ctx.serverText("HTTP_HOST"));
  // The MD5 hex string has 32 digits, so its last 8 start at offset 24.
  return process::upperAscii(md5.substr(md5.size() - 8));
}

bool APISETHEADER(http::RequestContext& ctx) {
  if (ctx.serverText("REQUEST_METHOD") == "OPTIONS") {
    http::USETSTATUSCODE(ctx, 204);
    http::UADDHEADER(ctx, "Access-Control-Allow-Origin", "*");
    http::UADDHEADER(ctx, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
    http::UADDHEADER(ctx, "Access-Control-Allow-Headers", "*");
    http::UADDHEADER(ctx, "Access-Control-Max-Age", "86400");
    return true;
  }
  http::UADDHEADER(ctx, "Access-Control-Allow-Origin", "*");
  http::UADDHEADER(ctx, "Content-Type", "application/json");
  return false;
}

TokenIdentity APIGETIDENTITY(http::RequestContext& ctx, const Value& body) {
  std::string candidate = tokenCandidate(ctx, body);
  std::optional<Value> payload;
  if (!candidate.empty()) payload = TOKENDECODE(candidate);
  // The payload must decode to a map whose expiry has not passed, compared in UTC seconds.
  if (payload && payload->isMap() && !tokenExpired(*payload, process::localToUtcSeconds(process::NOW()))) {
    Value zep = payload->get("zep");
    const std::string* tenant = zep.get("tenantId").tryText();
    const std::string* user = zep.get("userId").tryText();
    Value stamp = payload->get("userStamp");
    // The tenant must match this server's configured tenant, and a stamp is accepted only when it
    // is absent or text.
    if (tenant && user && *tenant == process::SETTINGS()->tenantId && (stamp.isNull() || stamp.tryText()))
      return {*user, stamp.isNull() ? "" : stamp.asText()};
  }
  // Any failed check above, an empty candidate included, ends here as the session error.
  process::raise(process::kSessionError);
}

std::string APIGETUSERID(http::RequestContext& ctx, const Value& body) { return APIGETIDENTITY(ctx, body).userId; }

std::string APIGETENV(http::RequestContext& ctx, const Value& body) {
  // The Zepx-Env header is the lowest-precedence source; the cookie and request members override
  // it.
  std::string id(ctx.serverText("HTTP_ZEPX_ENV"));
  overrideFromRequest(ctx, body, "ENV_", "env", id);
  std::string dir = datastore::ENVPATH(id);
  if (!platform::directoryExists(dir)) process::raise(process::kInvalidRequest);
  return id;
}

void APIWRITE(http::RequestContext& ctx, std::string text) {
  // The first write moves the text into the empty body; later writes append to it.
  if (ctx.body.empty()) ctx.body = std::move(text);
  else http::UWRITE(ctx, text);
}

void APIWRITEERROR(http::RequestContext& ctx, const process::Error& error) {
  http::USETSTATUSCODE(ctx, 400);
  Value doc = Value::map();
  doc.set("subSystem", Value(error.subsystem()));
  doc.set("subCode", Value::integer(error.subCode()));
  doc.set("description", Value(error.description()));
  APIWRITE(ctx, process::jsonEncode(doc));
}

void APIBREAK(const process::Error& error) {
  // Request errors are only answered, never printed.
  if (!error.isRequestError()) printRuntimeError(error);
}

void runEndpoint(http::RequestContext& ctx, const EndpointNeeds& needs, const EndpointWork& work) {
  auto fail = [&](const process::Error& e) {
    APIBREAK(e);
    APIWRITEERROR(ctx, e);
  };
  try {
    // A preflight answers 204 with the CORS headers and returns before the body is decoded or
    // anyone is identified.
    if (APISETHEADER(ctx)) return;
    ApiCall call{ctx, Value(), "", ""};
    // An undecodable body is no body (endpoints default what they read); one
    // nested beyond the reader's limit is undecodable like any other.
    std::optional<Value> body = process::jsonDecode(ctx.serverText("BODY_RAW"));
    if (body) call.body = *body;
    if (needs.user) {
      TokenIdentity who = APIGETIDENTITY(ctx);
      call.userId = who.userId;
      call.userStamp = who.userStamp;
      // The right is checked before the environment is resolved, so a caller without the right
      // gets the error even when the environment id is bad.
      CHECKCALLER(call.userId, needs.right, call.userStamp);
    }
    if (needs.environment) call.envId = APIGETENV(ctx, call.body);
    Value result = work(call);
    if (!result.isNull()) APIWRITE(ctx, process::jsonEncode(result));
  } catch (const process::Error& e) {
    fail(e);
  } catch (const std::exception& e) {
    // Any other exception becomes a run-time error that carries its what() text, so it is printed
    // as well as answered.
    fail(process::Error::runtime(process::kSubsystemRuntime, 0, e.what(), 0, "endpoint"));
  } catch (...) {
    fail(process::Error::runtime(process::kSubsystemRuntime, 0, "Unknown error", 0, "endpoint"));
  }
  // Tables are closed on every path out; the server closes them again after the request.
  try {
    // Errors from closing are swallowed so that runEndpoint never throws.
    datastore::closeAllTables();
  } catch (...) {
  }
}

}  // namespace api
