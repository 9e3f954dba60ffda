#include "api/openapi.h"

#include "api/frame.h"
#include "process/json.h"
#include "process/settings.h"

namespace api {

using process::Value;

void PROCESSOPENAPI(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, [](ApiCall&) {
    // Decoded afresh for each answer (values share their maps, so one
    // decoded tree cannot be changed for one caller): the server URL is the
    // API root in force, which a reload may move.
    Value answer = process::jsonDecode(openApiText()).value_or(Value::map());
    Value server = Value::map();
    server.set("url", Value(process::SETTINGS()->text("apiRootUrl")));
    answer.set("servers", Value::list({server}));
    return answer;
  });
}

}  // namespace api
