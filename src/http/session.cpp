/*
 * Gives each request exclusive use of a session, found by its SESSID cookie or made new. Sessions
 * live in the server's SessionTable, whose mutex guards the map. Each session's own lock marks
 * which request holds it: USESSIONSTART takes it, and USESSIONSTOP or USESSIONDESTROY releases it.
 * Expiry slides forward on each use, and expired sessions nobody holds are swept whenever a new
 * one is created.
 */
#include "http/session.h"

#include <chrono>
#include <vector>

#include "http/request_context.h"
#include "http/response.h"
#include "http/uhttpd.h"
#include "platform/digest.h"
#include "process/clock.h"
#include "process/error.h"

namespace http {

namespace {

int64_t nowMs() {
  // The steady clock keeps expiry times unaffected by changes to the wall clock.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SessionTable& tableOf(RequestContext& context) {
  if (!context.HTTPD) {
    throw process::Error(process::kSubsystemHttp, 2, "Sessions need a running server");
  }
  return context.HTTPD->sessions();
}

// Drops expired sessions nobody holds, so abandoned ones do not pile up.
// Called with the table mutex held.
void sweepExpired(SessionTable& table, int64_t now) {
  for (auto it = table.hSession.begin(); it != table.hSession.end();) {
    Session& s = *it->second;
    // A successful try_lock shows that no request holds the session, so it is released at once and
    // the entry erased. Held sessions stay even when expired.
    if (s.expiry_ms < now && s.lock.try_lock()) {
      s.lock.unlock();
      it = table.hSession.erase(it);
    } else {
      ++it;
    }
  }
}

// Creates a session locked for the calling request. Table mutex held.
std::shared_ptr<Session> createSession(RequestContext& context, SessionTable& table, int64_t now) {
  sweepExpired(table, now);
  auto s = std::make_shared<Session>();
  s->id = platform::sha256Hex(process::NOW().toDigits() + platform::randomBytes(15));
  s->data = process::Value::map();
  s->data.set("_unique", process::Value(platform::sha256Hex(platform::randomBytes(15))));
  s->expiry_ms = now + kSessionLifetimeMs;
  // Locked before it enters the table, so no other request can take it between insertion and
  // return.
  s->lock.lock();
  table.hSession[s->id] = s;
  // UADDHEADER keeps one entry per name, so this replaces any Set-Cookie already in the answer.
  UADDHEADER(context, "Set-Cookie", "SESSID=" + s->id + "; path=/");
  return s;
}

// With the session locked by this request: renew it, or replace it when it
// expired. Table mutex held.
std::shared_ptr<Session> useLocked(RequestContext& context, SessionTable& table,
                                   std::shared_ptr<Session> s, int64_t now) {
  // An expired session is dropped and replaced rather than renewed, so its data is not carried
  // over.
  if (s->expiry_ms < now) {
    table.hSession.erase(s->id);
    s->lock.unlock();
    return createSession(context, table, now);
  }
  s->expiry_ms = now + kSessionLifetimeMs;
  return s;
}

}  // namespace

void USESSIONSTART(RequestContext& context) {
  if (context.held_session) return;
  SessionTable& table = tableOf(context);
  std::string id;
  // Looked up as "SESSID" because PARSECOOKIES upper-cases names.
  if (const process::Value* cookie = context.COOKIE.asMap().find("SESSID")) {
    if (const std::string* text = cookie->tryText()) id = *text;
  }
  std::unique_lock guard(table.hmtxSession);
  int64_t now = nowMs();
  std::shared_ptr<Session> session;
  auto it = table.hSession.find(id);
  if (id.empty() || it == table.hSession.end()) {
    session = createSession(context, table, now);
  } else if (std::shared_ptr<Session> found = it->second; found->lock.try_lock()) {
    session = useLocked(context, table, found, now);
  } else {
    // Another request holds it: wait for it without blocking the table.
    guard.unlock();
    // found keeps the session alive while this thread waits with the table unlocked.
    found->lock.lock();
    guard.lock();
    now = nowMs();
    auto again = table.hSession.find(id);
    // During the wait the other request may have destroyed or replaced the entry. The session is
    // used only if the table still maps the id to the same object; otherwise its lock is given
    // back and a new session is made.
    if (again == table.hSession.end() || again->second != found) {
      found->lock.unlock();
      session = createSession(context, table, now);
    } else {
      session = useLocked(context, table, found, now);
    }
  }
  context.held_session = session;
  context.SESSION = session->data;
}
void USESSIONSTART() { USESSIONSTART(requireCurrentRequest()); }

void USESSIONSTOP(RequestContext& context) {
  context.SESSION = process::Value();
  // Moving out of held_session empties it, so a second call unlocks nothing.
  if (std::shared_ptr<Session> s = std::move(context.held_session)) {
    context.held_session.reset();
    s->lock.unlock();
  }
}
void USESSIONSTOP() { USESSIONSTOP(requireCurrentRequest()); }

void USESSIONDESTROY(RequestContext& context) {
  std::shared_ptr<Session> s = context.held_session;
  if (!s) return;
  SessionTable& table = tableOf(context);
  {
    std::lock_guard guard(table.hmtxSession);
    auto it = table.hSession.find(s->id);
    // Erased only when the table still maps the id to this very session.
    if (it != table.hSession.end() && it->second == s) table.hSession.erase(it);
  }
  // The expiring cookie tells the client to drop the id; USESSIONSTOP then releases the lock.
  UADDHEADER(context, "Set-Cookie", "SESSID=" + s->id + "; path=/; Max-Age=0");
  USESSIONSTOP(context);
}
void USESSIONDESTROY() { USESSIONDESTROY(requireCurrentRequest()); }

}  // namespace http
