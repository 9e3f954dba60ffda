#include "api/statement_downloads.h"

#include "api/frame.h"
#include "api/workbook_download.h"
#include "process/errors.h"
#include "reporting/statements.h"

namespace api {

using process::Date;

namespace {

const EndpointNeeds kReport{.user = true, .environment = true, .right = "report"};

// A date of the query. An absent key is `absent` (or "Invalid request" when
// the parameter is required); "" is the empty date; any other text must be
// a date, else "Invalid request".
Date queryDate(const http::RequestContext& ctx, const char* key, bool required) {
  if (!ctx.GET.has(key)) {
    if (required) process::raise(process::kInvalidRequest);
    return Date{};
  }
  const std::string* text = ctx.GET.get(key).tryText();
  if (!text) process::raise(process::kInvalidRequest);
  if (text->empty()) {
    if (required) process::raise(process::kInvalidRequest);
    return Date{};
  }
  std::optional<Date> d = Date::parse(*text);
  if (!d) process::raise(process::kInvalidRequest);
  return *d;
}

reporting::StatementQuery readQuery(const ApiCall& call, bool dates_required, bool with_from) {
  reporting::StatementQuery q;
  q.env_id = call.envId;
  q.to = queryDate(call.ctx, "to", dates_required);
  if (with_from) q.from = queryDate(call.ctx, "from", dates_required);
  q.unposted = call.ctx.GET.has("unposted");
  q.general = call.ctx.GET.has("general");
  q.zero = call.ctx.GET.has("zero");
  return q;
}

using Generator = std::string (*)(const reporting::StatementQuery&);

void statementDownload(http::RequestContext& ctx, Generator generate, const char* download_name,
                       bool dates_required, bool with_from) {
  runEndpoint(ctx, kReport, [=](ApiCall& call) {
    reporting::StatementQuery q = readQuery(call, dates_required, with_from);
    // The generator holds the books in one state while it reads them, not
    // while it writes the workbook: writes wait only for the reading.
    serveWorkbookDownload(call.ctx, [&] { return generate(q); }, download_name);
    return process::Value();
  });
}

}  // namespace

void PROCESSDOWNLOADTBXLSX(http::RequestContext& ctx) {
  statementDownload(ctx, reporting::GENTBXLSX, "TB.xlsx", true, true);
}

void PROCESSDOWNLOADBSXLSX(http::RequestContext& ctx) {
  statementDownload(ctx, reporting::GENBSXLSX, "BS.xlsx", false, true);
}

void PROCESSDOWNLOADPLXLSX(http::RequestContext& ctx) {
  statementDownload(ctx, reporting::GENPLXLSX, "PL.xlsx", true, true);
}

void PROCESSDOWNLOADPLCXLSX(http::RequestContext& ctx) {
  statementDownload(ctx, reporting::GENPLCXLSX, "PL.xlsx", true, false);
}

}  // namespace api
