#pragma once
// Environments: one company's books each, a plain directory under acPath
// holding the environment tables. The registry ENVS maps environment id
// (lowercase hex SHA-256 of the name) to environment record and is replaced
// as a whole by every scan; readers take a snapshot.
//
// Environment record: {"envId", "envName", then either "_recordNo",
// "_isDeleted" and the fourteen settings of the ZEPX record, or the fourteen
// settings with their defaults when the directory has no ZEPX table}.
#include <string>

#include "process/value.h"

namespace datastore {

// ZEPX field -> JSON key, in answer order.
const process::Value& envSettingsFieldMap();

// Rebuilds the registry from acPath: every plain directory (not hidden, not
// read-only, not a link) other than "." and "..", in listing order.
void ENVSCAN();
// Reads one environment by name and stores it into the registry.
process::Value ENVBYNAME(const std::string& name);
// Lowercase hex SHA-256 of the name's bytes.
std::string ENVIDBYNAME(const std::string& name);
// The registered record; for an unknown id raises ("API", 3, "Not found"),
// or with `fallback` answers the first environment (null when there is none).
process::Value ENVBYID(const std::string& id, bool fallback = false);
// The registry's records in order (a new list).
process::Value ENVLIST();
// The environment's directory; raises as ENVBYID for an unknown id.
std::string ENVPATH(const std::string& id);
// acPath joined with the name and normalised; raises ("API", 2, "Invalid
// request") when the result would lie outside acPath or is acPath itself,
// and for a name that begins with "." or holds control characters.
std::string ENVPATHBYNAME(const std::string& name);

// Start-up default data: the users table with its administrator and index,
// and the environment "default" when there is none.
void GENDEFAULTDB();

// Appends the four default "J" counters (groups GL, AR, AP, CH) to NUM.dbf in `dir`.
void appendDefaultCounters(const std::string& dir);

// The lock date of an environment (empty date when none) read from its ZEPX record.
process::Date envLockDate(const std::string& env_id);

// Installs ENVPATH as the table layer's resolver of environment ids.
void installEnvPathResolver();

}  // namespace datastore
