#pragma once
// The voucher endpoints ("/voucherget", "/voucherlist", "/voucheradd",
// "/voucherupdate", "/voucherdelete") and the GL row endpoints ("/txget",
// "/txlist", "/txadd", "/txupdate", "/txdelete"). All need a logged-in user
// with the access right "tx" and an environment.
#include "http/request_context.h"

namespace api {

void PROCESSVOUCHERGET(http::RequestContext& ctx);
void PROCESSVOUCHERLIST(http::RequestContext& ctx);
void PROCESSVOUCHERADD(http::RequestContext& ctx);
void PROCESSVOUCHERUPDATE(http::RequestContext& ctx);
void PROCESSVOUCHERDELETE(http::RequestContext& ctx);

void PROCESSTXGET(http::RequestContext& ctx);
void PROCESSTXLIST(http::RequestContext& ctx);
void PROCESSTXADD(http::RequestContext& ctx);
void PROCESSTXUPDATE(http::RequestContext& ctx);
void PROCESSTXDELETE(http::RequestContext& ctx);

}  // namespace api
