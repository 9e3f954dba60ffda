#pragma once
// "/downloadfrrsdt": the FRR data file of an environment.
#include "http/request_context.h"

namespace api {

// Query "from" (year start) and "to" (reporting date), both "yyyy-mm-dd" and
// required, and "inline". Needs the "report" right. Answers "FRR.sdt": the
// text the company's script fills, CR LF, then the other system's files for
// the date; a missing or invalid date answers ("API", 2, "Invalid request"),
// a failing script its own message in the error document.
void PROCESSDOWNLOADFRRSDT(http::RequestContext& ctx);

}  // namespace api
