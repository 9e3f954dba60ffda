#pragma once
// The rate endpoints' work on whole days of EXRATE: one day read, listed,
// replaced or deleted at a time.
#include <cstdint>
#include <string>

#include "process/value.h"

namespace masterdata {

// The day object {"date", "items"} of exactly `day`: its stored rates plus a
// default rate (base 1, rate 1, dated `day`) for every currency of CCY that
// has none on the day and is not the base currency; items sorted by
// "ccyCode". Raises the resolver's error for an unknown environment and the
// engine's error when the tables cannot be read.
process::Value readRateDay(const std::string& env_id, const process::Date& day);

// The rates in force on `day` (GETLATESTEXRATES) sorted by "ccyCode", as the
// day object of `day` (the items carry the effective day).
process::Value latestRateDay(const std::string& env_id, const process::Date& day);

// How the days are listed.
struct RateListOptions {
  std::string by = "date";   // "date", "" or "_recordNo"; anything else is refused
  std::string start;         // a day ("yyyy-mm-dd") or, for record order, a record number
  bool backward = false;
  bool includes_deleted = false;
  size_t limit = 0;  // days; 0 = no limit
};

// The list options of a list request body (a non-map counts as empty).
RateListOptions readRateListOptions(const process::Value& body);

// The day objects in walking order, each completed with the default rates as
// readRateDay does. Raises ("API", 2, "Invalid request") for an unknown "by".
process::Value listRateDays(const std::string& env_id, const RateListOptions& options);

// Replaces every rate of `day` by `items`, under the file lock of EXRATE so
// the day changes as a whole. Every item must be a map with a currency code
// of 1 to 3 characters, a positive whole "base" that fits its field and a
// positive "exRate" that fits its field (numbers or numeric text), else
// ("API", 2, "Invalid request") is raised before anything changes. Also
// raises ("API", 10002, "Invalid date") for the empty day, ("ZEP", 10003,
// ...) for a day on or before the lock date and ("API", 5, "Lock failed")
// when the file lock is not obtained. Returns {"date", "items": the stored
// rate objects in the order sent}.
process::Value replaceRateDay(const std::string& env_id, const process::Date& day,
                              const process::Value& items);

// Marks every rate of `day` deleted under the file lock of EXRATE. Raises
// ("ZEP", 10003, ...) when the environment has a lock date and the day is
// empty or on or before it, and ("API", 5, "Lock failed").
void deleteRateDay(const std::string& env_id, const process::Date& day);

// The day a body names in "date" ("yyyy-mm-dd"); the empty date when absent
// or unreadable.
process::Date bodyDay(const process::Value& body);

}  // namespace masterdata
