#include "reporting/gllist.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/accounts.h"
#include "process/json.h"
#include "process/text.h"
#include "reporting/gldata.h"
#include "transactions/gl_rows.h"
#include "transactions/valuation.h"

namespace reporting {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Date;
using process::Number;
using process::Value;
using transactions::LineAmounts;

// The configured start of year moved back whole years until it is not after
// `to`; none without a to date, without a start of year, or when moving back
// meets a 29 February in a year that has none.
std::optional<Date> fiscalYearStart(const Value& env, const Date& to) {
  if (to.empty()) return std::nullopt;
  std::optional<Date> start = Date::parse(process::textOr(env.get("startOfYear")));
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

// The entry is written straight from its record (ds::RecordJson), its
// "exRate" replaced by the reported rate.
class RowEntry : public GlListEntry {
 public:
  explicit RowEntry(Table& t) : json_(t, transactions::glRowFieldMap()) {
    for (size_t i = 0; i < json_.size(); ++i)
      if (json_.key(i) == "exRate") exrate_ = i;
  }

  std::string text(const char* key) const override {
    for (size_t i = 0; i < json_.size(); ++i)
      if (json_.key(i) == key) return json_.text(i);
    return "";
  }

  void appendJson(std::string& out) const override {
    json_.appendHead(out);
    for (size_t i = 0; i < json_.size(); ++i) {
      json_.appendKey(out, i);
      if (i == exrate_ && has_amount) process::appendNumber(out, Number{rate, 6});
      else json_.appendValue(out, i);
    }
    appendKey(out, "running", transactions::amountNumber(running));
    appendKey(out, "frunning", transactions::amountNumber(frunning));
    if (has_amount) {
      appendKey(out, "dr", dr_number);
      appendKey(out, "cr", cr_number);
    }
    appendKey(out, "fdr", Number{fdr, 2});
    appendKey(out, "fcr", Number{fcr, 2});
    out += '}';
  }

  double rate = 0;
  Number dr_number, cr_number;

 private:
  static void appendKey(std::string& out, const char* key, const Number& n) {
    out += ",\"";
    out += key;
    out += "\":";
    process::appendNumber(out, n);
  }

  ds::RecordJson json_;
  size_t exrate_ = SIZE_MAX;
};

// Positions of the fields the walk itself reads.
struct RowPositions {
  int acct, date, ccy, bal, fbal, rate, journal, voucher;
  explicit RowPositions(Table& t)
      : acct(t.fieldPos(ds::field::JACCT)), date(t.fieldPos(ds::field::JADATE)), ccy(t.fieldPos(ds::field::JCURCY)),
        bal(t.fieldPos(ds::field::JBAL)), fbal(t.fieldPos(ds::field::JFBAL)), rate(t.fieldPos(ds::field::JEXRATE)),
        journal(t.fieldPos(ds::field::JJRNCODE)), voucher(t.fieldPos(ds::field::JVOUCHER)) {}

  LineAmounts amounts(Table& t) const {
    LineAmounts a;
    a.currency = process::trimBlanks(t.getRawAt(ccy));
    a.balance = t.getNumberAt(bal);
    a.fbalance = t.getNumberAt(fbal);
    a.exrate = t.getNumberAt(rate);
    a.journal = process::trimBlanks(t.getRawAt(journal));
    a.voucher = process::trimBlanks(t.getRawAt(voucher));
    return a;
  }
};

class ListWalk {
 public:
  ListWalk(const GlListQuery& q, GlListSink& sink)
      : q_(q), sink_(sink), env_(ds::ENVBYID(q.env_id)), flags_(transactions::ValuationFlags::of(env_)),
        rates_(q.env_id) {
    re_ = process::trimBlanks(process::textOr(env_.get("acEarning")));
    fiscal_start_ = fiscalYearStart(env_, q.to);
    if (fiscal_start_) fiscal_digits_ = fiscal_start_->toDigits();
    from_digits_ = q.from.toDigits();
    to_digits_ = q.to.toDigits();
  }

  void run() {
    // Every account's lines and the brought-forward figures from one state
    // of the ledger, between two writes.
    ds::ReadGuard books(q_.env_id);
    retainedBroughtForward();
    ds::TableGuard gm_guard(ds::ENVOPENDB(q_.env_id, ds::table::GLMAST, "GM"));
    Table& gm = gm_guard.table();
    ds::ENVSETINDEX(gm, q_.env_id, ds::tag::GLCURCY);
    ds::TableGuard gt_guard(ds::ENVOPENDB(q_.env_id, ds::table::GLCUTRN, "GT"));
    Table& gt = gt_guard.table();
    ds::ENVSETINDEX(gt, q_.env_id, ds::tag::GLCUACC);
    readChart(gm);
    RowPositions pos(gt);
    RowEntry entry(gt);
    // The accounts listed are those the rows carry, in code order, so that
    // the rows of an account deleted from the chart, or whose record an
    // index rebuild packed away, are listed as the GL data reports them.
    for (gt.seek(process::fitWidth(q_.from_account, 10), true); !gt.eof();) {
      std::string code = process::trimBlanks(gt.getRawAt(pos.acct));
      if (!atMost(code, q_.to_account)) break;
      auto it = chart_.find(code);
      if (it == chart_.end() && code == masterdata::kCommentAccountCode) {
        // Comment lines belong to no account.
        for (const std::string stored(gt.getRawAt(pos.acct)); !gt.eof() && gt.getRawAt(pos.acct) == stored;)
          gt.skip();
        continue;
      }
      account(gt, pos, entry, code, it == chart_.end() ? ChartAccount{} : it->second);
    }
  }

 private:
  // What the chart says of an account; a code without a record is listed
  // as deleted, without a name.
  struct ChartAccount {
    std::string name1;
    bool income_or_expense = false;
    bool deleted = true;
  };

  // The chart records in range, those marked deleted too; a live record
  // speaks for its code before a deleted one.
  void readChart(Table& gm) {
    ds::DeletedRecordsScope with_deleted(false);
    gm.seek(std::string(3, ' ') + process::fitWidth(q_.from_account, 10), true);
    for (; !gm.eof() && process::trimBlanks(gm.getString(ds::field::MCURCY)).empty(); gm.skip()) {
      std::string code = process::trimBlanks(gm.getString(ds::field::MACCT));
      if (!atMost(code, q_.to_account)) break;
      ChartAccount a{process::trimBlanks(gm.getString(ds::field::MNAME)),
                     isIncomeOrExpense(gm.getString(ds::field::MATYPE)), gm.deleted()};
      auto [at, added] = chart_.emplace(code, a);
      if (!added && at->second.deleted && !a.deleted) at->second = std::move(a);
    }
  }

  // The engine's figures of the retained-earnings account for the window,
  // needed only when it is listed with a from date and the engine reads rows.
  void retainedBroughtForward() {
    if (re_.empty() || q_.from.empty() || !q_.include_unposted) return;
    if (!atLeast(re_, q_.from_account) || !atMost(re_, q_.to_account)) return;
    re_entry_ = GETGLDATAH({.env_id = q_.env_id,
                            .type = "",
                            .year_start = q_.from,
                            .to_date = q_.to,
                            .period_start = q_.from,
                            .month_end = q_.to,
                            .include_unposted = q_.include_unposted,
                            .include_general = false,
                            .include_zero = true})
                     .get("data")
                     .get(re_);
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

  // Lists the rows of the account at the current row and leaves the table
  // at the first row of the next account.
  void account(Table& gt, const RowPositions& pos, RowEntry& entry, const std::string& code,
               const ChartAccount& chart) {
    const bool income_or_expense = chart.income_or_expense;
    bool retained = code == re_ && !re_entry_.isNull();
    bool open_account = false;
    std::optional<GlListSection> section;
    bool begun = false;
    double running = 0, frunning = 0;
    auto beginSection = [&] {
      if (!open_account) sink_.beginAccount(code, chart.name1, chart.deleted);
      open_account = true;
      sink_.beginSection(*section);
      begun = true;
    };
    auto endSection = [&] {
      if (!section) return;
      if (!begun) beginSection();
      sink_.endSection(*section);
    };
    const std::string stored(gt.getRawAt(pos.acct));
    for (; !gt.eof() && gt.getRawAt(pos.acct) == stored; gt.skip()) {
      std::string date = gt.getDateAt(pos.date);
      // Later rows of this currency follow, but the next currency's rows
      // may still lie in range.
      if (!to_digits_.empty() && date > to_digits_) continue;
      bool brought_forward = !from_digits_.empty() && date < from_digits_;
      // Income and expense of earlier fiscal years sit in retained earnings:
      // such a row is not part of this account's listing at all.
      if (brought_forward && income_or_expense && fiscal_start_ && date < fiscal_digits_) continue;
      LineAmounts a = pos.amounts(gt);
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
      fill(entry, *section, a, date, running, frunning);
      sink_.entry(entry);
    }
    endSection();
    if (open_account) sink_.endAccount();
  }

  void fill(RowEntry& e, GlListSection& s, const LineAmounts& a, const std::string& date, double& running,
            double& frunning) {
    double b = booked(a, date);
    running += b;
    frunning += a.fbalance;
    e.running = running;
    e.frunning = frunning;
    bool debit = a.balance > 0 || a.fbalance > 0;
    bool credit = !debit && (a.balance < 0 || a.fbalance < 0);
    e.has_amount = debit || credit;
    e.dr = e.cr = 0;
    if (e.has_amount) {
      Number value = transactions::bookedNeedsRate(flags_, a) ? transactions::amountNumber(b) : Number{b, 2};
      Number zero{0, 2};
      e.dr_number = debit ? value : zero;
      e.cr_number = debit ? zero : Number{-value.value, value.decimals};
      e.dr = e.dr_number.value;
      e.cr = e.cr_number.value;
      e.rate = reportedRate(a, date);
      (debit ? s.dr : s.cr) += debit ? b : -b;
    }
    e.fdr = a.fbalance > 0 ? a.fbalance : 0;
    e.fcr = a.fbalance < 0 ? -a.fbalance : 0;
    s.fdr += e.fdr;
    s.fcr += e.fcr;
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
  std::unordered_map<std::string, ChartAccount> chart_;
};

}  // namespace

void GETGLLIST(const GlListQuery& query, GlListSink& sink) {
  ListWalk walk(query, sink);
  walk.run();
}

}  // namespace reporting
