/*
 * Turns a JSON request body into GL data engine queries and answers their figures. readRequest
 * checks the type, the body's to date and the environment's configured year start. argsFor copies
 * the environment and flags, and window fills in four dates and runs one query. The plain endpoint
 * runs one window. The comparison endpoint forces zero lines in and runs four windows under one
 * read guard.
 */
#include "api/gldata_endpoints.h"

#include "api/frame.h"
#include "datastore/atomic_write.h"
#include "datastore/environments.h"
#include "process/errors.h"
#include "reporting/gldata.h"

namespace api {

using process::Date;
using process::Value;

namespace {

const EndpointNeeds kReport{.user = true, .environment = true, .right = "report"};

// Returns `absent` only when the key is missing; a present key goes through asBool whatever its
// value.
bool flagOr(const Value& body, const char* key, bool absent) {
  if (!body.has(key)) return absent;
  return body.get(key).asBool();
}

// The checked request of both endpoints: type, to date, the configured year
// start and the three flags. Raises ("API", 2, "Invalid request").
struct GlRequest {
  std::string type;
  Date to, year_start;
  bool unposted = true, general = true, zero = false;
};

GlRequest readRequest(const ApiCall& call) {
  const Value& body = call.body;
  GlRequest r;
  r.type = body.has("type") ? body.get("type").asText() : "";
  // An absent or empty type is accepted; any text other than the four listed raises.
  if (r.type != "" && r.type != "TB" && r.type != "BS" && r.type != "PL" && r.type != "CF") process::raise(process::kInvalidRequest);
  // The year start comes from the environment record, not the body; a record without a parseable
  // startOfYear makes the request invalid.
  Value env = datastore::ENVBYID(call.envId);
  const std::string* ys = env.get("startOfYear").tryText();
  std::optional<Date> year_start = ys ? Date::parse(*ys) : std::nullopt;
  if (!year_start) process::raise(process::kInvalidRequest);
  r.year_start = *year_start;
  const std::string* to = body.get("to").tryText();
  std::optional<Date> to_date = to ? Date::parse(*to) : std::nullopt;
  if (!to_date) process::raise(process::kInvalidRequest);
  r.to = *to_date;
  r.unposted = flagOr(body, "includesUnposted", true);
  r.general = flagOr(body, "includesGeneral", true);
  r.zero = flagOr(body, "includesZero", false);
  return r;
}

reporting::GlDataArgs argsFor(const ApiCall& call, const GlRequest& r) {
  reporting::GlDataArgs a;
  a.env_id = call.envId;
  a.type = r.type;
  a.include_unposted = r.unposted;
  a.include_general = r.general;
  a.include_zero = r.zero;
  return a;
}

// Takes the args by value, so each call sets its own four dates without touching the copy shared
// by the comparison windows.
Value window(reporting::GlDataArgs a, Date year_start, Date to, Date from, Date month_end) {
  a.year_start = year_start;
  a.to_date = to;
  a.period_start = from;
  a.month_end = month_end;
  return reporting::GETGLDATA(a);
}

}  // namespace

void PROCESSGLDATA(http::RequestContext& ctx) {
  runEndpoint(ctx, kReport, [](ApiCall& call) {
    GlRequest r = readRequest(call);
    const std::string* from_text = call.body.get("from").tryText();
    // Unlike to, an absent or unparseable from date becomes an empty Date rather than an error.
    Date from = from_text ? Date::parse(*from_text).value_or(Date{}) : Date{};
    Value data = window(argsFor(call, r), r.year_start, r.to, from, r.to);
    return finish(okEnvelope(data));
  });
}

void PROCESSGLDATACOMP(http::RequestContext& ctx) {
  runEndpoint(ctx, kReport, [](ApiCall& call) {
    GlRequest r = readRequest(call);
    r.zero = true;
    reporting::ComparisonWindows w = reporting::comparisonWindows(r.to, r.year_start);
    reporting::GlDataArgs a = argsFor(call, r);
    datastore::ReadGuard books(call.envId);  // the four windows read one state of the ledger
    Value out = okEnvelope(window(a, w.year_start, r.to, w.this_month_start, r.to));
    out.set("dataLY", window(a, w.last_year_start, w.last_year_end, w.last_year_start, w.last_year_end));
    out.set("dataLM", window(a, w.year_start, r.to, w.last_month_start, w.last_month_end));
    out.set("dataL2M", window(a, w.year_start, r.to, w.month2_start, w.month2_end));
    return finish(out);
  });
}

}  // namespace api
