#pragma once
// The chart-of-accounts endpoints: "/accountget", "/accountlist",
// "/accountadd", "/accountupdate" and "/accountdelete". Each needs a token,
// the "db" access right and an environment; the work is in
// masterdata/accounts.h.
#include "http/request_context.h"

namespace api {

// {"acCode"} -> {"ok": true, "data": account, "now"}.
void PROCESSACCOUNTGET(http::RequestContext& ctx);
// The list request -> {"count", "data": [accounts], "now"} (no "ok").
void PROCESSACCOUNTLIST(http::RequestContext& ctx);
// {"acCode", ...} -> {"ok": true, "data": new account, "now"}.
void PROCESSACCOUNTADD(http::RequestContext& ctx);
// {"acCode", ...} -> {"ok": true, "data": changed account, "now"}.
void PROCESSACCOUNTUPDATE(http::RequestContext& ctx);
// {"acCode"} -> {"ok": true, "acCode": upper-cased code, "now"}.
void PROCESSACCOUNTDELETE(http::RequestContext& ctx);

}  // namespace api
