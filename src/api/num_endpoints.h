#pragma once
// Counter maintenance endpoints.
#include "http/request_context.h"

namespace api {

// "/numget": the counter of the body's "type" and "group".
void PROCESSNUMGET(http::RequestContext& ctx);
// "/numlist": {"count", "data"} of the counters whose type contains "type".
void PROCESSNUMLIST(http::RequestContext& ctx);
// "/numadd": a new counter from "type", "group", "last".
void PROCESSNUMADD(http::RequestContext& ctx);
// "/numupdate": sets "last" of an existing counter.
void PROCESSNUMUPDATE(http::RequestContext& ctx);
// "/numdelete": deletes a counter; it restarts from 0 at its next use.
void PROCESSNUMDELETE(http::RequestContext& ctx);

}  // namespace api
