#pragma once
// Exchange-rate endpoints: one day read, the rates in force, days listed,
// a day added or replaced as a whole, a day deleted.
#include "http/request_context.h"

namespace api {

// "/exrateget": the day object of the body's "date", with a default rate for
// every currency without one (the base currency excepted).
void PROCESSEXCHANGERATEGET(http::RequestContext& ctx);
// "/exrategetlatest": the rates in force on the body's "date".
void PROCESSEXCHANGERATEGETLATEST(http::RequestContext& ctx);
// "/exratelist": {"count", "data": day objects} by "by", "start",
// "backward", "includesDeleted", "limit" (days).
void PROCESSEXCHANGERATELIST(http::RequestContext& ctx);
// "/exrateadd" and "/exrateupdate" (identical): replaces the day's rates by
// the body's "items"; refuses an invalid item before anything changes.
void PROCESSEXCHANGERATEADD(http::RequestContext& ctx);
void PROCESSEXCHANGERATEUPDATE(http::RequestContext& ctx);
// "/exratedelete": deletes every rate of the body's "date".
void PROCESSEXCHANGERATEDELETE(http::RequestContext& ctx);

}  // namespace api
