#include "api/workbook_download.h"

#include <optional>

#include "api/file_answer.h"
#include "api/frame.h"
#include "http/response.h"
#include "platform/files.h"
#include "process/json.h"
#include "reporting/workbook.h"

namespace api {

using process::Value;

namespace {

// The generated file's full path when it lies inside the temporary
// directory and exists.
std::optional<std::string> servedPath(const std::string& dir, const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  std::string path = dir + platform::kPathSeparator + name;
  if (!platform::isInside(dir, path) || !platform::fileExists(path)) return std::nullopt;
  return path;
}

}  // namespace

void serveWorkbookDownload(http::RequestContext& ctx, const ReportGenerator& generate,
                           const std::string& download_name, bool cross_origin) {
  bool inline_view = ctx.GET.has("inline");
  std::string dir = reporting::tempDirectory();
  std::string name = generate();
  // Only now is the answer a download: a report that fails to build still
  // answers the frame's JSON error document with its usual headers.
  std::optional<std::string> origin = http::UGETHEADER(ctx, "Access-Control-Allow-Origin");
  beginFileAnswer(ctx);
  if (cross_origin && origin) http::UADDHEADER(ctx, "Access-Control-Allow-Origin", *origin);
  // The workbook is sent from its file, which goes once it is sent.
  std::optional<std::string> path = servedPath(dir, name);
  if (!path || !answerFileAt(ctx, *path, download_name, inline_view, true))
    APIWRITE(ctx, process::jsonEncode(fileNotFound(ctx)));
}

}  // namespace api
