#pragma once
// The base-currency value of a GL line. A line carries its amount in base
// currency (JBAL), in its own currency (JFBAL) and the rate it was entered at
// (JEXRATE). A multi-currency environment may value foreign lines at the
// system rates of a date instead: always when "useSysExRate" is on, and for
// lines entered without a rate and base amount. Vouchers, listings and the GL
// data engine all value lines by these rules.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "datastore/table_access.h"
#include "process/value.h"

namespace transactions {

// The values of one GL line that valuation reads.
struct LineAmounts {
  std::string currency;  // JCURCY trimmed
  double balance = 0;    // JBAL
  double fbalance = 0;   // JFBAL
  double exrate = 0;     // JEXRATE
  std::string journal;   // JJRNCODE trimmed, quoted when a rate is missing
  std::string voucher;   // JVOUCHER trimmed
};

// The two environment flags the rules depend on. An environment record that
// is null or not a map gives both false.
struct ValuationFlags {
  bool multi_currency = false;
  bool use_system_rate = false;
  static ValuationFlags of(const process::Value& env);
};

// Whether the booked value of the line must be computed from the rates.
bool bookedNeedsRate(const ValuationFlags& flags, const LineAmounts& line);

// The booked value: JBAL, or JFBAL / base * exRate of the line's currency in
// `rates` when bookedNeedsRate. A blank currency is the base currency at rate
// 1 (JFBAL) in this and the two functions below. Raises ("ZEP", 10000,
// "Exchange rate for %s not found. (%s %s)") when another currency is not in
// `rates`.
double bookedValue(const process::Value& rates, const ValuationFlags& flags, const LineAmounts& line);

// The revalued value: JFBAL / base * exRate at `rates` in a multi-currency
// environment, JBAL otherwise. Raises as bookedValue.
double revaluedValue(const process::Value& rates, const ValuationFlags& flags, const LineAmounts& line);

// The reported rate: JEXRATE, or the currency's exRate in `rates` (1 for a
// blank currency) when the environment is multi-currency and either uses
// system rates or the line has no rate. Raises as bookedValue.
double reportedRate(const process::Value& rates, const ValuationFlags& flags, const LineAmounts& line);

// The amounts of the current record of `glcutrn` (a GLCUTRN row).
LineAmounts lineAmounts(const datastore::Table& glcutrn);

// GETTXBBAL: the booked value of the current GLCUTRN row as a number; the
// stored JBAL keeps its two decimals. Raises as bookedValue.
process::Number GETTXBBAL(const process::Value& rates, const process::Value& env);
process::Number GETTXBBAL(const datastore::Table& glcutrn, const process::Value& rates, const process::Value& env);

// GETTXEXRATE: the reported rate of the current GLCUTRN row; the stored rate
// keeps its six decimals. Raises as bookedValue.
process::Number GETTXEXRATE(const process::Value& rates, const process::Value& env);
process::Number GETTXEXRATE(const datastore::Table& glcutrn, const process::Value& rates,
                            const process::Value& env);

// CALCBBALFROMFBAL: the revalued value of the current GLCUTRN row. Raises as
// bookedValue.
process::Number CALCBBALFROMFBAL(const process::Value& rates, const process::Value& env);
process::Number CALCBBALFROMFBAL(const datastore::Table& glcutrn, const process::Value& rates,
                                 const process::Value& env);

// The rates in force per date for one environment, each date looked up once.
// Not shared between threads.
class RatesByDate {
 public:
  explicit RatesByDate(std::string env_id) : env_id_(std::move(env_id)) {}
  // GETLATESTEXRATESH of the environment for `date`, from the cache when
  // that date was asked before. Raises as GETLATESTEXRATESH.
  const process::Value& at(const process::Date& date);

 private:
  std::string env_id_;
  std::unordered_map<int64_t, process::Value> cache_;
};

// A computed amount as a number: whole cents keep two decimals, anything
// finer is written in full.
process::Number amountNumber(double value);

}  // namespace transactions
