#include "reporting/ledger_lines.h"

#include <algorithm>

#include "datastore/catalogue.h"
#include "process/text.h"

namespace reporting {

namespace {

namespace field = datastore::field;

// Eight stored bytes (blank-padded) as a number that orders as they do.
uint64_t bytesKey(std::string_view s) {
  uint64_t k = 0;
  for (size_t i = 0; i < 8; ++i) k = (k << 8) | static_cast<unsigned char>(i < s.size() ? s[i] : ' ');
  return k;
}

bool indexOrder(const LedgerLines::Line& a, const LedgerLines::Line& b) {
  return a.stored_date != b.stored_date ? a.stored_date < b.stored_date : a.recno < b.recno;
}

}  // namespace

LedgerLines::LedgerLines(datastore::Table& t, const Wanted& wanted) {
  for (const std::string& a : wanted.accounts) account_ids_.emplace(a, static_cast<uint32_t>(account_ids_.size()));
  first_other_ = static_cast<uint32_t>(account_ids_.size());
  if (account_ids_.empty() && !wanted.others) return;  // no pass needed
  const int pos_acct = t.fieldPos(field::JACCT), pos_ccy = t.fieldPos(field::JCURCY),
            pos_date = t.fieldPos(field::JADATE), pos_bal = t.fieldPos(field::JBAL),
            pos_fbal = t.fieldPos(field::JFBAL), pos_rate = t.fieldPos(field::JEXRATE),
            pos_jrn = t.fieldPos(field::JJRNCODE), pos_vch = t.fieldPos(field::JVOUCHER);
  // Two large blocks, allocated once each on huge pages: growing lists of
  // lines would map fresh memory again and again.
  const size_t capacity = t.recCount();
  platform::BigBuffer met_buffer(capacity * sizeof(Line));
  Line* met = static_cast<Line*>(met_buffer.data());
  size_t total = 0;
  std::vector<size_t> counts(account_ids_.size() + 1, 0);
  t.scan([&](const datastore::RecordView& r) {
    if (total == capacity) return;  // appended by others during the pass
    std::string_view code = r.rawViewAt(pos_acct);
    auto it = account_ids_.find(code);
    if (it == account_ids_.end() && !wanted.others) return;
    std::string date = r.getDateAt(pos_date);
    if (!(date < wanted.before || date <= wanted.up_to)) return;
    if (it == account_ids_.end()) {
      it = account_ids_.emplace(std::string(code), static_cast<uint32_t>(account_ids_.size())).first;
      counts.push_back(0);
    }
    Line& line = met[total++];
    line.stored_date = bytesKey(r.rawViewAt(pos_date));
    line.account = it->second;
    line.recno = r.recNo();
    line.empty_date = date.empty();
    line.currency = currencyId(process::trimBlanksView(r.rawViewAt(pos_ccy)));
    line.balance = r.getNumberAt(pos_bal);
    line.fbalance = r.getNumberAt(pos_fbal);
    line.exrate = r.getNumberAt(pos_rate);
    if (wanted.with_voucher)
      line.voucher = voucherId(process::trimBlanksView(r.rawViewAt(pos_jrn)),
                               process::trimBlanksView(r.rawViewAt(pos_vch)));
    ++counts[it->second + 1];
  });
  starts_.resize(counts.size());
  for (size_t a = 1; a < counts.size(); ++a) starts_[a] = starts_[a - 1] + counts[a];
  buffer_ = platform::BigBuffer(total * sizeof(Line));
  lines_ = static_cast<Line*>(buffer_.data());
  std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
  for (size_t i = 0; i < total; ++i) lines_[next[met[i].account]++] = met[i];
  // The pass met each account's lines in record order; books are mostly
  // entered in date order, so an account often needs no sorting at all.
  for (size_t a = 0; a + 1 < starts_.size(); ++a) {
    Line* first = lines_ + starts_[a];
    Line* last = lines_ + starts_[a + 1];
    if (!std::is_sorted(first, last, indexOrder)) std::sort(first, last, indexOrder);
  }
}

LedgerLines::Lines LedgerLines::of(const std::string& account) const {
  auto it = account_ids_.find(account);
  if (it == account_ids_.end()) return {};
  return Lines(lines_ + starts_[it->second], lines_ + starts_[it->second + 1]);
}

std::vector<std::string> LedgerLines::others() const {
  std::vector<std::string> codes;
  for (const auto& [code, id] : account_ids_)
    if (id >= first_other_) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

size_t LedgerLines::lowerBound(const Lines& lines, const std::string& prefix) {
  // Dates compare on the prefix's length only (an empty prefix: every line).
  size_t n = std::min<size_t>(prefix.size(), 8);
  uint64_t mask = n == 0 ? 0 : ~uint64_t{0} << (8 * (8 - n));
  uint64_t want = bytesKey(prefix) & mask;
  auto it = std::lower_bound(lines.begin(), lines.end(), want,
                             [mask](const Line& l, uint64_t w) { return (l.stored_date & mask) < w; });
  return static_cast<size_t>(it - lines.begin());
}

std::string LedgerLines::date(const Line& line) {
  if (line.empty_date) return {};
  std::string d(8, ' ');
  for (size_t k = 0; k < 8; ++k) d[k] = static_cast<char>(line.stored_date >> (8 * (7 - k)));
  return d;
}

transactions::LineAmounts LedgerLines::amounts(const Line& l) const {
  transactions::LineAmounts a;
  a.currency = currencies_[l.currency];
  a.balance = l.balance;
  a.fbalance = l.fbalance;
  a.exrate = l.exrate;
  if (!vouchers_.empty()) {
    a.journal = vouchers_[l.voucher].first;
    a.voucher = vouchers_[l.voucher].second;
  }
  return a;
}

uint16_t LedgerLines::currencyId(std::string_view code) {
  // Few currencies: the last one met is usually the one wanted.
  if (!currencies_.empty() && currencies_[last_currency_] == code) return last_currency_;
  for (size_t i = 0; i < currencies_.size(); ++i)
    if (currencies_[i] == code) return last_currency_ = static_cast<uint16_t>(i);
  // Codes are three characters wide; garbage could still be varied enough
  // to run out of numbers, and such a table cannot be reported on.
  if (currencies_.size() > 0xFFFF) datastore::engine::raise(datastore::engine::kErrBadValue, "too many currencies");
  currencies_.emplace_back(code);
  return last_currency_ = static_cast<uint16_t>(currencies_.size() - 1);
}

uint32_t LedgerLines::voucherId(std::string_view journal, std::string_view voucher) {
  std::string key;
  key.reserve(journal.size() + 1 + voucher.size());
  key.append(journal).append(1, '\n').append(voucher);
  auto [it, added] = voucher_ids_.emplace(std::move(key), static_cast<uint32_t>(vouchers_.size()));
  if (added) vouchers_.emplace_back(std::string(journal), std::string(voucher));
  return it->second;
}

}  // namespace reporting
