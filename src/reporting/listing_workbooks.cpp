/*
 * Writes two listing workbooks: a journal listing of vouchers with their lines and totals, and an
 * activity report of the GL listing. Both read the environment's company, base currency and
 * multi-currency flag through `envFacts`, and the flag decides the column layout. The journal
 * listing walks the vouchers returned by the journal query; the activity report hands an
 * `ActivitySheet` to `GETGLLIST`, which calls its begin, entry and end methods while the sheet
 * advances its own row counter.
 */
#include "reporting/listing_workbooks.h"

#include "datastore/environments.h"
#include "process/text.h"
#include "reporting/gllist.h"
#include "reporting/report_sheet.h"
#include "transactions/journal_listing.h"

namespace reporting {

using process::Value;

namespace {

struct EnvFacts {
  std::string company, base;
  bool multi = false;
};

// A missing company name or base currency becomes "", and a missing multi-currency flag becomes
// false; the base code is trimmed of blanks.
EnvFacts envFacts(const std::string& env_id) {
  Value env = datastore::ENVBYID(env_id);
  EnvFacts f;
  const std::string* company = env.get("companyName").tryText();
  const std::string* base = env.get("baseCurrency").tryText();
  f.company = company ? *company : "";
  f.base = base ? process::trimBlanks(*base) : "";
  f.multi = env.get("multiCurrency").tryBool().value_or(false);
  return f;
}

// A member that is a number greater than 0, if any.
std::optional<double> positive(const Value& m, const char* key) {
  std::optional<process::Number> n = m.get(key).tryNumber();
  // A missing number, zero, a negative value or NaN all give nullopt, because `!(x > 0)` is true
  // for NaN.
  if (!n || !(n->value > 0)) return std::nullopt;
  return n->value;
}

double number(const Value& m, const char* key) {
  std::optional<process::Number> n = m.get(key).tryNumber();
  return n ? n->value : 0;
}

std::string text(const Value& m, const char* key) {
  const std::string* t = m.get(key).tryText();
  return t ? *t : "";
}

// Writes one voucher line on `row`: the account in column 4, its name in 5 and the description in
// 6. With multi-currency, columns 7 to 12 hold currency, rate, foreign Dr and Cr, then base Dr and
// Cr; otherwise Dr and Cr go in 7 and 8.
void journalLine(ReportSheet& sheet, int row, const Value& line, const EnvFacts& env) {
  sheet.text(row, 4, text(line, "acCode"));
  sheet.text(row, 5, text(line, "acName"));
  sheet.text(row, 6, text(line, "description1"));
  std::optional<double> dr = positive(line, "dr"), cr = positive(line, "cr");
  if (env.multi) {
    sheet.text(row, 7, currencyText(text(line, "ccyCode"), env.base));
    // The rate cell stays empty when the line carries no numeric rate.
    if (line.get("exRate").isNumber()) sheet.rate(row, 8, number(line, "exRate"));
    // A side's foreign amount is written only when its base amount is positive.
    if (dr) {
      sheet.amount(row, 9, number(line, "fdr"));
      sheet.amount(row, 11, *dr);
    }
    if (cr) {
      sheet.amount(row, 10, number(line, "fcr"));
      sheet.amount(row, 12, *cr);
    }
  } else {
    if (dr) sheet.amount(row, 7, *dr);
    if (cr) sheet.amount(row, 8, *cr);
  }
}

}  // namespace

std::string GENJLXLSX(const std::string& env_id, const std::string& from_journal, const std::string& to_journal,
                      const std::string& from_date, const std::string& to_date) {
  EnvFacts env = envFacts(env_id);
  transactions::JournalQuery q;
  q.env_id = env_id;
  // The query runs by journal code, starting at the first journal asked for.
  q.by = "journalCode";
  q.start = from_journal;
  q.from_journal = from_journal;
  q.to_journal = to_journal;
  q.from_date = from_date;
  q.to_date = to_date;
  Value vouchers = transactions::GETJLDATA(q);

  // `last` is the last column used, which bounds the head merge and the rules.
  const int last = env.multi ? 12 : 8;
  ReportSheet sheet(kAmountFormat, kRateFormat);
  sheet.head(env.company, "JOURNAL LISTING", "From : " + from_date + " - To : " + to_date, last);
  sheet.width(0, 0, 13);
  sheet.width(1, 4, 17);
  sheet.width(5, 6, 40);
  if (env.multi) {
    sheet.width(7, 8, 13);
    sheet.width(9, 12, 17);
  } else {
    sheet.width(7, 8, 17);
  }
  const char* headings[] = {"Journal", "Number", "Reference", "Date", "Account", "Name", "Description"};
  for (int c = 0; c < 7; ++c) sheet.heading(4, c, headings[c]);
  if (env.multi) {
    const char* more[] = {"Currency", "Ex.Rate", "Foreign Dr", "Foreign Cr", "Dr", "Cr"};
    for (int c = 7; c <= 12; ++c) sheet.heading(4, c, more[c - 7]);
  } else {
    sheet.heading(4, 7, "Dr");
    sheet.heading(4, 8, "Cr");
  }
  sheet.rule(5, 0, last);

  // Row 5 holds the rule under the headings; each voucher begins on the next row.
  int row = 5;
  for (const Value& v : vouchers.asList()) {
    ++row;
    // Voucher facts appear once, on the row of its first line.
    sheet.text(row, 0, text(v, "journalCode"));
    sheet.text(row, 1, text(v, "voucherCode"));
    sheet.text(row, 2, text(v, "reference"));
    sheet.text(row, 3, text(v, "txDate"));
    bool first = true;
    for (const Value& line : v.get("items").asList()) {
      // The first line shares the voucher's row and each further line gets its own row.
      if (!first) ++row;
      first = false;
      journalLine(sheet, row, line, env);
    }
    sheet.rule(++row, 7, last);
    sheet.text(++row, 6, "Transaction Total");
    if (env.multi) {
      sheet.amount(row, 11, number(v, "dr"));
      sheet.amount(row, 12, number(v, "cr"));
      bool first_ccy = true;
      // One row per currency in the voucher's `fbal` map, with the first on the total row itself.
      for (const auto& [ccy, totals] : v.get("fbal").asMap()) {
        if (!first_ccy) ++row;
        first_ccy = false;
        sheet.text(row, 7, currencyText(ccy, env.base));
        sheet.amount(row, 9, number(totals, "fdr"));
        sheet.amount(row, 10, number(totals, "fcr"));
      }
    } else {
      sheet.amount(row, 7, number(v, "dr"));
      sheet.amount(row, 8, number(v, "cr"));
    }
    // Skips a blank row before the next voucher.
    row += 2;
  }
  return sheet.finish();
}

namespace {

// Lays the GL listing out row by row as it is walked.
class ActivitySheet : public GlListSink {
 public:
  // `row_` starts on the heading rule, and each method moves it forward before writing; `env_`
  // refers to the caller's facts, which must outlive the sheet.
  ActivitySheet(ReportSheet& sheet, const EnvFacts& env, int row) : sheet_(sheet), env_(env), row_(row) {}

  // Only keeps the code and name; they are written on each section's opening row.
  void beginAccount(const std::string& code, const std::string& name1, bool /*deleted*/) override {
    code_ = code;
    name1_ = name1;
  }

  // Each section starts with a beginning balance row: foreign `fbf` in column 10 with its currency
  // in 11, or base `bf` in column 8.
  void beginSection(const GlListSection& s) override {
    ccy_ = currencyText(s.currency, env_.base);
    ++row_;
    sheet_.text(row_, 3, code_);
    sheet_.text(row_, 4, name1_);
    sheet_.text(row_, 5, "Beginning Balance");
    if (env_.multi) {
      sheet_.amount(row_, 10, s.fbf);
      sheet_.text(row_, 11, ccy_);
    } else {
      sheet_.amount(row_, 8, s.bf);
    }
  }

  void entry(const GlListEntry& e) override {
    ++row_;
    sheet_.text(row_, 0, e.text("journalCode"));
    sheet_.text(row_, 1, e.text("voucherCode"));
    sheet_.text(row_, 2, e.text("txDate"));
    sheet_.text(row_, 5, e.text("description1"));
    // A side is written only when the entry has an amount and that side is positive.
    bool dr = e.has_amount && e.dr > 0, cr = e.has_amount && e.cr > 0;
    if (dr) sheet_.amount(row_, 6, e.dr);
    if (cr) sheet_.amount(row_, 7, e.cr);
    if (env_.multi) {
      if (dr) sheet_.amount(row_, 8, e.fdr);
      if (cr) sheet_.amount(row_, 9, e.fcr);
      // With multi-currency only the foreign running balance is shown; the base running balance
      // appears only in the single-currency layout.
      sheet_.amount(row_, 10, e.frunning);
      sheet_.text(row_, 11, ccy_);
    } else {
      sheet_.amount(row_, 8, e.running);
    }
  }

  void endSection(const GlListSection& s) override {
    ++row_;
    // The rule under a section covers the amount columns, 6 to 11 with multi-currency or 6 to 8
    // without.
    sheet_.rule(row_, 6, env_.multi ? 11 : 8);
    ++row_;
    sheet_.text(row_, 5, "Account Total");
    sheet_.amount(row_, 6, s.dr);
    sheet_.amount(row_, 7, s.cr);
    if (env_.multi) {
      sheet_.amount(row_, 8, s.fdr);
      sheet_.amount(row_, 9, s.fcr);
      sheet_.text(row_, 11, ccy_);
    }
    // Leaves a blank row after each account total.
    row_ += 2;
  }

  void endAccount() override {}

 private:
  ReportSheet& sheet_;
  const EnvFacts& env_;
  int row_;
  std::string code_, name1_, ccy_;
};

}  // namespace

std::string GENACTIVITYREPORTXLSX(const std::string& env_id, const std::string& from_account,
                                  const std::string& to_account, const process::Date& from, const process::Date& to) {
  EnvFacts env = envFacts(env_id);
  const int last = env.multi ? 11 : 8;
  ReportSheet sheet(kAmountFormat);
  sheet.head(env.company, "ACTIVITY REPORT", "From : " + from.toIso() + " - To : " + to.toIso(), last);
  sheet.width(0, 0, 13);
  sheet.width(1, 3, 17);
  sheet.width(4, 5, 40);
  sheet.width(6, env.multi ? 10 : 8, 17);
  if (env.multi) sheet.width(11, 11, 13);
  // Column headings start at row 4, or at row 5 when the currency headings take row 4.
  int row = 4;
  if (env.multi) {
    sheet.mergedHeading(row, 6, 7, "In Base Currency");
    sheet.mergedHeading(row, 8, 10, "In Foreign Currency");
    ++row;
  }
  const char* headings[] = {"Journal", "Number", "Date", "Account", "Name", "Description", "Dr", "Cr"};
  for (int c = 0; c < 8; ++c) sheet.heading(row, c, headings[c]);
  if (env.multi) {
    const char* more[] = {"Dr", "Cr", "Balance", "Currency"};
    for (int c = 8; c <= 11; ++c) sheet.heading(row, c, more[c - 8]);
  } else {
    sheet.heading(row, 8, "Balance");
  }
  sheet.rule(++row, 0, last);

  ActivitySheet activity(sheet, env, row);
  // Drives `activity` through every account and section in range, with unposted rows included.
  GETGLLIST({.env_id = env_id,
             .from_account = from_account,
             .to_account = to_account,
             .from = from,
             .to = to,
             .include_unposted = true},
            activity);
  return sheet.finish();
}

}  // namespace reporting
