#pragma once
// The import inbox endpoints: upload, list, delete all, and start the imports.
#include "api/frame.h"
#include "import/inbox.h"
#include "process/value.h"

namespace api {

// An upload endpoint's course: parses the request's multipart body (spooled
// to a file by the server, or held in memory) into `up`, identifies the
// caller from the form (the token may travel in it) and checks `right`, and
// only then moves the files into their directory. Answers {"ok", "uploaded",
// "data": listing(), "now"}, or {"ok": false, "now"} for a body without
// parts. Raises as import::Upload::read and a "FILE" error when the spooled
// body cannot be read.
process::Value answerUpload(ApiCall& call, import::Upload& up, const char* right, process::Value (*listing)());

// "/importupload": a multipart/form-data body; its file parts go to the
// import directory. Answers {"ok", "uploaded", "data", "now"}, or {"ok":
// false, "now"} for a body without parts.
void PROCESSIMPORTUPLOAD(http::RequestContext& ctx);
// "/importlist": {"ok", "data": file information records, "now"}.
void PROCESSIMPORTLIST(http::RequestContext& ctx);
// "/importdeleteall": {"ok", "data": [{"fileName"}...], "now"}.
void PROCESSIMPORTDELETEALL(http::RequestContext& ctx);
// "/importfiles": one import task per inbox file for the request's
// environment; {"ok", "data": task records, "now"}.
void PROCESSIMPORTFILES(http::RequestContext& ctx);

}  // namespace api
