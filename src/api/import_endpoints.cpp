/*
 * Handles the import inbox endpoints. The upload path parses the multipart body first, from the
 * server's spool file or from the in-memory raw body. Only then does it identify the caller from
 * the parsed form and check the right, before committing any file. The other endpoints let
 * runEndpoint do the check and answer a listing, a deletion or started imports.
 */
#include "api/import_endpoints.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "api/access.h"
#include "api/frame.h"
#include "import/inbox.h"
#include "process/error.h"
#include "process/value.h"

namespace api {

using process::Value;

namespace {

constexpr const char* kImportRight = "import";

Value upload(ApiCall& call) {
  import::Upload up;
  return answerUpload(call, up, kImportRight, import::listInbox);
}

void readUploadBody(http::RequestContext& ctx, import::Upload& up) {
  // The server spools upload bodies to a file; the parts are streamed from it.
  if (!ctx.UPLOAD_FILE.empty()) {
    // The unique_ptr closes the spool file on every exit, including when up.read throws.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(ctx.UPLOAD_FILE.c_str(), "rb"), std::fclose);
    if (!file) throw process::Error::runtime(process::kSubsystemFile, 1, "Cannot read request body", errno, "fopen");
    import::FileSource body(file.get());
    up.read(body, ctx.serverText("CONTENT_TYPE"));
  } else {
    import::MemorySource body(ctx.serverText("BODY_RAW"));
    up.read(body, ctx.serverText("CONTENT_TYPE"));
  }
}

}  // namespace

// The token may travel in the form itself, so the caller is identified only
// after the body is parsed; nothing reaches the directory before that.
Value answerUpload(ApiCall& call, import::Upload& up, const char* right, Value (*listing)()) {
  readUploadBody(call.ctx, up);
  TokenIdentity who = APIGETIDENTITY(call.ctx, up.form());
  CHECKCALLER(who.userId, right, who.userStamp);
  // A body without form entries answers ok false; nothing is committed and no listing is read.
  if (up.form().asMap().empty()) {
    Value v = Value::map();
    v.set("ok", Value::boolean(false));
    return finish(v);
  }
  int uploaded = up.commit();
  Value v = okEnvelope();
  v.set("uploaded", Value::integer(uploaded));
  v.set("data", listing());
  return finish(v);
}

// Needs nothing up front because the caller can only be identified once the body is read, so
// answerUpload checks identity and the import right itself.
void PROCESSIMPORTUPLOAD(http::RequestContext& ctx) { runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, upload); }

void PROCESSIMPORTLIST(http::RequestContext& ctx) {
  runEndpoint(ctx, {.right = kImportRight}, [](ApiCall&) { return finish(okEnvelope(import::listInbox())); });
}

void PROCESSIMPORTDELETEALL(http::RequestContext& ctx) {
  runEndpoint(ctx, {.right = kImportRight}, [](ApiCall&) { return finish(okEnvelope(import::deleteInbox())); });
}

void PROCESSIMPORTFILES(http::RequestContext& ctx) {
  runEndpoint(ctx, {.environment = true, .right = kImportRight},
              [](ApiCall& call) { return finish(okEnvelope(import::startImports(call.envId, call.userId))); });
}

}  // namespace api
