#pragma once
// The receivable and payable document endpoints ("/arget", "/arlist",
// "/aradd", "/arupdate", "/ardelete" and their "/ap..." twins), the cash
// endpoints ("/chget", "/chlist", "/chadd", "/chupdate", "/chdelete") and
// the party activity reports ("/customeractivity", "/vendoractivity"). The
// documents and cash need a logged-in user with the access right "tx", as
// journal vouchers do; the activity reports the right "report".
#include "http/request_context.h"

namespace api {

void PROCESSARGET(http::RequestContext& ctx);
void PROCESSARLIST(http::RequestContext& ctx);
void PROCESSARADD(http::RequestContext& ctx);
void PROCESSARUPDATE(http::RequestContext& ctx);
void PROCESSARDELETE(http::RequestContext& ctx);
void PROCESSCUSTACTIVITY(http::RequestContext& ctx);

void PROCESSAPGET(http::RequestContext& ctx);
void PROCESSAPLIST(http::RequestContext& ctx);
void PROCESSAPADD(http::RequestContext& ctx);
void PROCESSAPUPDATE(http::RequestContext& ctx);
void PROCESSAPDELETE(http::RequestContext& ctx);
void PROCESSVENDACTIVITY(http::RequestContext& ctx);

void PROCESSCHGET(http::RequestContext& ctx);
void PROCESSCHLIST(http::RequestContext& ctx);
void PROCESSCHADD(http::RequestContext& ctx);
void PROCESSCHUPDATE(http::RequestContext& ctx);
void PROCESSCHDELETE(http::RequestContext& ctx);

}  // namespace api
