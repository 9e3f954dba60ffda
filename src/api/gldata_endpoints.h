#pragma once
// "/gldata" and "/gldatacomp": the GL data engine's figures as JSON. Both
// need a logged-in user with the access right "report" and an environment.
#include "http/request_context.h"

namespace api {

void PROCESSGLDATA(http::RequestContext& ctx);
void PROCESSGLDATACOMP(http::RequestContext& ctx);

}  // namespace api
