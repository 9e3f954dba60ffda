#pragma once
// Pieces the statement workbooks share: the engine call, figure access,
// per-currency sums, the account row mechanics and the per-currency total
// rows.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "process/value.h"
#include "reporting/gldata.h"
#include "reporting/report_sheet.h"
#include "reporting/statements.h"

namespace reporting::statement {

// GETGLDATA of the statement window: year start = the environment's
// "startOfYear", to date and month end = `q.to`, period start = `q.from`.
process::Value engineResult(const StatementQuery& q, const std::string& type);

// The opening every statement shares: from the engine result `result` the
// currency mode and the base currency (trimmed), the last column
// (`last_single` without multi-currency, `last_multi` with it), and the
// sheet in `amount_format` with rows 0 to 2 (the company's name, `title`,
// `date_line`) over columns 0 to the last and the widths every statement
// has: account 13, name 40, the amount columns 17 and, with multi-currency,
// the currency column (the last) 13.
struct StatementStart {
  StatementStart(const process::Value& result, const std::string& env_id, const std::string& amount_format,
                 const std::string& title, const std::string& date_line, int last_single, int last_multi);
  bool multi;
  std::string base;
  int last;
  ReportSheet sheet;
};

// Figure `key` of an account entry or of one currency's figures; 0 when absent.
double fig(const process::Value& figures, const char* key);

// The result's "baseCurrency", trimmed.
std::string baseCurrency(const process::Value& result);

// The result's "currencies"; a result without any counts as one currency,
// the base currency (""), so that total lines are still written.
std::vector<std::string> currencies(const process::Value& result);

// Sums kept per currency code, in the order the codes are first met.
template <size_t N>
class CurrencySums {
 public:
  using Sums = std::array<double, N>;
  Sums& at(const std::string& code) {
    for (auto& [c, s] : items_)
      if (c == code) return s;
    items_.emplace_back(code, Sums{});
    return items_.back().second;
  }
  Sums get(const std::string& code) const {
    for (const auto& [c, s] : items_)
      if (c == code) return s;
    return Sums{};
  }
  std::vector<std::string> codes() const {
    std::vector<std::string> out;
    for (const auto& [c, s] : items_) out.push_back(c);
    return out;
  }

 private:
  std::vector<std::pair<std::string, Sums>> items_;
};

// Row mechanics: advances `row`, writes the code and the name text (acName1
// and acName2 joined without a separator), then calls `figures` for each
// currency of the entry's "fbal" in order, the first on the account's row
// and each further one on a new row. With `row_per_currency_only` (the
// comparative statement) the row is begun only per currency, so an account
// without currencies gets no row.
void accountRows(ReportSheet& sheet, int& row, const process::Value& entry, bool row_per_currency_only,
                 const std::function<void(int row, const std::string& code, const process::Value& figures)>& figures);

// Per-currency total rows: the currency at the first position goes on the
// total line itself (row `row`), a later one on a new row; a currency for
// which `skip` answers true writes nothing. `row` ends on the last row used.
void currencyLines(int& row, const std::vector<std::string>& codes, const std::function<bool(size_t, const std::string&)>& skip,
                   const std::function<void(int row, const std::string& code)>& write);

}  // namespace reporting::statement
