/*
 * Binds the five counter endpoints to the masterdata counter functions. Each one goes through
 * runEndpoint with the same needs: a token, an environment and the "db" right. Get and delete
 * require "type" and "group" as text. List reads its options leniently, and add and update hand
 * the whole body on.
 */
#include "api/num_endpoints.h"

#include <algorithm>

#include "api/frame.h"
#include "masterdata/counters.h"
#include "process/text.h"
#include "process/utils.h"

namespace api {

using process::Value;
namespace md = masterdata;

namespace {

const EndpointNeeds kCounters{.user = true, .environment = true, .right = "db"};

// A member the body must carry as text; anything else fails as the generic
// run-time error of a missing member.
std::string member(const Value& body, const char* key) { return body.at(key).asText(); }

}  // namespace

void PROCESSNUMGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kCounters, [](ApiCall& call) {
    // Unlike delete, get passes type and group on exactly as given, without upper-casing them.
    return finish(okEnvelope(md::getCounter(call.envId, member(call.body, "type"), member(call.body, "group"))));
  });
}

void PROCESSNUMLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kCounters, [](ApiCall& call) {
    // A body that is not a map is read as an empty one, so the get() calls below are always made
    // on a map.
    Value body = call.body.isMap() ? call.body : Value::map();
    const std::string* type = body.get("type").tryText();
    double limit = process::TONUM(body.get("limit")).value;
    // A limit below 1, at or above 1e9, or not a number (NaN fails both tests) becomes 0. A
    // fractional one is truncated: 25.7 gives 25, while -3 or 2e9 gives 0.
    size_t n = limit >= 1 && limit < 1e9 ? static_cast<size_t>(limit) : 0;
    return listAnswer(md::listCounters(call.envId, type ? *type : "", process::ISTRUE(body.get("includesDeleted")), n));
  });
}

void PROCESSNUMADD(http::RequestContext& ctx) {
  runEndpoint(ctx, kCounters, [](ApiCall& call) { return finish(okEnvelope(md::addCounter(call.envId, call.body))); });
}

void PROCESSNUMUPDATE(http::RequestContext& ctx) {
  runEndpoint(ctx, kCounters,
              [](ApiCall& call) { return finish(okEnvelope(md::updateCounter(call.envId, call.body))); });
}

void PROCESSNUMDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kCounters, [](ApiCall& call) {
    // Type and group are upper-cased before the delete, and the answer echoes the upper-cased
    // forms, so "j" and "gl" are answered as "J" and "GL".
    std::string type = process::upperAscii(member(call.body, "type"));
    std::string group = process::upperAscii(member(call.body, "group"));
    md::deleteCounter(call.envId, type, group);
    Value answer = okEnvelope();
    answer.set("type", Value(type));
    answer.set("group", Value(group));
    return finish(answer);
  });
}

}  // namespace api
