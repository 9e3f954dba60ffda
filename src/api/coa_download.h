#pragma once
// The chart-of-accounts workbook download.
#include "http/request_context.h"

namespace api {

// "/downloadcoa" (GET): the chart of accounts of the environment the request
// names (header, cookie, form field or query parameter) as "COA.xlsx".
void PROCESSDOWNLOADCOAXLSX(http::RequestContext& ctx);

}  // namespace api
