#include "reporting/gllist.h"

#include <optional>

#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/environments.h"
#include "datastore/tables.h"
#include "process/text.h"
#include "reporting/gldata.h"
#include "transactions/gl_rows.h"
#include "transactions/valuation.h"

namespace reporting {

namespace {

namespace ds = datastore;
using ds::engine::Table;
using process::Date;
using process::Number;
using process::Value;
using transactions::LineAmounts;

std::string envText(const Value& env, const char* key) {
  const std::string* t = env.get(key).tryText();
  return t ? *t : "";
}

// The configured start of year moved back whole years until it is not after
// `to`; none without a to date, without a start of year, or when moving back
// meets a 29 February in a year that has none.
std::optional<Date> fiscalYearStart(const Value& env, const Date& to) {
  if (to.empty()) return std::nullopt;
  std::optional<Date> start = Date::parse(envText(env, "startOfYear"));
  if (!start) return std::nullopt;
  Date d = *start;
  while (d > to) {
    d = Date{d.year - 1, d.month, d.day};
    if (!d.valid()) return std::nullopt;
  }
  return d;
}

// Whether `code` lies within a bound compared on the bound's own length.
bool atLeast(const std::string& code, const std::string& bound) {
  return bound.empty() || code.compare(0, bound.size(), bound) >= 0;
}
bool atMost(const std::string& code, const std::string& bound) {
  return bound.empty() || code.compare(0, bound.size(), bound) <= 0;
}

bool isIncomeOrExpense(const std::string& ac_type) {
  return ac_type.size() == 1 && (ac_type[0] == 'I' || ac_type[0] == 'E');
}

class ListWalk {
 public:
  ListWalk(const GlListQuery& q, GlListSink& sink)
      : q_(q), sink_(sink), env_(ds::ENVBYID(q.env_id)), flags_(transactions::ValuationFlags::of(env_)),
        rates_(q.env_id) {
    re_ = process::trimBlanks(envText(env_, "acEarning"));
    fiscal_start_ = fiscalYearStart(env_, q.to);
    if (fiscal_start_) fiscal_digits_ = fiscal_start_->toDigits();
    from_digits_ = q.from.toDigits();
    to_digits_ = q.to.toDigits();
  }

  void run() {
    retainedBroughtForward();
    ds::TableGuard gm_guard(ds::ENVOPENDB(q_.env_id, ds::table::GLMAST, "GM"));
    ds::ENVSETINDEX(q_.env_id, ds::tag::GLCURCY);
    Table& gm = ds::engine::currentTable();
    // Opened last, so the rows' own accessors read it as the current table.
    ds::TableGuard gt_guard(ds::ENVOPENDB(q_.env_id, ds::table::GLCUTRN, "GT"));
    ds::ENVSETINDEX(q_.env_id, ds::tag::GLCUACC);
    Table& gt = ds::engine::currentTable();
    gm.seek(std::string(3, ' ') + process::fitWidth(q_.from_account, 10), true);
    for (; !gm.eof() && process::trimBlanks(gm.getString(ds::field::MCURCY)).empty(); gm.skip()) {
      std::string code = process::trimBlanks(gm.getString(ds::field::MACCT));
      if (!atMost(code, q_.to_account)) break;
      if (!atLeast(code, q_.from_account)) continue;
      account(gt, code, process::trimBlanks(gm.getString(ds::field::MNAME)),
              isIncomeOrExpense(gm.getString(ds::field::MATYPE)));
    }
  }

 private:
  // The engine's figures of the retained-earnings account for the window,
  // needed only when it is listed with a from date and the engine reads rows.
  void retainedBroughtForward() {
    if (re_.empty() || q_.from.empty() || !q_.include_unposted) return;
    if (!atLeast(re_, q_.from_account) || !atMost(re_, q_.to_account)) return;
    GlDataArgs a;
    a.env_id = q_.env_id;
    a.type = "";
    a.year_start = q_.from;
    a.to_date = q_.to;
    a.period_start = q_.from;
    a.month_end = q_.to;
    a.include_unposted = q_.include_unposted;
    a.include_general = false;
    a.include_zero = true;
    re_entry_ = GETGLDATAH(a).get("data").get(re_);
  }

  const Value& ratesFor(const std::string& date) {
    return rates_.at(Date::parse(date).value_or(Date{}));
  }

  double booked(const LineAmounts& a, const std::string& date) {
    bool needs = transactions::bookedNeedsRate(flags_, a);
    return transactions::bookedValue(needs ? ratesFor(date) : Value(), flags_, a);
  }

  double reportedRate(const LineAmounts& a, const std::string& date) {
    bool needs = flags_.multi_currency && (flags_.use_system_rate || a.exrate == 0);
    return transactions::reportedRate(needs ? ratesFor(date) : Value(), flags_, a);
  }

  void account(Table& gt, const std::string& code, const std::string& name1, bool income_or_expense) {
    bool retained = code == re_ && !re_entry_.isNull();
    bool open_account = false;
    std::optional<GlListSection> section;
    bool begun = false;
    double running = 0, frunning = 0;
    auto beginSection = [&] {
      if (!open_account) sink_.beginAccount(code, name1);
      open_account = true;
      sink_.beginSection(*section);
      begun = true;
    };
    auto endSection = [&] {
      if (!section) return;
      if (!begun) beginSection();
      sink_.endSection(*section);
    };
    for (gt.seek(process::fitWidth(code, 10), true); !gt.eof(); gt.skip()) {
      if (process::trimBlanks(gt.getString(ds::field::JACCT)) != code) break;
      std::string date = gt.getDate(ds::field::JADATE);
      // Later rows of this currency follow, but the next currency's rows
      // may still lie in range.
      if (!to_digits_.empty() && date > to_digits_) continue;
      bool brought_forward = !from_digits_.empty() && date < from_digits_;
      // Income and expense of earlier fiscal years sit in retained earnings:
      // such a row is not part of this account's listing at all.
      if (brought_forward && income_or_expense && fiscal_start_ && date < fiscal_digits_) continue;
      LineAmounts a = transactions::currentLineAmounts();
      if (!section || section->currency != a.currency) {
        endSection();
        section = GlListSection{};
        section->currency = a.currency;
        begun = false;
        running = frunning = 0;
      }
      if (brought_forward) {
        if (retained) {
          section->bf = running = GETFBAL(re_entry_, a.currency, "bf").value;
          section->fbf = frunning = GETFBAL(re_entry_, a.currency, "fbf").value;
        } else {
          double b = booked(a, date);
          section->bf += b;
          running += b;
          section->fbf += a.fbalance;
          frunning += a.fbalance;
        }
        continue;
      }
      if (!begun) beginSection();
      sink_.entry(entry(*section, a, date, running, frunning));
    }
    endSection();
    if (open_account) sink_.endAccount();
  }

  Value entry(GlListSection& s, const LineAmounts& a, const std::string& date, double& running,
              double& frunning) {
    Value e = transactions::glRowObject();
    double b = booked(a, date);
    running += b;
    frunning += a.fbalance;
    e.set("running", Value::number(transactions::amountNumber(running)));
    e.set("frunning", Value::number(transactions::amountNumber(frunning)));
    bool debit = a.balance > 0 || a.fbalance > 0;
    bool credit = !debit && (a.balance < 0 || a.fbalance < 0);
    if (debit || credit) {
      Number value = transactions::bookedNeedsRate(flags_, a) ? transactions::amountNumber(b) : Number{b, 2};
      Number zero{0, 2};
      e.set("dr", Value::number(debit ? value : zero));
      e.set("cr", Value::number(debit ? zero : Number{-value.value, value.decimals}));
      e.set("exRate", Value::number(Number{reportedRate(a, date), 6}));
      (debit ? s.dr : s.cr) += debit ? b : -b;
    }
    double fdr = a.fbalance > 0 ? a.fbalance : 0, fcr = a.fbalance < 0 ? -a.fbalance : 0;
    e.set("fdr", Value::number(fdr, 2));
    e.set("fcr", Value::number(fcr, 2));
    s.fdr += fdr;
    s.fcr += fcr;
    return e;
  }

  const GlListQuery& q_;
  GlListSink& sink_;
  Value env_;
  transactions::ValuationFlags flags_;
  transactions::RatesByDate rates_;
  std::string re_;
  std::optional<Date> fiscal_start_;
  std::string fiscal_digits_, from_digits_, to_digits_;
  Value re_entry_;
};

}  // namespace

void GETGLLIST(const GlListQuery& query, GlListSink& sink) {
  ListWalk walk(query, sink);
  walk.run();
}

}  // namespace reporting
