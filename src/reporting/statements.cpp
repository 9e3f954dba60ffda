/*
 * Builds the trial balance and balance sheet workbooks from one GL data engine result each.
 * StatementStart lays down the heading and the widths, and accountRows writes each account's
 * per-currency rows. The row callbacks add detail accounts' figures into base totals and
 * per-currency foreign totals, which the closing lines print through currencyLines. One `row`
 * counter is passed by reference to every helper and holds the last row used, so each new line
 * first increments it.
 */
#include "reporting/statements.h"

#include "reporting/statement_parts.h"

namespace reporting {

using process::Value;
using namespace statement;

namespace {

// Writes `v` in the debit column when positive, its negation in the credit
// column when negative, nothing when 0.
void debitCredit(ReportSheet& sheet, int row, int debit_col, double v) {
  // Credits appear as positive numbers: v = -250 puts 250 in column debit_col + 1.
  if (v > 0) sheet.amount(row, debit_col, v);
  else if (v < 0) sheet.amount(row, debit_col + 1, -v);
}

// The six sums of a trial balance: debit and credit of brought forward,
// period and current balance.
using SixSums = std::array<double, 6>;

void addSplit(SixSums& s, double bf, double period, double cf) {
  double v[3] = {bf, period, cf};
  // A positive value adds to debit slot 2i and anything else to credit slot 2i+1, so credit sums
  // stay negative: bf = -30 adds -30 to s[1].
  for (int i = 0; i < 3; ++i) (v[i] > 0 ? s[2 * i] : s[2 * i + 1]) += v[i];
}

void writeSums(ReportSheet& sheet, int row, int first_col, const SixSums& s) {
  // Odd indexes are credit slots and are negated for display, so s[1] = -30 is written as 30.
  for (int i = 0; i < 6; ++i) sheet.amount(row, first_col + i, i % 2 ? -s[i] : s[i]);
}

void tbHeadings(ReportSheet& sheet, int& row, bool multi) {
  if (multi) {
    sheet.mergedHeading(row, 2, 7, "In Base Currency");
    sheet.mergedHeading(row, 8, 13, "In Foreign Currency");
    ++row;
  }
  const char* groups[] = {"BEGINNING BALANCE", "THIS PERIOD", "CURRENT BALANCE"};
  // Set 0 covers columns 2 to 7 and set 1 covers columns 8 to 13, two columns per group: the
  // foreign "THIS PERIOD" spans 2 + 6 + 2 = 10 to 11.
  for (int set = 0; set < (multi ? 2 : 1); ++set)
    for (int g = 0; g < 3; ++g) sheet.mergedHeading(row, 2 + 6 * set + 2 * g, 3 + 6 * set + 2 * g, groups[g]);
  ++row;
  sheet.heading(row, 0, "Account");
  sheet.heading(row, 1, "Account Name");
  for (int c = 2; c <= (multi ? 13 : 7); c += 2) {
    sheet.heading(row, c, "Debit");
    sheet.heading(row, c + 1, "Credit");
  }
  if (multi) sheet.heading(row, 14, "Currency");
}

}  // namespace

std::string GENTBXLSX(const StatementQuery& q) {
  Value r = engineResult(q, "");
  StatementStart start(r, q.env_id, kAmountFormat, "TRIAL BALANCE", "As of : " + r.get("to").asText(), 7, 14);
  // Named references rather than a structured binding: the lambdas below use
  // them, and not every compiler the project builds with captures bindings.
  bool& multi = start.multi;
  std::string& base = start.base;
  int& last = start.last;
  ReportSheet& sheet = start.sheet;
  int row = 4;
  tbHeadings(sheet, row, multi);
  sheet.rule(++row, 0, last);

  SixSums total{};
  CurrencySums<6> foreign;
  // Seeding the sums with the result's currencies makes the foreign total lines follow the
  // result's order; codes first met in an account come after them.
  for (const std::string& c : currencies(r)) foreign.at(c);
  for (const Value& e : r.get("data").asList()) {
    bool detail = !e.get("isGeneral").asBool();
    accountRows(sheet, row, e, false, [&](int at, const std::string& ccy, const Value& f) {
      debitCredit(sheet, at, 2, fig(f, "bf"));
      debitCredit(sheet, at, 4, fig(f, "period"));
      debitCredit(sheet, at, 6, fig(f, "cf"));
      if (multi) {
        debitCredit(sheet, at, 8, fig(f, "fbf"));
        debitCredit(sheet, at, 10, fig(f, "fperiod"));
        debitCredit(sheet, at, 12, fig(f, "fcf"));
        sheet.text(at, 14, currencyText(ccy, base));
      }
      if (detail) {
        // The base total mixes the base figures of every currency into one set of six sums, while
        // foreign figures stay apart per currency.
        addSplit(total, fig(f, "bf"), fig(f, "period"), fig(f, "cf"));
        addSplit(foreign.at(ccy), fig(f, "fbf"), fig(f, "fperiod"), fig(f, "fcf"));
      }
    });
  }
  sheet.rule(++row, 2, last);
  writeSums(sheet, ++row, 2, total);
  // A currency whose six foreign sums are all zero gets no total line; the first currency shares
  // the base total's row unless it is skipped.
  if (multi)
    currencyLines(
        row, foreign.codes(),
        [&](size_t, const std::string& c) {
          for (double v : foreign.get(c))
            if (v != 0) return false;
          return true;
        },
        [&](int at, const std::string& c) {
          writeSums(sheet, at, 8, foreign.get(c));
          sheet.text(at, 14, currencyText(c, base));
        });
  return sheet.finish();
}

namespace {

// One section of the balance sheet: the entries of one account type, their
// "cf" with `sign` (general accounts in the left column, detail accounts in
// the right one); answers the detail accounts' base total and foreign totals
// per currency, with the stored sign.
struct SectionTotals {
  double base = 0;
  CurrencySums<1> foreign;
  double foreignOf(const std::string& c) const { return foreign.get(c)[0]; }
};

SectionTotals bsSection(ReportSheet& sheet, int& row, const Value& r, const std::string& type, double sign,
                        bool multi, const std::string& base) {
  SectionTotals t;
  for (const Value& e : r.get("data").asList()) {
    // Entries of other account types are passed over, so each section scans the whole data list
    // once.
    if (e.get("acType").asText() != type) continue;
    bool general = e.get("isGeneral").asBool();
    accountRows(sheet, row, e, false, [&](int at, const std::string& ccy, const Value& f) {
      sheet.amount(at, general ? 2 : 3, sign * fig(f, "cf"));
      if (multi) {
        sheet.amount(at, general ? 4 : 5, sign * fig(f, "fcf"));
        sheet.text(at, 6, currencyText(ccy, base));
      }
      if (!general) {
        // The totals keep the engine's sign rather than `sign`; the callers negate liabilities and
        // capital themselves.
        t.base += fig(f, "cf");
        t.foreign.at(ccy)[0] += fig(f, "fcf");
      }
    });
  }
  return t;
}

}  // namespace

std::string GENBSXLSX(const StatementQuery& q) {
  Value r = engineResult(q, "BS");
  StatementStart start(r, q.env_id, kAccountingFormat, "BALANCE SHEET", "As of : " + r.get("to").asText(), 3, 6);
  bool& multi = start.multi;
  std::string& base = start.base;
  int& last = start.last;
  ReportSheet& sheet = start.sheet;
  int row = 4;
  if (multi) {
    sheet.mergedHeading(row, 2, 3, "In Base Currency");
    sheet.mergedHeading(row, 4, 5, "In Foreign Currency");
    ++row;
  }
  const char* headings[] = {"Account", "Account Name", "General Acct", "Detail Acct",
                            "General Acct", "Detail Acct", "Currency"};
  // The seven headings match columns 0 to 6; without multi-currency, last = 3 stops after the
  // first "Detail Acct".
  for (int c = 0; c <= last; ++c) sheet.heading(row, c, headings[c]);
  sheet.rule(++row, 0, last);

  std::vector<std::string> codes = currencies(r);
  Value incomes = r.get("incomes");
  auto fincome = [&](const std::string& c) { return fig(incomes.get(c), "fincome"); };
  double net_income = fig(r, "netIncome");
  double differences = fig(r, "exchangeDifferences");

  // A total line: label and base figure on its row, foreign figures per
  // currency; `foreign` answers a currency's foreign figure as shown.
  auto totalLine = [&](const char* label, double base_figure, const std::function<double(const std::string&)>& foreign,
                       bool advance_without_multi) {
    ++row;
    sheet.text(row, 1, label);
    sheet.amount(row, 3, base_figure);
    currencyLines(
        row, codes,
        [&](size_t i, const std::string& c) {
          // The first currency stays on the total line's row, and without multi-currency nothing
          // is written there. Lines passing advance_without_multi still move the row for each
          // later currency with a non-zero foreign figure, leaving empty rows; with
          // multi-currency, a zero figure gets no row.
          if (i == 0) return false;
          if (!multi && !advance_without_multi) return true;
          return foreign(c) == 0;
        },
        [&](int at, const std::string& c) {
          if (!multi) return;
          sheet.amount(at, 5, foreign(c));
          sheet.text(at, 6, currencyText(c, base));
        });
  };

  SectionTotals assets = bsSection(sheet, row, r, "A", 1, multi, base);
  sheet.rule(++row, 2, last);
  totalLine("Total Assets", assets.base, [&](const std::string& c) { return assets.foreignOf(c); }, false);
  ++row;

  SectionTotals liabilities = bsSection(sheet, row, r, "L", -1, multi, base);
  sheet.rule(++row, 2, last);
  // Negating the stored totals matches the -1 used on the account rows: a stored -500 shows as
  // 500.
  totalLine("Total Liabilities", -liabilities.base, [&](const std::string& c) { return -liabilities.foreignOf(c); },
            false);
  ++row;

  SectionTotals capital = bsSection(sheet, row, r, "C", -1, multi, base);
  totalLine("Profit (Loss) Current Yr.", -net_income, [&](const std::string& c) { return -fincome(c); }, true);
  // The exchange differences line appears only when non-zero and carries only a base figure.
  if (differences != 0) {
    ++row;
    sheet.text(row, 1, "Exchange Differences");
    sheet.amount(row, 3, -differences);
  }
  sheet.rule(++row, 2, last);
  // Equity adds capital, the year's profit and the exchange differences before negating; the
  // foreign side has no exchange differences.
  totalLine("Total Equity", -(capital.base + net_income + differences),
            [&](const std::string& c) { return -(capital.foreignOf(c) + fincome(c)); }, true);
  sheet.rule(++row, 2, last);
  totalLine("Total Liabilities plus Equity", -(liabilities.base + capital.base + net_income + differences),
            [&](const std::string& c) { return -(liabilities.foreignOf(c) + fincome(c) + capital.foreignOf(c)); },
            true);
  return sheet.finish();
}

}  // namespace reporting
