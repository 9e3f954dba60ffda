#pragma once
// The GL data engine: per-account figures of one environment for a reporting
// window (brought forward, period, month, carried forward), in base currency
// and per transaction currency, with earlier years' income and expense carried
// into retained earnings, foreign balances revalued at the closing rates and
// the revaluation collected as exchange differences, detail figures rolled up
// the general-account tree, and accounts with nothing to show dropped.
#include <optional>
#include <string>

#include "process/value.h"
#include "transactions/valuation.h"

namespace reporting {

// The per-line valuation rules live with the transactions, which value their
// own lines by them too.
using transactions::CALCBBALFROMFBAL;
using transactions::GETTXBBAL;
using transactions::GETTXEXRATE;

// The arguments of GETGLDATAH. An absent date takes its default; a date that
// is present but empty stays empty and lies before every real date.
struct GlDataArgs {
  std::string env_id;
  std::string type;                       // "", "BS", "PL", "CF"; upper-cased on entry
  std::optional<process::Date> year_start;   // default: the environment's startOfYear
  std::optional<process::Date> to_date;      // default: the environment's endOfYear
  std::optional<process::Date> period_start; // default: first day of the current month
  std::optional<process::Date> month_end;    // default: last day of the current month
  bool include_unposted = true;
  bool include_general = true;
  bool include_zero = false;
};

// GETGLDATAH: the engine's result map {"from", "to", "thisFrom", "thisTo",
// "includesUnposted", "includesGeneral", "includesZero", "multiCurrency",
// "baseCurrency", "currencies", "retainedEarning", "exchangeDifferences",
// "netIncome", "incomes", "data"} with "data" a map from account code to
// account entry, in account-code order. Opens GLMAST, GLCUTRN, CCY and
// EXRATE shared and closes them again. Raises the resolver's error for an
// unknown environment, ("ZEP", 10000, "Exchange rate for ...") when a needed
// rate is missing, and a "VALUE" error when a line is read while the
// retained-earnings account is not among the accounts reported.
process::Value GETGLDATAH(const GlDataArgs& args);

// GETGLDATA: GETGLDATAH with "data" as the list of the entries in order.
process::Value GETGLDATA(const GlDataArgs& args);

// GETFBAL: figure `key` of currency `currency` of an account entry; 0 when
// the currency or the key is missing.
process::Number GETFBAL(const process::Value& entry, const std::string& currency, const std::string& key);

// The windows of the comparative statement for `to` and a configured year
// start: the current month, the last month, the month before last and the
// last year.
struct ComparisonWindows {
  process::Date year_start, this_month_start;
  process::Date last_month_start, last_month_end;
  process::Date month2_start, month2_end;
  process::Date last_year_start, last_year_end;
};

// Derives the windows of "/gldatacomp": the year start moves back whole years
// while `to` lies before it; the last year ends the day before it.
ComparisonWindows comparisonWindows(const process::Date& to, const process::Date& year_start);

// The same date `years` years earlier; 29 February becomes 28 February in a
// year that has none.
process::Date yearsEarlier(const process::Date& date, int years);

}  // namespace reporting
