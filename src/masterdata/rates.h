#pragma once
// Dated exchange rates of an environment (table EXRATE). One day carries one
// rate per currency; a foreign amount is worth amount / base * exRate in the
// environment's base currency.
#include <string>

#include "process/value.h"

namespace masterdata {

// The rates in force on `date` in environment `env_id`: an ordered map from
// the trimmed currency code to the rate object {"_recordNo", "_isDeleted",
// "date" ("yyyy-mm-dd"), "ccyCode", "base", "exRate"}, in currency order.
// The effective day is the latest rate day on or before `date`; when every
// rate day is later, the earliest rate day; with no visible rate at all, the
// empty date. When the environment has a base currency and the effective day
// has no rate for it, a default {"date", "base": 1, "ccyCode", "exRate": 1}
// dated on the effective day is added for it (no default for any other
// currency). Takes no locks. Opens CCY (alias "CCY") and EXRATE (alias "EX")
// shared, reusing them when the calling thread has them open, and leaves them
// as it found them; the caller's current slot and its record are restored.
// Raises the environment resolver's error for an unknown environment and the
// table engine's error when the tables cannot be read.
process::Value GETLATESTEXRATESH(const std::string& env_id, const process::Date& date);

// The values of GETLATESTEXRATESH(env_id, date) as a list, in map order.
// Same errors.
process::Value GETLATESTEXRATES(const std::string& env_id, const process::Date& date);

}  // namespace masterdata
