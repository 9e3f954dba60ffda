#include "api/system_endpoints.h"

#include "api/frame.h"
#include "process/clock.h"
#include "process/settings.h"
#include "process/tasks.h"

namespace api {

using process::Value;

void PROCESSPING(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, [](ApiCall&) {
    process::LASTPING = process::NOW().wallMillis();
    return finish(okEnvelope());
  });
}

void PROCESSTASKLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, {}, [](ApiCall& call) {
    // A JSON array lists those ids; a non-empty object matches no task; an
    // empty body, array or object lists every task of the caller.
    std::vector<std::string> ids;
    bool none = false;
    if (process::List* l = call.body.tryList()) {
      for (const Value& v : *l)
        if (const std::string* s = v.tryText()) ids.push_back(*s);
        else ids.push_back("");
    } else if (process::Map* m = call.body.tryMap()) {
      none = !m->empty();
    }
    Value data = none ? Value::list() : process::TASKLISTBYUSER(call.userId, ids);
    return finish(okEnvelope(data));
  });
}

void PROCESSTASKPURGE(http::RequestContext& ctx) {
  runEndpoint(ctx, {}, [](ApiCall& call) {
    process::TASKPURGEBYUSER(call.userId);
    return finish(okEnvelope(process::TASKLISTBYUSER(call.userId)));
  });
}

}  // namespace api
