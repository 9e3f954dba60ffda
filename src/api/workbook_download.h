#pragma once
// The procedure by which a generated report file reaches the browser.
#include <functional>
#include <string>

#include "http/request_context.h"

namespace api {

// Makes a report file in the temporary directory and returns its name
// without directory.
using ReportGenerator = std::function<std::string()>;

// Serves one generated workbook: runs `generate`, then answers the file's
// bytes with "Content-Disposition" inline (when the query string has the key
// "inline") or attachment, carrying `download_name`, and the content type of
// its extension (".xlsx" the spreadsheet type, ".log"/".txt" plain text,
// others none). A name that does not resolve inside the temporary directory,
// or a file that is gone, answers 404 {"ok": false, "message": "Not found",
// "now"}. The generated file is deleted on every path out, errors included.
// Once the file is generated, removes the JSON content type the frame may
// have set, and its CORS origin unless `cross_origin` (the listings keep it
// on every answer). Errors of `generate` travel to the caller (the frame's
// error document) with those headers still in place.
void serveWorkbookDownload(http::RequestContext& ctx, const ReportGenerator& generate,
                           const std::string& download_name, bool cross_origin = false);

}  // namespace api
