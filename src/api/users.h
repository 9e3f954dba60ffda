#pragma once
// The users of an installation: the users table UAMAST in acPath, the eight
// user endpoints, and the lookups that login and the access checks share.
#include <string>
#include <string_view>

#include "datastore/table_access.h"
#include "http/request_context.h"
#include "process/value.h"

namespace api {

// ---- The users table ----

// The width of the user id field UID in bytes.
inline constexpr size_t kUserIdWidth = 10;

// Opens acPath's UAMAST table with its index UAMAST in a new slot, shared
// unless `exclusive`, and leaves it current in "Upper(UID)" order. Raises the
// engine error when the table or its index cannot be opened.
datastore::TableHandle openUsersTable(bool exclusive = false);

// The index key a user id is looked up under: ASCII letters upper-cased,
// cut to the UID width (never inside a UTF-8 character) and blank-padded to it.
std::string userSeekKey(std::string_view user_id);

// In the users table `users` (as openUsersTable leaves it): seeks `user_id`
// and stands on the record when one is found whose UID, trimmed and upper-cased, equals the id
// upper-cased; answers false otherwise (an id longer than UID never matches).
// Records marked deleted are found only while the thread shows them.
bool seekUser(datastore::Table& users, const std::string& user_id);

// seekUser, raising ("API", 3, "Not found") when it answers false.
void requireUser(datastore::Table& users, const std::string& user_id);

// The current record of `users` as the user object the API answers: "_recordNo",
// "_isDeleted", "userId", "userName", "currentEnv", "currentLang", "access".
// The stored password form is never part of it.
process::Value currentUserObject(const datastore::Table& users);

// ---- Endpoints ----

// "/usergetcurrent": the caller's user object and environment record.
void PROCESSUSERGETCURRENT(http::RequestContext& ctx);
// "/userupdatecurrent": stores "userName", "currentEnv" and "currentLang" of
// the body onto the caller's record. The caller's id, password and access
// rights cannot be changed here ("/userupdatepassword" changes the password).
void PROCESSUSERUPDATECURRENT(http::RequestContext& ctx);
// "/userget": the user object of the body's "userId".
void PROCESSUSERGET(http::RequestContext& ctx);
// "/userlist": users in "Upper(UID)" order with the shared list options.
void PROCESSUSERLIST(http::RequestContext& ctx);
// "/userupdate": another user's names, password ("" keeps it) and rights.
void PROCESSUSERUPDATE(http::RequestContext& ctx);
// "/userupdatepassword": a new password, given the old one and a matching
// confirmation. Changing another user's password needs the "users" right.
void PROCESSUSERUPDATEPASSWORD(http::RequestContext& ctx);
// "/useradd": a new user; the id must be new among visible users.
void PROCESSUSERADD(http::RequestContext& ctx);
// "/userdelete": marks a user deleted; nobody can delete themselves.
void PROCESSUSERDELETE(http::RequestContext& ctx);

}  // namespace api
