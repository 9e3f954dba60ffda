#pragma once
// The customer, vendor and currency endpoints: get, list, add, update and
// delete for each ("/customerget" ... "/currencydelete"). Each needs a token,
// the "db" access right and an environment; the work is in
// masterdata/parties.h. Answers: get, add and update {"ok": true, "data":
// record, "now"}; list {"count", "data", "now"}; delete {"ok": true, code key:
// code, "now"}.
#include "http/request_context.h"

namespace api {

void PROCESSCUSTOMERGET(http::RequestContext& ctx);
void PROCESSCUSTOMERLIST(http::RequestContext& ctx);
void PROCESSCUSTOMERADD(http::RequestContext& ctx);
void PROCESSCUSTOMERUPDATE(http::RequestContext& ctx);
void PROCESSCUSTOMERDELETE(http::RequestContext& ctx);

void PROCESSVENDORGET(http::RequestContext& ctx);
void PROCESSVENDORLIST(http::RequestContext& ctx);
void PROCESSVENDORADD(http::RequestContext& ctx);
void PROCESSVENDORUPDATE(http::RequestContext& ctx);
void PROCESSVENDORDELETE(http::RequestContext& ctx);

void PROCESSCURRENCYGET(http::RequestContext& ctx);
void PROCESSCURRENCYLIST(http::RequestContext& ctx);
void PROCESSCURRENCYADD(http::RequestContext& ctx);
void PROCESSCURRENCYUPDATE(http::RequestContext& ctx);
void PROCESSCURRENCYDELETE(http::RequestContext& ctx);

}  // namespace api
