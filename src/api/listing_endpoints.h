#pragma once
// The ledger listings: the journal listing workbook, the GL listing as JSON
// and the activity report workbook. Each needs a logged-in user with the
// access right "report" and an environment; the two downloads answer the
// cross-origin headers like the JSON endpoints.
#include "http/request_context.h"

namespace api {

// "/downloadjl" (GET): query "fromJournal", "toJournal", "from", "to"
// (texts, default ""), flag "inline"; answers "Journals.xlsx".
void PROCESSDOWNLOADJLXLSX(http::RequestContext& ctx);
// "/gllist": body "fromAcCode", "toAcCode" (default ""), "fromDate",
// "toDate" ("yyyy-mm-dd", default none; other text is "Invalid request"),
// "includesUnposted" (default true). The answer is written as the listing
// is walked.
void PROCESSGLLIST(http::RequestContext& ctx);
// "/downloadactvtyrpt" (GET): query "fromAC", "toAC", "from", "to" (a text
// that is not a date counts as none), flag "inline"; answers
// "ActivityReport.xlsx".
void PROCESSDOWNLOADACTIVITYREPORTXLSX(http::RequestContext& ctx);

}  // namespace api
