/*
 * Turns an endpoint's answer into a file download. beginFileAnswer first removes the CORS and JSON
 * headers that the frame added. Then answerFile or answerFileAt writes the body together with a
 * Content-Disposition and a content type chosen from the offered name's extension. When the file
 * is missing, fileNotFound sets status 404 and builds the JSON document for the caller to return.
 */
#include "api/file_answer.h"

#include "api/frame.h"
#include "http/response.h"
#include "process/errors.h"
#include "process/text.h"

namespace api {

namespace {

// Removes every header whose name matches under headerNameEquals, not only the first one.
void removeHeader(http::RequestContext& ctx, std::string_view name) {
  std::erase_if(ctx.headers, [&](const http::Header& h) { return http::headerNameEquals(h.name, name); });
}

// A dot counts only after the last slash or backslash: "Report.PDF" gives ".pdf", while
// "dir.v2/report" gives "" because its dot comes before the slash.
std::string lowerExtension(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return process::lowerAscii(name.substr(dot));
}

// The name as the client asked for it, without the characters that would
// end the quoted file name early.
std::string quotedFileName(const std::string& name) {
  std::string out;
  for (char c : name)
    if (c != '"' && c != '\\') out += c;
  return out;
}

}  // namespace

void beginFileAnswer(http::RequestContext& ctx) {
  removeHeader(ctx, "Access-Control-Allow-Origin");
  removeHeader(ctx, "Content-Type");
}

// Only the document is built here; the endpoint returns it so the frame encodes and writes it.
process::Value fileNotFound(http::RequestContext& ctx) {
  http::USETSTATUSCODE(ctx, 404);
  http::UADDHEADER(ctx, "Content-Type", "application/json");
  process::Value answer = process::Value::map();
  answer.set("ok", process::Value::boolean(false));
  answer.set("message", process::Value(process::kNotFoundMessage));
  return finish(answer);
}

namespace {

void offerFile(http::RequestContext& ctx, const std::string& offered_name, bool inline_view) {
  std::string disposition = inline_view ? "inline" : "attachment";
  http::UADDHEADER(ctx, "Content-Disposition", disposition + "; filename=\"" + quotedFileName(offered_name) + "\"");
  std::string type = downloadContentType(offered_name);
  if (!type.empty()) http::UADDHEADER(ctx, "Content-Type", type);
}

}  // namespace

void answerFile(http::RequestContext& ctx, const std::string& bytes, const std::string& offered_name,
                bool inline_view) {
  offerFile(ctx, offered_name, inline_view);
  http::UWRITE(ctx, bytes);
}

bool answerFileAt(http::RequestContext& ctx, const std::string& path, const std::string& offered_name,
                  bool inline_view, bool remove_when_sent) {
  // The headers are added only after the file opened, so a false result leaves the answer without
  // a Content-Disposition and the caller can still answer fileNotFound.
  if (!http::UWRITEFILE(ctx, path, remove_when_sent)) return false;
  offerFile(ctx, offered_name, inline_view);
  return true;
}

// For an unknown extension the function returns "", and offerFile then adds no Content-Type at
// all.
std::string downloadContentType(const std::string& name) {
  std::string ext = lowerExtension(name);
  if (ext == ".log" || ext == ".txt") return "text/plain";
  if (ext == ".pdf") return "application/pdf";
  if (ext == ".zip") return "application/zip";
  if (ext == ".xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "";
}

}  // namespace api
