#pragma once
// The financial statement workbook downloads (GET). Each needs a logged-in
// user with the access right "report" and an environment; query flags are
// on when their key is present, whatever its value.
#include "http/request_context.h"

namespace api {

// "/downloadtb": "to" and "from" required, flags "unposted", "general",
// "zero"; answers "TB.xlsx".
void PROCESSDOWNLOADTBXLSX(http::RequestContext& ctx);
// "/downloadbs": "to" and "from" optional (absent or "" is the empty date);
// answers "BS.xlsx".
void PROCESSDOWNLOADBSXLSX(http::RequestContext& ctx);
// "/downloadpl": as the trial balance; answers "PL.xlsx".
void PROCESSDOWNLOADPLXLSX(http::RequestContext& ctx);
// "/downloadplcomp": "to" required, flags "unposted", "general"; answers
// "PL.xlsx".
void PROCESSDOWNLOADPLCXLSX(http::RequestContext& ctx);

}  // namespace api
