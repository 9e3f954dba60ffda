#pragma once
// Server-side sessions keyed by the "SESSID" cookie. One session serves one
// request at a time: a request holds its session's lock from
// USESSIONSTART until USESSIONSTOP (which the dispatcher calls after every
// request that still holds one).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "process/value.h"

namespace http {

struct RequestContext;

// One session: locked by the request using it.
struct Session {
  std::mutex lock;
  process::Value data;     // starts as {"_unique": 64 hex digits}
  int64_t expiry_ms = 0;   // steady-clock milliseconds
  std::string id;
};

// The session table of one server.
struct SessionTable {
  std::mutex hmtxSession;  // guards hSession (not the sessions' data)
  std::unordered_map<std::string, std::shared_ptr<Session>> hSession;
};

// How long a session lives after its last use.
inline constexpr int64_t kSessionLifetimeMs = 600000;

// Starts or resumes the request's session: the one named by the "SESSID"
// cookie when it exists and has not expired (its lifetime renewed), else a
// new one announced with "Set-Cookie" = "SESSID=<id>; path=/". Waits while
// another request holds the session. Sets context.SESSION to its data map.
// Calling it again in the same request returns the held session. Raises an
// "HTTP" error when the context belongs to no server.
void USESSIONSTART(RequestContext& context);
void USESSIONSTART();

// Releases the request's session (its data stays for the next request).
void USESSIONSTOP(RequestContext& context);
void USESSIONSTOP();

// Removes the request's session and tells the client to drop the cookie
// ("Set-Cookie" = "SESSID=<id>; path=/; Max-Age=0").
void USESSIONDESTROY(RequestContext& context);
void USESSIONDESTROY();

}  // namespace http
