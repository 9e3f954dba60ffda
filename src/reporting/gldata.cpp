#include "reporting/gldata.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "masterdata/accounts.h"
#include "process/clock.h"
#include "process/error.h"
#include "process/text.h"
#include "process/utils.h"
#include "reporting/ledger_lines.h"

namespace reporting {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Date;
using process::Value;
using transactions::LineAmounts;
using transactions::ValuationFlags;

// Positions of the currency figures, in the order of their keys.
enum FigKey { kBf, kPeriod, kMonth, kCf, kFbf, kFperiod, kFmonth, kFcf, kFigCount };
const char* const kFigNames[kFigCount] = {"bf", "period", "month", "cf", "fbf", "fperiod", "fmonth", "fcf"};

using Figures = std::array<double, kFigCount>;

// An ordered map with few keys (currencies): keys in the order first met.
template <typename T>
struct SmallOrdered {
  std::vector<std::pair<std::string, T>> items;
  T& at(const std::string& key) {
    for (auto& [k, v] : items)
      if (k == key) return v;
    items.emplace_back(key, T{});
    return items.back().second;
  }
  T* find(const std::string& key) {
    for (auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
};

struct Income {
  double retained = 0, fretained = 0, income = 0, fincome = 0;
};

struct Account {
  bool general = false;
  bool deleted = false;  // the chart record is marked deleted
  bool carries = false;  // lines were read for it, or for an account below it
  std::string ac_type, code, name1, name2, cash_flow_type, parent;
  double level = 0;
  double bf = 0, period = 0, month = 0, cf = 0;
  SmallOrdered<Figures> fbal;
};

// One account record of the chart (blank currency), as read once per run.
struct ChartRow {
  bool deleted = false;
  std::string macct;  // as stored, full width: the key of its lines
  std::string mgflag, matype, mname, mname2, mctype, mgeneral;
  double mlevel = 0;
};

bool isIncomeOrExpense(const std::string& ac_type) {
  return ac_type.size() == 1 && (ac_type[0] == 'I' || ac_type[0] == 'E');
}

std::optional<Date> envDate(const Value& env, const char* key) {
  const std::string* t = env.get(key).tryText();
  return t ? Date::parse(*t) : std::nullopt;
}

Date monthStart(const Date& d) { return Date{d.year, d.month, 1}; }

Date monthEnd(const Date& d) {
  Date next = d.month == 12 ? Date{d.year + 1, 1, 1} : Date{d.year, d.month + 1, 1};
  return Date::fromDayNumber(next.dayNumber() - 1);
}

Date dayBefore(const Date& d) { return d.empty() ? d : Date::fromDayNumber(d.dayNumber() - 1); }

double round2(double v) { return process::NROUND(v, 2).value; }

// An unrounded running figure: whole cents keep two decimals.
Value amount(double v) { return Value::number(transactions::amountNumber(v)); }
Value rounded(double v) { return Value::number(round2(v), 2); }

// The engine run for one request.
class GlRun {
 public:
  GlRun(const GlDataArgs& args, const Value& env)
      : args_(args), env_(env), flags_(ValuationFlags::of(env)), rates_(args.env_id) {
    type_ = process::upperAscii(args.type);
    re_ = process::trimBlanks(textOf("acEarning"));
    xd_ = process::trimBlanks(textOf("acExchangeDifferences"));
    base_ = process::trimBlanks(textOf("baseCurrency"));
  }

  Value run();

 private:
  std::string textOf(const char* key) const { return process::textOr(env_.get(key)); }
  void resolveDates();
  void readChart(Table& gm);
  void firstPass();
  void secondPass(Table& gt);
  void addChartless(const std::vector<std::string>& codes);
  void detailAccount(const ChartRow& row, const LedgerLines& lines, Account& acct);
  void earlierLine(Account& acct, bool ie, double& b, double& p, double& m, const LineAmounts& line,
                   const std::string& date);
  void currentLine(Account& acct, bool ie, double& b, double& p, double& m, const LineAmounts& line,
                   const std::string& date);
  bool typeTakes(const Account& acct) const;
  // Lines are read only with unposted lines included and a to date: figures
  // as of no date are all zero, earlier years' lines included.
  bool readsLines() const { return args_.include_unposted && !to_.empty(); }
  void retainedAndDifferences();
  void roundAll();
  void rollUp();
  void dropUnusedDeleted();
  void suppressZero();
  Value result() const;
  Value entryValue(const Account& a) const;

  const Value& ratesOn(const std::string& yyyymmdd);
  const Value& r0();
  const Value& r2();
  const Value& rBf();
  const Value& rMonthStart();
  const Value& rMonthEnd();
  bool monthWindowOpen() const;
  void revalueBroughtForward(Figures& f, double& b, double& p, double& m, const LineAmounts& line, double from_value,
                             bool into_month);
  Figures& reFigures(const std::string& c);
  std::string currencyKey(const std::string& code) const;
  void noteCurrency(const std::string& c);

  const GlDataArgs& args_;
  Value env_;
  ValuationFlags flags_;
  transactions::RatesByDate rates_;
  std::string type_, re_, xd_, base_;
  Date year_start_, to_, period_start_, month_end_;
  std::string ys_digits_, to_digits_, ps_digits_, me_digits_;
  const Value* r0_ = nullptr;
  const Value* r2_ = nullptr;
  const Value* r_bf_ = nullptr;           // rates at the end of the brought-forward window
  const Value* r_month_start_ = nullptr;  // rates the day before the month window
  const Value* r_month_end_ = nullptr;    // rates at the month window's end
  // Exchange differences by the window in which they arose: up to the period
  // start (brought forward), in the period, and in the month window. Their
  // total, xb_ + xp_, is what the revaluation at the to date gives.
  double rt_ = 0, ni_ = 0, xb_ = 0, xp_ = 0, xm_ = 0;
  std::vector<ChartRow> chart_;
  std::vector<ChartRow> chartless_;  // stand-ins for codes that lines carry and the chart lacks
  std::vector<Account> accounts_;
  std::unordered_map<std::string, size_t> index_;
  SmallOrdered<Income> incomes_;
  std::vector<std::string> currencies_;
};

void GlRun::resolveDates() {
  Date today = process::TODAY();
  year_start_ = args_.year_start ? *args_.year_start : envDate(env_, "startOfYear").value_or(Date{});
  to_ = args_.to_date ? *args_.to_date : envDate(env_, "endOfYear").value_or(Date{});
  period_start_ = args_.period_start ? *args_.period_start : monthStart(today);
  month_end_ = args_.month_end ? *args_.month_end : monthEnd(today);
  // An empty month end lies before every year start; moving back would never
  // end, so the year start then stays where it is.
  if (!month_end_.empty() && !year_start_.empty())
    while (month_end_ < year_start_) year_start_ = yearsEarlier(year_start_, 1);
  ys_digits_ = year_start_.toDigits();
  to_digits_ = to_.toDigits();
  ps_digits_ = period_start_.toDigits();
  me_digits_ = month_end_.toDigits();
}

const Value& GlRun::ratesOn(const std::string& yyyymmdd) {
  return rates_.at(Date::parse(yyyymmdd).value_or(Date{}));
}

const Value& GlRun::r0() {
  if (!r0_) r0_ = &rates_.at(dayBefore(year_start_));
  return *r0_;
}

const Value& GlRun::r2() {
  if (!r2_) r2_ = &rates_.at(to_);
  return *r2_;
}

// Brought forward ends the day before the period starts, but never before
// the year start (earlier periods begin with the year) nor after the to date.
const Value& GlRun::rBf() {
  if (!r_bf_) {
    Date start = period_start_ < year_start_ ? year_start_ : period_start_;
    Date end = dayBefore(start);
    r_bf_ = &rates_.at(to_ < end ? to_ : end);
  }
  return *r_bf_;
}

// The month window runs from the period start to the month end, cut at the
// to date (no later line is read).
bool GlRun::monthWindowOpen() const {
  if (month_end_.empty()) return false;
  Date end = to_ < month_end_ ? to_ : month_end_;
  return period_start_ <= end;
}

const Value& GlRun::rMonthStart() {
  if (!r_month_start_) r_month_start_ = &rates_.at(dayBefore(period_start_));
  return *r_month_start_;
}

const Value& GlRun::rMonthEnd() {
  if (!r_month_end_) r_month_end_ = &rates_.at(to_ < month_end_ ? to_ : month_end_);
  return *r_month_end_;
}

// A foreign balance-sheet line brought forward at `from_value` (its value at
// the end of the brought-forward window): the change of its value up to the
// to date is the period's, and up to the month end, from the month's start,
// the month's; the exchange differences take each change in its window.
void GlRun::revalueBroughtForward(Figures& f, double& b, double& p, double& m, const LineAmounts& line,
                                  double from_value, bool into_month) {
  double at_r2 = transactions::revaluedValue(r2(), flags_, line);
  b += from_value;
  f[kBf] += from_value;
  p += at_r2 - from_value;
  f[kPeriod] += at_r2 - from_value;
  f[kCf] += at_r2;
  xp_ -= at_r2 - from_value;
  if (into_month && monthWindowOpen() && !period_start_.empty()) {
    double change = transactions::revaluedValue(rMonthEnd(), flags_, line) -
                    transactions::revaluedValue(rMonthStart(), flags_, line);
    m += change;
    f[kMonth] += change;
    xm_ -= change;
  }
}

Figures& GlRun::reFigures(const std::string& c) {
  auto it = index_.find(re_);
  if (re_.empty() || it == index_.end())
    process::ERRRAISE(process::kSubsystemValue, 1,
                      "Retained-earnings account not among the reported accounts: " + re_);
  return accounts_[it->second].fbal.at(c);
}

// A line without a currency is in the base currency: where currencies are
// shown and totalled, its figures are the base currency's, not a second set
// under a blank code that is labelled the same.
std::string GlRun::currencyKey(const std::string& code) const {
  return code.empty() && flags_.multi_currency ? base_ : code;
}

void GlRun::noteCurrency(const std::string& c) {
  if (std::find(currencies_.begin(), currencies_.end(), c) == currencies_.end()) currencies_.push_back(c);
}

void GlRun::readChart(Table& gm) {
  // Accounts marked deleted are read too: deleting an account leaves its
  // lines in the ledger, and leaving those out would unbalance every report.
  ds::DeletedRecordsScope with_deleted(false);
  for (gm.goTop(); !gm.eof() && process::trimBlanks(gm.getString(ds::field::MCURCY)).empty(); gm.skip()) {
    ChartRow r;
    r.deleted = gm.deleted();
    r.macct = gm.getString(ds::field::MACCT);
    r.mgflag = gm.getString(ds::field::MGFLAG);
    r.matype = gm.getString(ds::field::MATYPE);
    r.mname = gm.getString(ds::field::MNAME);
    r.mname2 = gm.getString(ds::field::MNAME2);
    r.mctype = gm.getString(ds::field::MCTYPE);
    r.mgeneral = gm.getString(ds::field::MGENERAL);
    r.mlevel = gm.getNumber(ds::field::MLEVEL);
    chart_.push_back(std::move(r));
  }
}

Account accountOf(const ChartRow& r) {
  Account a;
  a.general = r.mgflag == "Y";
  a.deleted = r.deleted;
  a.ac_type = r.matype;
  a.code = process::trimBlanks(r.macct);
  a.name1 = process::trimBlanks(r.mname);
  a.name2 = process::trimBlanks(r.mname2);
  a.cash_flow_type = r.mctype;
  a.parent = process::trimBlanks(r.mgeneral);
  a.level = r.mlevel;
  return a;
}

void GlRun::firstPass() {
  // A code that has a live record is that record's; a deleted record stands
  // for its code only when no live record has it.
  std::unordered_set<std::string> live;
  for (const ChartRow& r : chart_)
    if (!r.deleted) live.insert(process::trimBlanks(r.macct));
  for (const ChartRow& r : chart_) {
    Account a = accountOf(r);
    if (a.general && !args_.include_general) continue;
    if (index_.count(a.code) || (a.deleted && live.count(a.code))) continue;
    index_.emplace(a.code, accounts_.size());
    accounts_.push_back(std::move(a));
  }
}

void GlRun::earlierLine(Account& acct, bool ie, double& b, double& p, double& m, const LineAmounts& line,
                        const std::string& date) {
  const std::string c = currencyKey(line.currency);
  noteCurrency(c);
  Figures& f = acct.fbal.at(c);
  Figures& re = reFigures(c);
  Income& inc = incomes_.at(c);
  Income& inc_base = incomes_.at(base_);
  bool multi = flags_.multi_currency;
  if (ie) {
    double booked = transactions::bookedValue(
        transactions::bookedNeedsRate(flags_, line) ? ratesOn(date) : Value(), flags_, line);
    rt_ += booked;
    inc.retained += booked;
    re[kBf] += booked;
    re[kCf] += booked;
    inc.fretained += line.fbalance;
    re[kFbf] += line.fbalance;
    re[kFcf] += line.fbalance;
  } else if (!multi) {
    b += line.balance;
    f[kBf] += line.balance;
    f[kCf] += line.balance;
  } else {
    // The revaluation up to the year start belongs to retained earnings;
    // from there on to the end of each window, to that window's differences.
    double at_r0 = transactions::revaluedValue(r0(), flags_, line);
    double booked = transactions::bookedValue(
        transactions::bookedNeedsRate(flags_, line) ? ratesOn(date) : Value(), flags_, line);
    double d = at_r0 - booked;
    rt_ -= d;
    re[kBf] -= d;
    re[kCf] -= d;
    inc_base.retained -= d;
    double at_bf = transactions::revaluedValue(rBf(), flags_, line);
    xb_ -= at_bf - at_r0;
    // A line counted in the month by its stored amount (below) is not
    // revalued into the month as well.
    bool in_month = ps_digits_ <= date && date <= me_digits_;
    revalueBroughtForward(f, b, p, m, line, at_bf, !in_month);
  }
  if (!ie) {
    f[kFbf] += line.fbalance;
    f[kFcf] += line.fbalance;
  }
  if (ps_digits_ <= date && date <= me_digits_) {
    m += line.balance;
    f[kMonth] += line.balance;
    f[kFmonth] += line.fbalance;
  }
}

void GlRun::currentLine(Account& acct, bool ie, double& b, double& p, double& m, const LineAmounts& line,
                        const std::string& date) {
  const std::string c = currencyKey(line.currency);
  noteCurrency(c);
  Figures& f = acct.fbal.at(c);
  reFigures(c);
  Income& inc = incomes_.at(c);
  bool multi = flags_.multi_currency;
  auto booked = [&] {
    return transactions::bookedValue(transactions::bookedNeedsRate(flags_, line) ? ratesOn(date) : Value(),
                                     flags_, line);
  };
  bool revalued = !ie && multi;
  if (date < ps_digits_) {
    // The difference is measured from the line's booked value, as for the
    // period's lines: a line kept at the rate of its date stores no base
    // amount, and its counterpart is booked at that rate, so measuring from
    // the stored amount would push the whole value into the differences and
    // the trial balance would no longer sum to zero.
    if (revalued) {
      double at_bf = transactions::revaluedValue(rBf(), flags_, line);
      xb_ -= at_bf - booked();
      revalueBroughtForward(f, b, p, m, line, at_bf, true);
    } else {
      double value = ie ? booked() : line.balance;
      b += value;
      f[kBf] += value;
      f[kCf] += value;
    }
    f[kFbf] += line.fbalance;
    f[kFcf] += line.fbalance;
  } else {
    double value = ie ? booked() : line.balance;
    if (revalued) {
      value = transactions::revaluedValue(r2(), flags_, line);
      xp_ -= value - booked();
    }
    p += value;
    f[kPeriod] += value;
    f[kCf] += value;
    f[kFperiod] += line.fbalance;
    f[kFcf] += line.fbalance;
    if (date <= me_digits_) {
      // In the month the line is worth its value at the month's end.
      double in_month = value;
      if (revalued) {
        in_month = transactions::revaluedValue(rMonthEnd(), flags_, line);
        xm_ -= in_month - booked();
      }
      m += in_month;
      f[kMonth] += in_month;
      f[kFmonth] += line.fbalance;
    }
  }
  if (ie) {
    inc.income += line.balance;
    inc.fincome += line.fbalance;
  }
}

bool GlRun::typeTakes(const Account& acct) const {
  bool ie = isIncomeOrExpense(acct.ac_type);
  if (type_.empty()) return true;
  if (type_ == "BS") return !ie;
  if (type_ == "PL") return ie;
  if (type_ == "CF") return acct.cash_flow_type != " ";
  return false;
}

void GlRun::detailAccount(const ChartRow& row, const LedgerLines& lines, Account& acct) {
  bool ie = isIncomeOrExpense(acct.ac_type);
  double b = 0, p = 0, m = 0;
  if (readsLines()) {
    // As a walk of the date index would: the lines before the year from the
    // account's first, then the lines from the year's first date to "to".
    LedgerLines::Lines mine = lines.of(row.macct);
    for (const LedgerLines::Line& line : mine) {
      std::string date = LedgerLines::date(line);
      if (!(date < ys_digits_)) break;
      acct.carries = true;
      earlierLine(acct, ie, b, p, m, lines.amounts(line), date);
    }
    for (size_t i = LedgerLines::lowerBound(mine, ys_digits_); i < mine.size(); ++i) {
      std::string date = LedgerLines::date(mine[i]);
      if (date > to_digits_) break;
      acct.carries = true;
      currentLine(acct, ie, b, p, m, lines.amounts(mine[i]), date);
    }
  }
  if (typeTakes(acct)) {
    acct.bf += b;
    acct.period += p;
    acct.month += m;
    acct.cf += b + p;
  }
  if (row.mgflag == " " && ie) ni_ += b + p;
}

void GlRun::addChartless(const std::vector<std::string>& codes) {
  // Lines whose code has no chart record at all (its deleted record was
  // packed away by an index rebuild, or the lines came in for a code never
  // charted) are reported as a deleted detail account without a name, so
  // that they still count and every report balances. Comment lines carry
  // the one code no account may have: they are no account's lines.
  for (const std::string& macct : codes) {
    if (process::trimBlanks(macct) == masterdata::kCommentAccountCode) continue;
    ChartRow r;
    r.deleted = true;
    r.macct = macct;
    r.mgflag = r.matype = r.mctype = " ";  // as blank one-character fields read
    chartless_.push_back(std::move(r));
  }
  for (const ChartRow& r : chartless_) {
    Account a = accountOf(r);
    if (index_.count(a.code)) continue;  // only a code stored unlike the chart's
    auto at = std::lower_bound(accounts_.begin(), accounts_.end(), a.code,
                               [](const Account& x, const std::string& code) { return x.code < code; });
    accounts_.insert(at, std::move(a));
  }
  index_.clear();
  for (size_t i = 0; i < accounts_.size(); ++i) index_.emplace(accounts_[i].code, i);
}

void GlRun::secondPass(Table& gt) {
  LedgerLines::Wanted wanted;
  wanted.with_voucher = flags_.multi_currency;
  wanted.before = ys_digits_;
  wanted.up_to = to_digits_;
  if (readsLines()) {
    for (const ChartRow& r : chart_) wanted.accounts.push_back(r.macct);
    wanted.others = true;
  }
  LedgerLines lines(gt, wanted);
  addChartless(lines.others());
  // The records that figures are read for: detail accounts, each record that
  // stands for an entry (a deleted record only where no live one has its code).
  std::vector<const ChartRow*> detail;
  for (const std::vector<ChartRow>* rows : {&chart_, &chartless_})
    for (const ChartRow& r : *rows) {
      if (r.mgflag == "Y") continue;
      auto it = index_.find(process::trimBlanks(r.macct));
      if (it != index_.end() && (rows == &chartless_ || accounts_[it->second].deleted == r.deleted))
        detail.push_back(&r);
    }
  for (const ChartRow* r : detail) detailAccount(*r, lines, accounts_[index_.at(process::trimBlanks(r->macct))]);
}

void GlRun::retainedAndDifferences() {
  auto re = index_.find(re_);
  if ((type_.empty() || (type_ == "BS" && rt_ != 0)) && !re_.empty() && re != index_.end()) {
    accounts_[re->second].bf += rt_;
    accounts_[re->second].cf += rt_;
    if (rt_ != 0) accounts_[re->second].carries = true;
  }
  // Each window's differences go to the differences account in that
  // window: brought forward, period and month are revalued at their own ends.
  auto xd = index_.find(xd_);
  bool any = xb_ != 0 || xp_ != 0 || xm_ != 0;
  if ((type_.empty() || (type_ == "PL" && any)) && !xd_.empty() && xd != index_.end()) {
    Account& a = accounts_[xd->second];
    if (any) a.carries = true;
    a.bf += xb_;
    a.period += xp_;
    a.month += xm_;
    a.cf += xb_ + xp_;
    Figures& f = a.fbal.at(base_);
    f[kBf] += xb_;
    f[kPeriod] += xp_;
    f[kMonth] += xm_;
    f[kCf] += xb_ + xp_;
  }
}

void GlRun::roundAll() {
  for (Account& a : accounts_) {
    a.bf = round2(a.bf);
    a.period = round2(a.period);
    a.month = round2(a.month);
    a.cf = round2(a.cf);
    for (auto& [c, f] : a.fbal.items)
      for (double& v : f) v = round2(v);
  }
}

void GlRun::rollUp() {
  // Sums of figures already rounded to cents are rounded again, so that a
  // total that cancels out is exactly zero and no binary noise is reported.
  auto add = [](double& to, double v) { to = round2(to + v); };
  // Every entry passes its own figures up its chain once; what a general
  // account receives from below is not passed on again, so a general account
  // whose code sorts after one of its descendants does not count that
  // descendant a second time.
  const std::vector<Account> own = accounts_;
  for (const Account& a : own) {
    std::unordered_set<std::string> visited;
    std::string g = a.parent;
    while (!g.empty() && index_.count(g) && !visited.count(g)) {
      Account& parent = accounts_[index_[g]];
      if (a.carries) parent.carries = true;
      add(parent.bf, a.bf);
      add(parent.period, a.period);
      add(parent.month, a.month);
      add(parent.cf, a.bf + a.period);
      for (const auto& [c, mine] : a.fbal.items) {
        Figures& pf = parent.fbal.at(c);
        for (FigKey k : {kBf, kPeriod, kMonth, kFbf, kFperiod, kFmonth}) add(pf[k], mine[k]);
        add(pf[kCf], mine[kBf] + mine[kPeriod]);
        add(pf[kFcf], mine[kFbf] + mine[kFperiod]);
      }
      visited.insert(g);
      g = parent.parent;
    }
  }
}

void GlRun::dropUnusedDeleted() {
  // A deleted account stays only while lines (its own, or of accounts below
  // it) are reported under it.
  std::erase_if(accounts_, [](const Account& a) { return a.deleted && !a.carries; });
}

void GlRun::suppressZero() {
  std::vector<Account> kept;
  for (Account& a : accounts_) {
    bool foreign = false;
    for (auto& [c, f] : a.fbal.items)
      if (f[kFbf] != 0 || f[kFperiod] != 0 || f[kFmonth] != 0) foreign = true;
    if (a.bf == 0 && a.period == 0 && a.month == 0 && !foreign) continue;
    auto& items = a.fbal.items;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [](const auto& cf) {
                                 const Figures& f = cf.second;
                                 return f[kBf] == 0 && f[kPeriod] == 0 && f[kMonth] == 0 && f[kFbf] == 0 &&
                                        f[kFperiod] == 0 && f[kFmonth] == 0;
                               }),
                items.end());
    kept.push_back(std::move(a));
  }
  accounts_ = std::move(kept);
}

Value GlRun::entryValue(const Account& a) const {
  Value e = Value::map();
  e.set("isGeneral", Value::boolean(a.general));
  e.set("acType", a.ac_type);
  e.set("acCode", a.code);
  e.set("acName1", a.name1);
  e.set("acName2", a.name2);
  e.set("bf", rounded(a.bf));
  e.set("period", rounded(a.period));
  e.set("month", rounded(a.month));
  e.set("cf", rounded(a.cf));
  e.set("cashFlowType", a.cash_flow_type);
  e.set("level", Value::number(a.level, 0));
  e.set("general", a.parent);
  Value fbal = Value::map();
  for (const auto& [c, f] : a.fbal.items) {
    Value fig = Value::map();
    for (int k = 0; k < kFigCount; ++k) fig.set(kFigNames[k], rounded(f[k]));
    fbal.set(c, fig);
  }
  e.set("fbal", fbal);
  if (a.deleted) e.set("isDeleted", Value::boolean(true));
  return e;
}

Value GlRun::result() const {
  Value r = Value::map();
  r.set("from", year_start_.toIso());
  r.set("to", to_.toIso());
  r.set("thisFrom", period_start_.toIso());
  r.set("thisTo", month_end_.toIso());
  r.set("includesUnposted", Value::boolean(args_.include_unposted));
  r.set("includesGeneral", Value::boolean(args_.include_general));
  r.set("includesZero", Value::boolean(args_.include_zero));
  r.set("multiCurrency", Value::boolean(flags_.multi_currency));
  r.set("baseCurrency", env_.get("baseCurrency").isNull() ? Value("") : env_.get("baseCurrency"));
  Value ccys = Value::list();
  for (const std::string& c : currencies_) ccys.asList().push(c);
  r.set("currencies", ccys);
  r.set("retainedEarning", amount(rt_));
  r.set("exchangeDifferences", amount(xb_ + xp_));
  r.set("netIncome", amount(ni_));
  Value incomes = Value::map();
  for (const auto& [c, i] : incomes_.items) {
    Value rec = Value::map();
    rec.set("retained", amount(i.retained));
    rec.set("fretained", amount(i.fretained));
    rec.set("income", amount(i.income));
    rec.set("fincome", amount(i.fincome));
    incomes.set(c, rec);
  }
  r.set("incomes", incomes);
  Value data = Value::map();
  for (const Account& a : accounts_) data.set(a.code, entryValue(a));
  r.set("data", data);
  return r;
}

Value GlRun::run() {
  resolveDates();
  {
    ds::ReadGuard books(args_.env_id);  // the ledger as it stands between writes
    ds::TableGuard gm_guard(ds::ENVOPENDB(args_.env_id, ds::table::GLMAST, "GM"));
    Table& gm = gm_guard.table();
    ds::ENVSETINDEX(gm, args_.env_id, ds::tag::GLCURCY);
    ds::TableGuard gt_guard(ds::ENVOPENDB(args_.env_id, ds::table::GLCUTRN, "GT"));
    Table& gt = gt_guard.table();
    readChart(gm);
    firstPass();
    secondPass(gt);
  }
  retainedAndDifferences();
  roundAll();
  if (args_.include_general) rollUp();
  dropUnusedDeleted();
  if (!args_.include_zero) suppressZero();
  return result();
}

}  // namespace

Date yearsEarlier(const Date& date, int years) {
  if (date.empty()) return date;
  Date d{date.year - years, date.month, date.day};
  if (!d.valid() && d.month == 2 && d.day == 29) d.day = 28;
  return d;
}

Value GETGLDATAH(const GlDataArgs& args) {
  Value env = ds::ENVBYID(args.env_id);
  GlRun run(args, env);
  return run.run();
}

Value GETGLDATA(const GlDataArgs& args) {
  Value r = GETGLDATAH(args);
  Value list = Value::list();
  for (const auto& [code, entry] : r.get("data").asMap()) list.asList().push(entry);
  r.set("data", list);
  return r;
}

process::Number GETFBAL(const Value& entry, const std::string& currency, const std::string& key) {
  Value fig = entry.get("fbal").get(currency).get(key);
  return fig.tryNumber().value_or(process::Number{0, 0});
}

ComparisonWindows comparisonWindows(const Date& to, const Date& year_start) {
  ComparisonWindows w;
  w.year_start = year_start;
  if (!w.year_start.empty() && !to.empty())
    while (to < w.year_start) w.year_start = yearsEarlier(w.year_start, 1);
  w.last_year_start = yearsEarlier(w.year_start, 1);
  w.last_year_end = dayBefore(w.year_start);
  w.this_month_start = monthStart(to);
  w.last_month_end = dayBefore(w.this_month_start);
  w.last_month_start = monthStart(w.last_month_end);
  w.month2_end = dayBefore(w.last_month_start);
  w.month2_start = monthStart(w.month2_end);
  return w;
}

}  // namespace reporting
