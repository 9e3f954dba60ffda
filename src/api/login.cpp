#include "api/login.h"

#include <memory>
#include <mutex>

#include "api/access.h"
#include "api/frame.h"
#include "api/tokens.h"
#include "api/users.h"
#include "datastore/catalogue.h"
#include "datastore/table_access.h"
#include "platform/digest.h"
#include "process/errors.h"
#include "process/settings.h"
#include "process/text.h"
#include "process/utils.h"

namespace api {

using process::Value;

namespace {

std::mutex g_reload_mutex;  // guards g_reload (installed at start-up, read by "/reload")
std::shared_ptr<const std::function<void()>> g_reload;

Value tokenPayload(const std::string& user_id) {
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
  return payload;
}

Value logonFailed() {
  Value answer = Value::map();
  answer.set("ok", Value::boolean(false));
  answer.set("message", Value(process::kLogonFailed));
  return finish(answer);
}

Value login(ApiCall& call) {
  // Members that are missing or not text end the request with the value
  // error of the access itself.
  std::string user_id = process::trimBlanks(call.body.at("userId").asText());
  std::string password = call.body.at("password").asText();
  datastore::DeletedRecordsScope hide_deleted(true);
  datastore::TableGuard users(openUsersTable());
  datastore::Table& t = users.table();
  if (!t.seek(userSeekKey(user_id))) return logonFailed();
  if (process::trimBlanks(t.getString(datastore::field::UPSWD)) != process::GSBCRYPTPASSWORD(password))
    return logonFailed();
  std::string stored_id = process::trimBlanks(t.getString(datastore::field::UID));
  Value access = DECODEACCESS(t.getString(datastore::field::UACCESS));
  users.close();
  Value answer = okEnvelope();
  answer.set("token", Value(TOKENENCODE(tokenPayload(stored_id))));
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
