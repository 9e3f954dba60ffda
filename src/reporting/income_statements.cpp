/*
 * Builds the income statement workbooks: a plain statement of this period and year to date, and a
 * comparative one with five periods per account. Each function takes the engine's account entries,
 * writes income then expense accounts through `section`, keeps running sums of detail accounts in
 * base currency and per currency, and closes with total lines for income, expenses and net income.
 * Amounts are stored as the engine gives them and flipped by sign when shown, so income appears
 * positive. With multi-currency every base pair is repeated in the row's own currency and totals
 * get one extra row per currency met.
 */
#include <unordered_map>

#include "datastore/atomic_write.h"
#include "datastore/environments.h"
#include "reporting/statement_parts.h"
#include "reporting/statements.h"

namespace reporting {

using process::Value;
using namespace statement;

namespace {

// The first two heading cells of the account heading row in both statements.
const char* const kAccountHeadings[] = {"Account", "Account Name"};

// The per-currency sums of an income statement: fmonth and fcf of income
// (0, 1) and of expenses (2, 3).
using IncomeSums = CurrencySums<4>;

}  // namespace

std::string GENPLXLSX(const StatementQuery& q) {
  Value r = engineResult(q, "PL");
  StatementStart start(r, q.env_id, kAccountingFormat, "INCOME STATEMENT",
                       "From : " + r.get("thisFrom").asText() + " - To : " + r.get("to").asText(), 5, 10);
  // Named references rather than a structured binding: the lambdas below use
  // them, and not every compiler the project builds with captures bindings.
  bool& multi = start.multi;
  std::string& base = start.base;
  int& last = start.last;
  ReportSheet& sheet = start.sheet;
  // Rows 0 to 2 hold the sheet head, so the column headings begin at row 4.
  int row = 4;
  // One pair of merged headings per set: base only, or base in columns 2 to 5 and foreign in 6 to
  // 9.
  for (int set = 0; set < (multi ? 2 : 1); ++set) {
    sheet.mergedHeading(row, 2 + 4 * set, 3 + 4 * set, "This Period");
    sheet.mergedHeading(row, 4 + 4 * set, 5 + 4 * set, "Year to Date");
  }
  if (multi) {
    ++row;
    sheet.mergedHeading(row, 2, 5, "In Base Currency");
    sheet.mergedHeading(row, 6, 9, "In Foreign Currency");
  }
  ++row;
  for (int c = 0; c < 2; ++c) sheet.heading(row, c, kAccountHeadings[c]);
  // General accounts fill the even column of each pair and detail accounts the odd one.
  for (int c = 2; c < last; c += 2) {
    sheet.heading(row, c, "General Acct");
    sheet.heading(row, c + 1, "Detail Acct");
  }
  if (multi) sheet.heading(row, 10, "Currency");
  sheet.rule(++row, 0, last);

  // Slots per currency: income fmonth and fcf in 0 and 1, expenses in 2 and 3, filled by `2 * s`
  // and `2 * s + 1`.
  IncomeSums foreign;
  // Index 0 collects income and index 1 expenses, unsigned, in base currency.
  double month[2] = {0, 0}, cf[2] = {0, 0};
  // `type` picks the entries by their acType, `s` chooses the sums slot, and `sign` flips only
  // what is shown, never what is summed.
  auto section = [&](const char* type, int s, double sign) {
    for (const Value& e : r.get("data").asList()) {
      if (e.get("acType").asText() != type) continue;
      bool general = e.get("isGeneral").asBool();
      // Each currency line of an entry arrives as `f`, written at row `at` with its currency code.
      accountRows(sheet, row, e, false, [&](int at, const std::string& ccy, const Value& f) {
        sheet.amount(at, general ? 2 : 3, sign * fig(f, "month"));
        sheet.amount(at, general ? 4 : 5, sign * fig(f, "cf"));
        if (multi) {
          sheet.amount(at, general ? 6 : 7, sign * fig(f, "fmonth"));
          sheet.amount(at, general ? 8 : 9, sign * fig(f, "fcf"));
          sheet.text(at, 10, currencyText(ccy, base));
        }
        // Only detail accounts reach the totals; general rows are shown but never summed.
        if (!general) {
          month[s] += fig(f, "month");
          cf[s] += fig(f, "cf");
          auto& sums = foreign.at(ccy);
          sums[2 * s] += fig(f, "fmonth");
          sums[2 * s + 1] += fig(f, "fcf");
        }
      });
    }
  };
  // A total line; `figures` answers a currency's month and cf sums as
  // shown, `skip` whether its row is left out.
  auto totalLine = [&](const char* label, double m, double c, const std::function<std::array<double, 2>(const std::string&)>& figures,
                       bool skip_zero) {
    ++row;
    sheet.text(row, 1, label);
    // Base totals go in the detail columns 3 and 5, under the figures they add up.
    sheet.amount(row, 3, m);
    sheet.amount(row, 5, c);
    if (!multi) return;
    // One row per currency code met in the sections; `figures` is asked twice per code, once to
    // decide the skip and once to write.
    currencyLines(
        row, foreign.codes(),
        [&](size_t, const std::string& code) {
          auto v = figures(code);
          return skip_zero && v[0] == 0 && v[1] == 0;
        },
        [&](int at, const std::string& code) {
          auto v = figures(code);
          sheet.amount(at, 7, v[0]);
          sheet.amount(at, 9, v[1]);
          sheet.text(at, 10, currencyText(code, base));
        });
  };

  // Income is shown with sign -1, so a credit balance of -1000 reads 1000.
  section("I", 0, -1);
  sheet.rule(++row, 2, last);
  // The total negates the raw sums the same way the rows were shown.
  totalLine("Total Income", -month[0], -cf[0], [&](const std::string& c) {
    auto s = foreign.get(c);
    return std::array<double, 2>{-s[0], -s[1]};
  }, false);
  // Leaves a blank row between the income block and the expenses.
  ++row;
  section("E", 1, 1);
  sheet.rule(++row, 2, last);
  totalLine("Total Expenses", month[1], cf[1], [&](const std::string& c) {
    auto s = foreign.get(c);
    return std::array<double, 2>{s[2], s[3]};
  }, false);
  sheet.rule(++row, 2, last);
  // Income and expenses are summed raw and then negated: income -1000 and expenses 600 give
  // -(-1000 + 600) = 400.
  totalLine("NET INCOME", -(month[0] + month[1]), -(cf[0] + cf[1]), [&](const std::string& c) {
    auto s = foreign.get(c);
    return std::array<double, 2>{-(s[0] + s[2]), -(s[1] + s[3])};
  }, true);
  return sheet.finish();
}

namespace {

// The five figures of a comparative row: month before last, last month,
// current month, year to date, last year.
constexpr int kFive = 5;
using Five = std::array<double, kFive>;
// Headings of the five period pairs, in the column order of the `Five` arrays.
const char* const kPeriods[kFive] = {"Last 2nd Month", "Last Month", "Current Month", "Year to Date", "Last Year"};

// The engine's entries of one set by account code.
std::unordered_map<std::string, Value> byCode(const Value& result) {
  std::unordered_map<std::string, Value> out;
  // With a repeated account code only its first entry is kept, because `emplace` does not replace.
  for (const Value& e : result.get("data").asList()) out.emplace(e.get("acCode").asText(), e);
  return out;
}

// The four engine results; the other sets are paired with the current
// one by account code (they hold the same accounts in the same order, as
// all four keep zero accounts).
struct ComparativeSets {
  Value current;
  std::unordered_map<std::string, Value> month2, last_month, last_year;
};

// Fetches the four ledger views of the comparative statement: current month with year to date,
// last month, the month before, and last year.
ComparativeSets comparativeSets(const StatementQuery& q) {
  GlDataArgs a;
  a.env_id = q.env_id;
  a.type = "PL";
  a.include_unposted = q.unposted;
  a.include_general = q.general;
  // Zero accounts are included so that every set carries the same accounts as the current one.
  a.include_zero = true;
  Value env = datastore::ENVBYID(q.env_id);
  const std::string* start = env.get("startOfYear").tryText();
  // A missing or unparsable start of year falls back to a default `Date`.
  process::Date year_start = start ? process::Date::parse(*start).value_or(process::Date{}) : process::Date{};
  ComparisonWindows w = comparisonWindows(q.to, year_start);
  // Each window copies the shared arguments and sets only its four dates.
  auto window = [&](process::Date ys, process::Date to, process::Date from, process::Date month_end) {
    GlDataArgs b = a;
    b.year_start = ys;
    b.to_date = to;
    b.period_start = from;
    b.month_end = month_end;
    return GETGLDATA(b);
  };
  // The four windows see the ledger between the same two writes.
  datastore::ReadGuard books(q.env_id);
  ComparativeSets sets;
  sets.current = window(w.year_start, q.to, w.this_month_start, q.to);
  sets.last_month = byCode(window(w.year_start, q.to, w.last_month_start, w.last_month_end));
  sets.month2 = byCode(window(w.year_start, q.to, w.month2_start, w.month2_end));
  // Last year's window uses its own start and end as both the year and the period bounds.
  sets.last_year = byCode(window(w.last_year_start, w.last_year_end, w.last_year_start, w.last_year_end));
  return sets;
}

// Figure `key` of currency `ccy` of the entry `code` in a paired set.
double paired(const std::unordered_map<std::string, Value>& set, const std::string& code, const std::string& ccy,
              const char* key) {
  // An account absent from the paired set counts as zero.
  auto it = set.find(code);
  return it == set.end() ? 0 : GETFBAL(it->second, ccy, key).value;
}

// Writes the comparative headings and leaves `row` on the account heading row; the caller draws
// the rule on the next row.
void comparativeHeadings(ReportSheet& sheet, int& row, bool multi) {
  if (multi) {
    sheet.mergedHeading(row, 2, 11, "In Base Currency");
    sheet.mergedHeading(row, 12, 21, "In Foreign Currency");
    ++row;
  }
  // Period k of set s spans columns 2 + 10s + 2k and 3 + 10s + 2k; for example, the foreign
  // current month (s 1, k 2) takes columns 16 and 17.
  for (int set = 0; set < (multi ? 2 : 1); ++set)
    for (int k = 0; k < kFive; ++k) sheet.mergedHeading(row, 2 + 10 * set + 2 * k, 3 + 10 * set + 2 * k, kPeriods[k]);
  ++row;
  for (int c = 0; c < 2; ++c) sheet.heading(row, c, kAccountHeadings[c]);
  for (int c = 2; c < (multi ? 22 : 12); c += 2) {
    sheet.heading(row, c, "General Acct");
    sheet.heading(row, c + 1, "Detail Acct");
  }
  if (multi) sheet.heading(row, 22, "Currency");
}

}  // namespace

// With multi-currency the sheet keeps the five base-currency pairs of the
// single-currency layout in columns 2 to 11 and repeats the five pairs in
// the row's currency in columns 12 to 21, with the currency in column 22;
// the foreign totals follow each total line, one row per currency.
std::string GENPLCXLSX(const StatementQuery& q) {
  ComparativeSets sets = comparativeSets(q);
  const Value& r = sets.current;
  // The date line shows only the end date, because the five periods are derived from it.
  StatementStart start(r, q.env_id, kAccountingFormat, "INCOME STATEMENT", "As of : " + q.to.toIso(), 11, 22);
  bool& multi = start.multi;
  std::string& base = start.base;
  int& last = start.last;
  ReportSheet& sheet = start.sheet;
  int row = 4;
  comparativeHeadings(sheet, row, multi);
  sheet.rule(++row, 0, last);

  Five sums[2] = {};
  CurrencySums<2 * kFive> foreign;  // income's five, then expenses' five
  auto section = [&](const char* type, int s, double sign) {
    for (const Value& e : r.get("data").asList()) {
      if (e.get("acType").asText() != type) continue;
      bool general = e.get("isGeneral").asBool();
      std::string code = e.get("acCode").asText();
      accountRows(sheet, row, e, true, [&](int at, const std::string& ccy, const Value& f) {
        // The base five, in heading order: month before last, last month, this month, year to
        // date, and last year's cf.
        Five b = {paired(sets.month2, code, ccy, "month"), paired(sets.last_month, code, ccy, "month"), fig(f, "month"),
                  fig(f, "cf"), paired(sets.last_year, code, ccy, "cf")};
        Five fb = {paired(sets.month2, code, ccy, "fmonth"), paired(sets.last_month, code, ccy, "fmonth"),
                   fig(f, "fmonth"), fig(f, "fcf"), paired(sets.last_year, code, ccy, "fcf")};
        for (int k = 0; k < kFive; ++k) {
          // The column is 2 + 2k for a general account and 3 + 2k for a detail one, and the
          // foreign set is 10 columns further on.
          sheet.amount(at, 2 + 2 * k + (general ? 0 : 1), sign * b[k]);
          if (multi) sheet.amount(at, 12 + 2 * k + (general ? 0 : 1), sign * fb[k]);
        }
        if (multi) sheet.text(at, 22, currencyText(ccy, base));
        // General accounts return here, before any sums are touched.
        if (general) return;
        auto& fs = foreign.at(ccy);
        for (int k = 0; k < kFive; ++k) {
          sums[s][k] += b[k];
          // Foreign sums hold income's five in slots 0 to 4 and expenses' five in slots 5 to 9.
          fs[kFive * s + k] += fb[k];
        }
      });
    }
  };
  // `shown` maps the income and expense fives to the five figures printed, for base and foreign
  // alike.
  auto totalLine = [&](const char* label, const std::function<Five(const Five& inc, const Five& exp)>& shown,
                       bool skip_zero) {
    ++row;
    sheet.text(row, 1, label);
    Five b = shown(sums[0], sums[1]);
    // Totals land in the detail columns 3, 5, 7, 9 and 11, and the foreign totals in 13 to 21.
    for (int k = 0; k < kFive; ++k) sheet.amount(row, 3 + 2 * k, b[k]);
    if (!multi) return;
    // Splits a currency's ten sums back into income and expense fives so that the same `shown`
    // applies.
    auto foreignShown = [&](const std::string& c) {
      auto fs = foreign.get(c);
      Five inc, exp;
      for (int k = 0; k < kFive; ++k) {
        inc[k] = fs[k];
        exp[k] = fs[kFive + k];
      }
      return shown(inc, exp);
    };
    currencyLines(
        row, foreign.codes(),
        [&](size_t, const std::string& c) {
          // A currency row is dropped only when skipping is asked for and all five figures are
          // zero.
          if (!skip_zero) return false;
          for (double v : foreignShown(c))
            if (v != 0) return false;
          return true;
        },
        [&](int at, const std::string& c) {
          Five f = foreignShown(c);
          for (int k = 0; k < kFive; ++k) sheet.amount(at, 13 + 2 * k, f[k]);
          sheet.text(at, 22, currencyText(c, base));
        });
  };
  auto negated = [](const Five& v) {
    Five out;
    for (int k = 0; k < kFive; ++k) out[k] = -v[k];
    return out;
  };

  section("I", 0, -1);
  sheet.rule(++row, 2, last);
  totalLine("Total Income", [&](const Five& inc, const Five&) { return negated(inc); }, false);
  ++row;
  section("E", 1, 1);
  sheet.rule(++row, 2, last);
  totalLine("Total Expenses", [](const Five&, const Five& exp) { return exp; }, false);
  sheet.rule(++row, 2, last);
  // As in the plain statement, net income is the negated sum of the raw income and expense sums.
  totalLine("NET INCOME", [&](const Five& inc, const Five& exp) {
    Five sum;
    for (int k = 0; k < kFive; ++k) sum[k] = inc[k] + exp[k];
    return negated(sum);
  }, true);
  return sheet.finish();
}

}  // namespace reporting
