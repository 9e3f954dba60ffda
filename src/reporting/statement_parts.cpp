/*
 * Helpers shared by the statement generators. They turn a StatementQuery into a GETGLDATA call and
 * read figures and currencies from its result, with defaults for missing values. They also write
 * account and total rows through a row counter the caller owns.
 */
#include "reporting/statement_parts.h"

#include "datastore/environments.h"
#include "process/text.h"

namespace reporting::statement {

using process::Value;

Value engineResult(const StatementQuery& q, const std::string& type) {
  GlDataArgs a;
  a.env_id = q.env_id;
  a.type = type;
  a.to_date = q.to;
  a.period_start = q.from;
  a.month_end = q.to;
  a.include_unposted = q.unposted;
  a.include_general = q.general;
  a.include_zero = q.zero;
  return GETGLDATA(a);
}

// Members initialise in declaration order, so `last` can read `multi` only while multi stays
// declared before it.
StatementStart::StatementStart(const Value& result, const std::string& env_id, const std::string& amount_format,
                               const std::string& title, const std::string& date_line, int last_single,
                               int last_multi)
    : multi(result.get("multiCurrency").asBool()),
      base(baseCurrency(result)),
      last(multi ? last_multi : last_single),
      sheet(amount_format) {
  sheet.head(companyName(env_id), title, date_line, last);
  sheet.width(0, 0, 13);
  sheet.width(1, 1, 40);
  // For last = 14 (multi-currency), columns 2 to 13 get width 17 and column 14, the currency
  // column, gets width 13.
  sheet.width(2, multi ? last - 1 : last, 17);
  if (multi) sheet.width(last, last, 13);
}

double fig(const Value& figures, const char* key) {
  std::optional<process::Number> n = figures.get(key).tryNumber();
  return n ? n->value : 0;
}

std::string baseCurrency(const Value& result) {
  const std::string* b = result.get("baseCurrency").tryText();
  return b ? process::trimBlanks(*b) : "";
}

std::vector<std::string> currencies(const Value& result) {
  std::vector<std::string> out;
  if (const process::List* l = result.get("currencies").tryList())
    for (const Value& c : *l) out.push_back(c.asText());
  if (out.empty()) out.push_back("");
  return out;
}

void accountRows(ReportSheet& sheet, int& row, const Value& entry, bool row_per_currency_only,
                 const std::function<void(int, const std::string&, const Value&)>& figures) {
  std::string code = entry.get("acCode").asText();
  std::string name = entry.get("acName1").asText() + entry.get("acName2").asText();
  bool first = true;
  auto begin = [&] {
    ++row;
    sheet.text(row, 0, code);
    sheet.text(row, 1, name);
  };
  // Trace for fbal holding USD then EUR, with row 5 and no per-currency flag: row 6 gets the code,
  // the name and USD, and row 7 gets EUR.
  if (!row_per_currency_only) begin();
  for (const auto& [ccy, f] : entry.get("fbal").asMap()) {
    if (first && row_per_currency_only) begin();
    else if (!first) ++row;
    first = false;
    figures(row, ccy, f);
  }
}

void currencyLines(int& row, const std::vector<std::string>& codes,
                   const std::function<bool(size_t, const std::string&)>& skip,
                   const std::function<void(int, const std::string&)>& write) {
  for (size_t i = 0; i < codes.size(); ++i) {
    if (skip(i, codes[i])) continue;
    // A skipped currency does not advance the row: with USD, EUR, JPY and EUR skipped, USD lands
    // on row r and JPY on r+1.
    if (i > 0) ++row;
    write(row, codes[i]);
  }
}

}  // namespace reporting::statement
