#include "api/login.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "api/access.h"
#include "api/frame.h"
#include "api/login_throttle.h"
#include "api/tokens.h"
#include "api/users.h"
#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "platform/digest.h"
#include "http/response.h"
#include "process/clock.h"
#include "process/errors.h"
#include "process/passwords.h"
#include "process/settings.h"
#include "process/text.h"
#include "process/utils.h"

namespace api {

using process::Value;

namespace {

std::mutex g_reload_mutex;  // guards g_reload (installed at start-up, read by "/reload")
std::shared_ptr<const std::function<void()>> g_reload;

// The payload of a new token. "userStamp" ties it to the user record it was
// issued for; "exp" is there when the setting "tokenLifetime" gives tokens a
// lifetime in seconds.
Value tokenPayload(const std::string& user_id, const std::string& stamp) {
  auto s = process::SETTINGS();
  Value zep = Value::map();
  zep.set("instanceId", Value(s->instanceId));
  zep.set("tenantId", Value(s->tenantId));
  zep.set("userId", Value(user_id));
  Value payload = Value::map();
  payload.set("zep", zep);
  payload.set("userId", Value(user_id));
  payload.set("sessionId", Value(platform::newUuid()));
  payload.set("createTime", Value(nowText()));
  if (!stamp.empty()) payload.set("userStamp", Value(stamp));
  if (int64_t lifetime = s->number("tokenLifetime", 0); lifetime > 0) {
    constexpr int64_t kCentury = 100LL * 366 * 24 * 3600;
    payload.set("exp", Value::integer(process::localToUtcSeconds(process::NOW()) + std::min(lifetime, kCentury)));
  }
  return payload;
}

Value logonFailed(const char* message = process::kLogonFailed) {
  Value answer = Value::map();
  answer.set("ok", Value::boolean(false));
  answer.set("message", Value(message));
  return finish(answer);
}

// The pacing of password checks, from the settings (see README).
LoginThrottle::Limits throttleLimits() {
  auto s = process::SETTINGS();
  auto setting = [&](const char* key, long fallback, long least, long most) {
    return std::clamp(s->number(key, fallback), least, most);
  };
  LoginThrottle::Limits l;
  l.freeFailures = static_cast<int>(setting("loginFreeFailures", l.freeFailures, 1, 1000));
  l.retryMs = setting("loginRetryMilliseconds", static_cast<long>(l.retryMs), 1, 3'600'000);
  l.cleanBurst = static_cast<int>(setting("loginCleanBurst", l.cleanBurst, 0, 1000));
  l.cleanIntervalMs = setting("loginCleanMilliseconds", static_cast<long>(l.cleanIntervalMs), 1, 3'600'000);
  return l;
}

// Replaces a stored form that is no longer written by the salted form of the
// password just proven right. Skipped when the record is busy or changed
// meanwhile: the next login tries again.
void upgradeStoredPassword(datastore::Table& t, const std::string& stored, const std::string& password) {
  std::string salted = process::hashPassword(password);
  if (!datastore::RLOCKEX(t, 3, 0.05)) return;
  if (!t.deleted() && process::trimBlanks(t.getString(datastore::field::UPSWD)) == stored) {
    t.putString(datastore::field::UPSWD, salted);
    t.commit();
  }
  t.unlock();
}

Value login(ApiCall& call) {
  // Members that are missing or not text end the request with the value
  // error of the access itself.
  std::string user_id = process::trimBlanks(call.body.at("userId").asText());
  std::string password = call.body.at("password").asText();
  std::string key = userSeekKey(user_id);
  std::string address(call.ctx.serverText("REMOTE_ADDR"));
  // Too many failures for this id or from this address: refused before the
  // password is looked at, saying so and when to come back, so that the
  // owner does not take the refusal for a wrong password.
  loginThrottle().setLimits(throttleLimits());
  if (int64_t wait_ms = loginThrottle().admit(key, address, throttleClockMs()); wait_ms > 0) {
    http::UADDHEADER(call.ctx, "Retry-After", std::to_string((wait_ms + 999) / 1000));
    return logonFailed(process::kLogonThrottled);
  }
  LoginAttempt attempt(key, address);
  datastore::DeletedRecordsScope hide_deleted(true);
  datastore::TableGuard users(openUsersTable());
  datastore::Table& t = users.table();
  if (!t.seek(key)) {
    process::checkPasswordForNobody(password);
    return logonFailed();
  }
  std::string stored = process::trimBlanks(t.getString(datastore::field::UPSWD));
  process::PasswordCheck check = process::checkPassword(stored, password);
  if (!check.matches) return logonFailed();
  attempt.succeeded();
  if (check.needs_upgrade) upgradeStoredPassword(t, stored, password);
  std::string stored_id = process::trimBlanks(t.getString(datastore::field::UID));
  std::string stamp = process::trimBlanks(t.getString(datastore::field::USTAMP));
  Value access = DECODEACCESS(t.getString(datastore::field::UACCESS));
  users.close();
  Value answer = okEnvelope();
  answer.set("token", Value(TOKENENCODE(tokenPayload(stored_id, stamp))));
  answer.set("zep_access", access);
  return finish(answer);
}

Value reload(ApiCall&) {
  std::shared_ptr<const std::function<void()>> fn;
  {
    std::lock_guard lock(g_reload_mutex);
    fn = g_reload;
  }
  if (!fn || !*fn)
    throw process::Error::runtime(process::kSubsystemRuntime, 0, "Settings reload not available", 0,
                                  "PROCESSRELOAD");
  (*fn)();
  return Value::boolean(true);
}

}  // namespace

void setReloadFunction(std::function<void()> reload_fn) {
  auto fn = std::make_shared<const std::function<void()>>(std::move(reload_fn));
  std::lock_guard lock(g_reload_mutex);
  g_reload = fn;
}

void PROCESSLOGIN(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = false, .environment = false, .right = ""}, login);
}

void PROCESSRELOAD(http::RequestContext& ctx) {
  runEndpoint(ctx, {.user = true, .environment = false, .right = ""}, reload);
}

}  // namespace api
