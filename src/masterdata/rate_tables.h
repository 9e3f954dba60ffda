#pragma once
// Table access shared by the rate lookup and the rate day operations.
#include <string>
#include <vector>

#include "datastore/table_access.h"
#include "process/value.h"

namespace masterdata {

// The EXRATE index key of a day: its 8 digits, or 8 spaces for the empty date
// (the key a blank DATE field has, sorting before every dated rate).
std::string rateDayKey(const process::Date& day);

// The environment's base currency, trimmed ("" when none). Raises ("API", 3,
// "Not found") for an unknown environment.
std::string environmentBaseCurrency(const std::string& env_id);

// Opens CCY shared under the alias "CCY" with the index CCY active (reusing
// an open alias). Leaves the CCY slot current.
datastore::TableHandle openCurrencies(const std::string& env_id);

// Opens EXRATE shared under the alias "EX" with the index EXRATE active
// (reusing an open alias). Leaves the EX slot current.
datastore::TableHandle openRates(const std::string& env_id);

// The field map of a rate object: DATE "date", CURCY "ccyCode", BASE "base",
// EXRATE "exRate". A new map each call.
process::Value rateFieldMap();

// The trimmed codes of the visible currencies of `ccy` (the CCY table as
// openCurrencies leaves it), in code order.
std::vector<std::string> currencyCodes(datastore::Table& ccy);

// The rate made up for a currency without a rate on `day`:
// {"date", "base": 1, "ccyCode", "exRate": 1}.
process::Value defaultRate(const process::Date& day, const std::string& code);

}  // namespace masterdata
