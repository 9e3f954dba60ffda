#pragma once
// Access rights: nine one-character rights kept in UACCESS, enforced by the
// request frame. A right whose stored character is "N" denies; a blank
// (never set) or any other character allows, so existing installations and
// the default administrator keep full access.
#include <string>

#include "process/value.h"

namespace api {

// The nine rights in storage order.
inline constexpr const char* kAccessKeys[9] = {"users", "env",     "db",      "tx",       "report",
                                               "import", "backup", "restore", "clearData"};

// UACCESS text -> {"users": c, ..., "clearData": c}; blanks for rights never set.
process::Value DECODEACCESS(const std::string& text);
// The map's nine values concatenated in order, a blank for a missing key, a
// null or "". Raises ("API", 2, "Invalid request") when `access` is neither a
// map nor null, or a value is not a text of one printable ASCII character:
// a longer value would move every later right to another position.
std::string ENCODEACCESS(const process::Value& access);

// The rights of a user added without "access": none of the administrative
// rights "users", "restore" and "clearData", the others left blank.
inline constexpr const char* kNewUserAccess = "N      NN";

// Checks the caller after the token was verified: the user must still exist,
// not be deleted and carry the stamp the token carries ("" for records and
// tokens without one), else ("API", 1, "Session error"); and when `right` is
// not empty the caller's right of that family must not be "N" (else ("API",
// 7, "Access denied")). A family that is not one of the nine keys checks
// nothing beyond the user. Opens and closes the users table itself.
void CHECKCALLER(const std::string& user_id, const std::string& right, const std::string& stamp);

}  // namespace api
