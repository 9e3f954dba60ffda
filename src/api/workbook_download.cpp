#include "api/workbook_download.h"

#include <algorithm>
#include <optional>

#include "api/errors.h"
#include "api/frame.h"
#include "http/response.h"
#include "platform/files.h"
#include "process/json.h"
#include "reporting/workbook.h"

namespace api {

using process::Value;

namespace {

void removeHeader(http::RequestContext& ctx, std::string_view name) {
  std::erase_if(ctx.headers, [&](const http::Header& h) { return http::headerNameEquals(h.name, name); });
}

std::string lowerExtension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// The generated file's full path when it lies inside the temporary
// directory and exists.
std::optional<std::string> servedPath(const std::string& dir, const std::string& name) {
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  std::string path = dir + platform::kPathSeparator + name;
  if (!platform::isInside(dir, path) || !platform::fileExists(path)) return std::nullopt;
  return path;
}

void answerNotFound(http::RequestContext& ctx) {
  http::USETSTATUSCODE(ctx, 404);
  http::UADDHEADER(ctx, "Content-Type", "application/json");
  Value answer = Value::map();
  answer.set("ok", Value::boolean(false));
  answer.set("message", Value(kNotFoundMessage));
  answer = finish(answer);
  APIWRITE(ctx, process::jsonEncode(answer));
}

}  // namespace

std::string downloadContentType(const std::string& download_name) {
  std::string ext = lowerExtension(download_name);
  if (ext == ".log" || ext == ".txt") return "text/plain";
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "";
}

void serveWorkbookDownload(http::RequestContext& ctx, const ReportGenerator& generate,
                           const std::string& download_name) {
  bool inline_view = ctx.GET.has("inline");
  std::string dir = reporting::tempDirectory();
  std::string name = generate();
  // Only now is the answer a download: a report that fails to build still
  // answers the frame's JSON error document with its usual headers.
  removeHeader(ctx, "Access-Control-Allow-Origin");
  removeHeader(ctx, "Content-Type");
  std::optional<std::string> path = servedPath(dir, name);
  reporting::TempFileGuard remove_file(path ? *path : std::string());
  std::optional<std::string> bytes = path ? platform::readWholeFile(*path) : std::nullopt;
  if (!bytes) return answerNotFound(ctx);
  std::string disposition = inline_view ? "inline" : "attachment";
  http::UADDHEADER(ctx, "Content-Disposition", disposition + "; filename=\"" + download_name + "\"");
  std::string type = downloadContentType(download_name);
  if (!type.empty()) http::UADDHEADER(ctx, "Content-Type", type);
  http::UWRITE(ctx, *bytes);
}

}  // namespace api
