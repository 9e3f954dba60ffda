#pragma once
// Logging in with a user id and password, and re-reading the settings
// without a restart.
#include <functional>

#include "http/request_context.h"

namespace api {

// "/login": body {"userId", "password"}. A user found under the trimmed,
// upper-cased id (cut to the UID width) whose stored password form equals
// the form of the given password gets {"ok": true, "token", "zep_access",
// "now"}; anyone else gets status 200 {"ok": false, "message": "Logon
// failed", "now"}. A body without text members answers a run-time error
// document. Reads the users table only.
void PROCESSLOGIN(http::RequestContext& ctx);

// "/reload": for a caller with a valid token, runs the settings load
// installed with setReloadFunction and answers the bare JSON value true.
// Requests running meanwhile see the old or the new settings, never a
// mixture. Without an installed load it answers a run-time error document.
void PROCESSRELOAD(http::RequestContext& ctx);

// Installs the settings load "/reload" runs (start-up installs it; the load
// lives above this layer). Safe to call from any thread.
void setReloadFunction(std::function<void()> reload);

}  // namespace api
