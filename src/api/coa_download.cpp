/*
 * Serves the chart of accounts as "COA.xlsx", built by GENCOAXLSX for the caller's environment, to
 * a user with the "report" right.
 */
#include "api/coa_download.h"

#include "api/frame.h"
#include "api/workbook_download.h"
#include "reporting/coa_workbook.h"

namespace api {

void PROCESSDOWNLOADCOAXLSX(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = true, .right = "report"}, [](ApiCall& call) {
    std::string env = call.envId;
    serveWorkbookDownload(call.ctx, [&env] { return reporting::GENCOAXLSX(env); }, "COA.xlsx");
    return process::Value();
  });
}

}  // namespace api
