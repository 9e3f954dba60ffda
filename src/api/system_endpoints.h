#pragma once
// Endpoints of the process frame: ping, reload and the background task list.
#include "http/request_context.h"

namespace api {

// "/ping": no token; records the ping time that keeps a desktop process alive.
void PROCESSPING(http::RequestContext& ctx);
// "/tasklist": the caller's tasks, all of them or those whose ids the body lists.
void PROCESSTASKLIST(http::RequestContext& ctx);
// "/taskpurge": removes the caller's ended tasks and lists the remaining ones.
void PROCESSTASKPURGE(http::RequestContext& ctx);

}  // namespace api
