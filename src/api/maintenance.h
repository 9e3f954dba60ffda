#pragma once
// Endpoints that look after an installation rather than its books: index
// rebuilds, clearing an environment's data, task log downloads and system
// information.
#include <optional>
#include <string>

#include "http/request_context.h"

namespace api {

// "/rebuildindexes": starts the index rebuild of the request's environment
// as a background task owned by the caller and answers {"ok", "data": [task
// record], "now"} at once. Needs the "db" right.
void PROCESSREBUILDINDEXES(http::RequestContext& ctx);

// "/cleardata": body {"type": "tx" | "all"}. Removes every transaction of
// the request's environment (and for "all" also its accounts, customers and
// vendors) and starts journal numbering again with the four default
// counters. Every table involved is opened exclusively before the first
// record is removed, so a table in use elsewhere fails the request with
// nothing removed. Needs the "clearData" right.
void PROCESSCLEARDATA(http::RequestContext& ctx);

// "/logdownload": the file below logPath that the parameter "filename"
// names (form fields for POST, query otherwise), inline when "inline" is
// present. Any name that resolves outside logPath (absolute, "..", symbolic
// links) or names no file answers 404 {"ok": false, "message": "Not
// found", "now"}.
void PROCESSLOGDOWNLOAD(http::RequestContext& ctx);

// "/sysinfo": no token; application id, version, edition, operating system,
// port and the machine's IPv4 interfaces.
void PROCESSSYSINFO(http::RequestContext& ctx);

// The file `name` names below `root` ("/" and "\" both separate, "." and
// ".." resolved): nothing when the name is empty, absolute, holds a NUL
// byte, climbs above the root, or resolves (symbolic links followed) to
// anything but a regular file inside the root.
std::optional<std::string> fileBelow(const std::string& root, const std::string& name);

}  // namespace api
