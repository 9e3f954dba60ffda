/*
 * Serves one file download. The handler reads two required dates from the query, joins two
 * reporting texts for the request's environment with CR LF, and answers the result as a file.
 */
#include "api/frr_download.h"

#include <optional>

#include "process/errors.h"
#include "api/file_answer.h"
#include "api/frame.h"
#include "reporting/frr.h"

namespace api {

namespace {

// Raises kInvalidRequest when the key is absent, is not text, does not parse or parses to an empty
// date, so a returned date is never empty.
process::Date requiredDate(const http::RequestContext& ctx, const char* key) {
  const std::string* text = ctx.GET.get(key).tryText();
  std::optional<process::Date> d = text ? process::Date::parse(*text) : std::nullopt;
  if (!d || d->empty()) process::raise(process::kInvalidRequest);
  return *d;
}

}  // namespace

void PROCESSDOWNLOADFRRSDT(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = "report"}, [](ApiCall& call) {
    process::Date from = requiredDate(call.ctx, "from");
    process::Date to = requiredDate(call.ctx, "to");
    bool inline_view = call.ctx.GET.has("inline");
    std::string text = reporting::GETFRRDATASTRING(call.envId, from, to) + "\r\n" +
                       reporting::GETKQFRRDATASTRING(call.envId, from, to);
    beginFileAnswer(call.ctx);
    answerFile(call.ctx, text, "FRR.sdt", inline_view);
    return process::Value();
  });
}

}  // namespace api
