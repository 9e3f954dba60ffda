#pragma once
// The environment endpoints: list, add, update, delete, copy, rename and the
// lock date.
#include "http/request_context.h"

namespace api {

void PROCESSENVLIST(http::RequestContext& ctx);
void PROCESSENVADD(http::RequestContext& ctx);
void PROCESSENVUPDATE(http::RequestContext& ctx);
void PROCESSENVDELETE(http::RequestContext& ctx);
void PROCESSENVCOPY(http::RequestContext& ctx);
void PROCESSENVRENAME(http::RequestContext& ctx);
void PROCESSUPDATELOCKDATE(http::RequestContext& ctx);

}  // namespace api
