/*
 * Connects the exchange-rate endpoints to masterdata's rate-day functions under one set of needs.
 * Every endpoint takes its day from the body through bodyDay, and add and update share a single
 * handler that replaces a whole day.
 */
#include "api/rate_endpoints.h"

#include "api/frame.h"
#include "masterdata/rate_days.h"

namespace api {

using process::Value;
namespace md = masterdata;

namespace {

const EndpointNeeds kRates{.user = true, .environment = true, .right = "db"};

Value replaceDay(ApiCall& call) {
  // Items are read only from a map body; any other body passes an empty Value as the items.
  Value items = call.body.isMap() ? call.body.get("items") : Value();
  return finish(okEnvelope(md::replaceRateDay(call.envId, md::bodyDay(call.body), items)));
}

}  // namespace

void PROCESSEXCHANGERATEGET(http::RequestContext& ctx) {
  runEndpoint(ctx, kRates, [](ApiCall& call) {
    return finish(okEnvelope(md::readRateDay(call.envId, md::bodyDay(call.body))));
  });
}

void PROCESSEXCHANGERATEGETLATEST(http::RequestContext& ctx) {
  runEndpoint(ctx, kRates, [](ApiCall& call) {
    return finish(okEnvelope(md::latestRateDay(call.envId, md::bodyDay(call.body))));
  });
}

void PROCESSEXCHANGERATELIST(http::RequestContext& ctx) {
  runEndpoint(ctx, kRates, [](ApiCall& call) {
    return listAnswer(md::listRateDays(call.envId, md::readRateListOptions(call.body)));
  });
}

// Both routes run replaceDay, so add and update behave identically.
void PROCESSEXCHANGERATEADD(http::RequestContext& ctx) { runEndpoint(ctx, kRates, replaceDay); }
void PROCESSEXCHANGERATEUPDATE(http::RequestContext& ctx) { runEndpoint(ctx, kRates, replaceDay); }

void PROCESSEXCHANGERATEDELETE(http::RequestContext& ctx) {
  runEndpoint(ctx, kRates, [](ApiCall& call) {
    // The day is parsed once and used both for the delete and for the echoed "date", which comes
    // back in ISO form.
    process::Date day = md::bodyDay(call.body);
    md::deleteRateDay(call.envId, day);
    Value answer = okEnvelope();
    answer.set("date", Value(day.toIso()));
    return finish(answer);
  });
}

}  // namespace api
