#pragma once
// File answers of the download endpoints: the file's bytes with a
// Content-Disposition, a content type by extension and no CORS header, or
// the 404 document {"ok": false, "message": "Not found", "now"}.
#include <string>

#include "http/request_context.h"
#include "process/value.h"

namespace api {

// The answer becomes a file: removes the CORS header and the JSON content
// type that the frame added.
void beginFileAnswer(http::RequestContext& ctx);

// Status 404 with the JSON content type; returns the "Not found" document to write.
process::Value fileNotFound(http::RequestContext& ctx);

// Writes the bytes as the body, offered under `offered_name` (quotes and
// backslashes dropped from the header), inline or as an attachment, with the
// content type of the name's extension when it has a known one.
void answerFile(http::RequestContext& ctx, const std::string& bytes, const std::string& offered_name,
                bool inline_view);

// The same with the file at `path` as the body, read while it is sent rather
// than held; false, answering nothing yet, when the file cannot be opened.
// With `remove_when_sent` the file is removed once sent, or at once when it
// cannot be opened (http::UWRITEFILE).
bool answerFileAt(http::RequestContext& ctx, const std::string& path, const std::string& offered_name,
                  bool inline_view, bool remove_when_sent = false);

// "text/plain" for .log and .txt, "application/pdf" for .pdf,
// "application/zip" for .zip, the workbook
// type for .xlsx, "" otherwise (case-insensitive).
std::string downloadContentType(const std::string& name);

}  // namespace api
