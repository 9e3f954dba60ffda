#pragma once
// Counter maintenance as the counter endpoints do it: find, list, add,
// update and delete NUM records through their counter objects
// {"_recordNo", "_isDeleted", "type", "group", "last"}.
#include <cstddef>
#include <string>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// Stands `num` (the NUM table with index NUM active) on the counter of
// `type` and `group` (both upper-cased, cut or padded to 1 and 15
// characters for the seek); true when the record landed on has exactly that
// type and group, so a type longer than 1 or a group longer than 15 is never
// found.
bool findCounter(datastore::Table& num, const std::string& type, const std::string& group);

// The counter object of (type, group). Raises ("API", 3, "Not found").
process::Value getCounter(const std::string& env_id, const std::string& type, const std::string& group);

// The counters in index order from the first whose key is at or after the
// upper-cased `type`, skipping those whose TYPE does not contain it (when not
// empty), at most `limit` (0: all); deleted ones too when `includes_deleted`.
process::Value listCounters(const std::string& env_id, const std::string& type, bool includes_deleted,
                            size_t limit);

// Adds the counter of `body` ("type", "group", "last"). Raises ("API", 2,
// "Invalid request") for an empty type or group, a type longer than 1 or a
// group longer than 15, ("API", 4, "Already exists"), ("API", 5, "Lock
// failed"). Answers the new counter object.
process::Value addCounter(const std::string& env_id, const process::Value& body);

// Stores "last" (when sent) into the counter of the body's type and group.
// Raises ("API", 3, "Not found") or ("API", 5, "Lock failed").
process::Value updateCounter(const std::string& env_id, const process::Value& body);

// Marks the counter deleted; it starts again from 0 at its next use. Raises
// ("API", 3, "Not found") or ("API", 5, "Lock failed").
void deleteCounter(const std::string& env_id, const std::string& type, const std::string& group);

}  // namespace masterdata
