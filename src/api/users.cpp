#include "api/users.h"


#include <algorithm>
#include <limits>
#include <vector>

#include "api/access.h"
#include "api/frame.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/envpath.h"
#include "datastore/table_access.h"
#include "process/errors.h"
#include "process/passwords.h"
#include "process/settings.h"
#include "process/text.h"
#include "process/utils.h"

namespace api {

using datastore::Table;
using process::Value;
namespace field = datastore::field;

namespace {

// The access family of the endpoints that look after other users.
constexpr const char* kUsersRight = "users";

// Field name -> JSON key of a users record; the order is the answer's order.
const Value& userFieldMap() {
  static const Value map = [] {
    Value m = Value::map();
    m.set(field::UID, "userId");
    m.set(field::UNAME, "userName");
    m.set(field::UENV, "currentEnv");
    m.set(field::ULNG, "currentLang");
    m.set(field::UPSWD, "password");
    return m;
  }();
  return map;
}

// What a user may change on their own record: the id, the password and the
// rights stay out of reach.
const Value& ownRecordFieldMap() {
  static const Value map = [] {
    Value m = Value::map();
    m.set(field::UNAME, "userName");
    m.set(field::UENV, "currentEnv");
    m.set(field::ULNG, "currentLang");
    return m;
  }();
  return map;
}

// A member the request cannot do without; anything but text is refused.
std::string requireText(const Value& body, std::string_view key) {
  Value v = body.get(key);
  const std::string* s = v.tryText();
  if (!s) process::raise(process::kInvalidRequest);
  return *s;
}

const Value& requireMap(const Value& body) {
  if (!body.isMap()) process::raise(process::kInvalidRequest);
  return body;
}

bool sameUserId(std::string_view a, std::string_view b) { return process::upperAscii(a) == process::upperAscii(b); }

std::string storedPassword(const Table& users) { return process::trimBlanks(users.getString(field::UPSWD)); }

// The environment record answered beside a user: the user's current
// environment, or the first one when that id names none.
Value environmentOf(const Value& user) {
  return datastore::ENVBYID(process::textOr(user.get("currentEnv")), true);
}

Value answerWithEnv(const Value& user) {
  Value env = environmentOf(user);
  Value answer = okEnvelope(user);
  answer.set("env", env);
  return finish(answer);
}

// ---- The list walk ----

struct ListOptions {
  std::string by;
  std::string start;
  bool backward = false;
  bool includes_deleted = false;
  size_t limit = 0;  // 0: no limit
  std::string user_id_filter;
  std::string user_name_filter;
};

size_t limitOf(const Value& v) {
  double n = process::TONUM(v).value;
  if (!(n >= 1)) return 0;
  if (n >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return 0;
  return static_cast<size_t>(n);
}

ListOptions readListOptions(const Value& body) {
  Value opts = body.isMap() ? body : Value::map();
  ListOptions o;
  o.by = process::textOr(opts.get("by"));
  Value start = opts.get("start");
  o.start = start.isNumber() ? process::NTRIM(start.asNumber()) : process::upperAscii(process::textOr(opts.get("start")));
  o.backward = process::ISTRUE(opts.get("backward"));
  o.includes_deleted = process::ISTRUE(opts.get("includesDeleted"));
  o.limit = limitOf(opts.get("limit"));
  Value filters = opts.get("filters");
  o.user_id_filter = process::textOr(filters.get("userId"));
  o.user_name_filter = process::textOr(filters.get("userName"));
  return o;
}

// Puts the table where the walk begins; false when the list is empty.
bool positionList(Table& t, const ListOptions& o) {
  t.goTop();
  if (o.by.empty() || o.by == datastore::kRecordNoKey) {
    double n = process::TONUM(std::string_view(o.start)).value;
    if (n >= 1) {
      if (n > static_cast<double>(t.recCount())) return false;
      t.goTo(static_cast<uint32_t>(n));
    } else if (o.backward) {
      t.goBottom();
    }
    return true;
  }
  if (o.start.empty()) {
    if (o.backward) t.goBottom();
    return true;
  }
  return seekUser(t, o.start);
}

bool passesFilters(Table& t, const ListOptions& o) {
  if (t.deleted() && !o.includes_deleted) return false;
  if (!o.user_id_filter.empty() &&
      process::trimBlanks(t.getString(field::UID)).find(o.user_id_filter) == std::string::npos)
    return false;
  if (!o.user_name_filter.empty() &&
      process::trimBlanks(t.getString(field::UNAME)).find(o.user_name_filter) == std::string::npos)
    return false;
  return true;
}

// Walks from the current record; the answer is in ascending index order
// whichever way the walk went.
Value walkUsers(Table& t, const ListOptions& o) {
  std::vector<Value> taken;
  bool more = !t.eof();
  while (more && (o.limit == 0 || taken.size() < o.limit)) {
    if (passesFilters(t, o)) taken.push_back(currentUserObject(t));
    t.skip(o.backward ? -1 : 1);
    more = o.backward ? !t.bof() : !t.eof();
  }
  if (o.backward) std::reverse(taken.begin(), taken.end());
  return Value::list(std::move(taken));
}

// ---- Endpoint work ----

Value getCurrent(ApiCall& call) {
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, call.userId);
  Value user = currentUserObject(t);
  users.close();
  return answerWithEnv(user);
}

Value updateCurrent(ApiCall& call) {
  const Value& body = requireMap(call.body);
  process::refuseControlCharacters(body, {"userName"});
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, call.userId);
  Value user;
  {
    datastore::RecordLock lock(t);
    datastore::refuseDeletedRecord(t);
    datastore::HASHTORECORD(t, body, ownRecordFieldMap());
    t.commit();
    user = currentUserObject(t);
  }
  users.close();
  return answerWithEnv(user);
}

Value getUser(ApiCall& call) {
  std::string id = requireText(requireMap(call.body), "userId");
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, id);
  Value user = currentUserObject(t);
  users.close();
  return finish(okEnvelope(user));
}

Value listUsers(ApiCall& call) {
  ListOptions o = readListOptions(call.body);
  datastore::DeletedRecordsScope visibility(!o.includes_deleted);
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  Value data = positionList(t, o) ? walkUsers(t, o) : Value::list();
  users.close();
  return listAnswer(data);
}

Value updateUser(ApiCall& call) {
  const Value& body = requireMap(call.body);
  std::string id = requireText(body, "userId");
  process::refuseControlCharacters(body, {"userName"});
  // Both members are part of every update; a body without them is refused
  // before anything is read or written.
  std::string password = body.at("password").asText();
  std::string access = ENCODEACCESS(body.at("access"));
  std::string salted = password.empty() ? "" : process::hashPassword(password);
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, id);
  Value data = body.deepCopy();
  Value user;
  {
    datastore::RecordLock lock(t);
    datastore::refuseDeletedRecord(t);
    // Read under the lock: the lock re-reads the record, so a password
    // changed meanwhile is kept rather than overwritten with an older form.
    data.set("password", Value(password.empty() ? storedPassword(t) : salted));
    datastore::HASHTORECORD(t, data, userFieldMap());
    t.putString(field::UACCESS, access);
    t.commit();
    user = currentUserObject(t);
  }
  users.close();
  return answerWithEnv(user);
}

Value updatePassword(ApiCall& call) {
  const Value& body = requireMap(call.body);
  std::string id = requireText(body, "userId");
  if (!sameUserId(id, call.userId)) CHECKCALLER(call.userId, kUsersRight, call.userStamp);
  std::string old_password = requireText(body, "oldPassword");
  std::string password = requireText(body, "password");
  std::string confirm = requireText(body, "confirm");
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, id);
  if (!process::checkPassword(storedPassword(t), old_password).matches || password != confirm)
    process::raise(process::kInvalidRequest);
  std::string salted = process::hashPassword(password);
  {
    datastore::RecordLock lock(t);
    datastore::refuseDeletedRecord(t);
    t.putString(field::UPSWD, salted);
    t.commit();
  }
  users.close();
  return finish(okEnvelope());
}

// A new user id must fit UID as it is, and must not begin with a blank: the
// stored id would then never match the trimmed id every lookup compares.
void checkNewUserId(const std::string& id) {
  if (id.empty() || process::trimBlanks(id).empty() || id.front() == ' ') process::raise(process::kInvalidRequest);
  if (id.size() > kUserIdWidth) process::raise(process::kInvalidRequest);
}

Value addUser(ApiCall& call) {
  const Value& body = requireMap(call.body);
  std::string id = process::textOr(body.get("userId"));
  std::string password = process::textOr(body.get("password"));
  if (id.empty() || password.empty()) process::raise(process::kInvalidRequest);
  checkNewUserId(id);
  process::refuseControlCharacters(body, {"userId", "userName"});
  // Without "access" a new user gets no administrative right: granting them
  // is the administrator's explicit choice.
  std::string access = body.get("access").isNull() ? kNewUserAccess : ENCODEACCESS(body.get("access"));
  Value data = body.deepCopy();
  data.set("password", Value(process::hashPassword(password)));
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  Value user;
  {
    // The whole table stays locked from the check to the commit, so two
    // requests cannot both add the same id.
    datastore::FileLock lock(t);
    if (seekUser(t, id)) process::raise(process::kAlreadyExists);
    if (!t.append()) process::raise(process::kLockFailed);
    datastore::HASHTORECORD(t, data, userFieldMap());
    t.putString(field::UACCESS, access);
    t.putString(field::USTAMP, process::newUserStamp());
    t.commit();
    user = currentUserObject(t);
  }
  users.close();
  return finish(okEnvelope(user));
}

Value deleteUser(ApiCall& call) {
  std::string id = requireText(requireMap(call.body), "userId");
  // Ids are matched ignoring case, so the refusal does too: otherwise the last
  // administrator could delete their own account by typing it in lower case.
  if (sameUserId(id, call.userId)) process::raise(process::kInvalidRequest);
  datastore::TableGuard users(openUsersTable());
  Table& t = users.table();
  requireUser(t, id);
  {
    datastore::RecordLock lock(t);
    datastore::refuseDeletedRecord(t);
    t.deleteRecord();
    t.commit();
  }
  users.close();
  Value answer = okEnvelope();
  answer.set("userId", Value(id));
  return finish(answer);
}

EndpointNeeds usersNeeds(const char* right) { return {.user = true, .environment = false, .right = right}; }

}  // namespace

// ---- The users table ----

std::string userSeekKey(std::string_view user_id) {
  std::string key = process::upperAscii(user_id);
  if (key.size() > kUserIdWidth) {
    size_t cut = kUserIdWidth;
    // Never split a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    key.resize(cut);
  }
  key.resize(kUserIdWidth, ' ');
  return key;
}

datastore::TableHandle openUsersTable(bool exclusive) {
  std::string dir = process::SETTINGS()->text("acPath");
  std::string path = datastore::joinPath(dir, std::string(datastore::table::UAMAST) + datastore::kTableExtension);
  // Every request opens the users table, and an index rebuild packs it
  // exclusively for a moment: a request waits for that moment.
  datastore::TableHandle h = datastore::DBMUSEWAITING(path, datastore::table::UAMAST, exclusive);
  try {
    datastore::Table& t = datastore::tableOfAlias(h.alias);
    t.setOrder(datastore::DBMSETSINGLEINDEX(t, datastore::tag::UAMAST, dir));
  } catch (...) {
    try {
      datastore::DBMCLOSE(h);
    } catch (...) {
    }
    throw;
  }
  return h;
}

bool seekUser(Table& t, const std::string& user_id) {
  if (!t.seek(userSeekKey(user_id))) return false;
  return process::upperAscii(process::trimBlanks(t.getString(field::UID))) == process::upperAscii(user_id);
}

void requireUser(Table& t, const std::string& user_id) {
  if (!seekUser(t, user_id)) process::raise(process::kNotFound);
}

Value currentUserObject(const Table& t) {
  Value user = datastore::RECORDTOHASH(t, userFieldMap());
  user.asMap().erase("password");
  user.set("access", DECODEACCESS(t.getString(field::UACCESS)));
  return user;
}

// ---- Endpoints ----

void PROCESSUSERGETCURRENT(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(""), getCurrent); }
void PROCESSUSERUPDATECURRENT(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(""), updateCurrent); }
void PROCESSUSERGET(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(kUsersRight), getUser); }
void PROCESSUSERLIST(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(kUsersRight), listUsers); }
void PROCESSUSERUPDATE(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(kUsersRight), updateUser); }
void PROCESSUSERUPDATEPASSWORD(http::RequestContext& ctx) {
  runEndpoint(ctx, usersNeeds(""), updatePassword);
}
void PROCESSUSERADD(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(kUsersRight), addUser); }
void PROCESSUSERDELETE(http::RequestContext& ctx) { runEndpoint(ctx, usersNeeds(kUsersRight), deleteUser); }

}  // namespace api
