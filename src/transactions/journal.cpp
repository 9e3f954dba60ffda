#include "transactions/journal.h"

#include "datastore/catalogue.h"
#include "masterdata/numbering.h"
#include "process/errors.h"
#include "process/shared_registry.h"
#include "process/text.h"
#include "transactions/gl_rows.h"

namespace transactions {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;
using process::Value;

constexpr const char* kCounterType = "J";

// The tables whose numbers share a journal's number space, each with its
// order by journal code and number.
struct NumberSpace {
  const char* table;
  const char* tag;
};
constexpr NumberSpace kNumberSpaces[] = {{ds::table::GLCUTRN, ds::tag::GLCUSEQ},
                                         {ds::table::AR, ds::tag::ARSEQ},
                                         {ds::table::AP, ds::tag::APSEQ},
                                         {ds::table::CH, ds::tag::CHSEQ}};

// The lock of one journal's writers in this process, one per environment and
// journal code. Keep the pointer while the mutex is locked: a mutex nobody
// holds a pointer to is gone.
std::shared_ptr<std::shared_mutex> journalWriters(const std::string& env_id, const std::string& journal) {
  static process::SharedRegistry<std::shared_mutex, std::string> writers;
  return writers.get(env_id + '\n' + journal);
}

// The keys of a GL row object the Journal fills from a GlRow's named fields.
Value rowValue(const GlRow& r) {
  Value row = r.sent_fields.isMap() ? r.sent_fields : Value::map();
  row.set("acCode", r.account);
  row.set("ccyCode", r.currency);
  row.set("txDate", r.date.toIso());
  row.set("journalCode", r.journal);
  row.set("voucherCode", r.number);
  row.set("description1", r.description1);
  row.set("balance", Value::number(r.balance));
  row.set("seq", Value::integer(r.seq));
  row.set("base", Value::number(r.base));
  row.set("exRate", Value::number(r.exrate));
  row.set("fBalance", Value::number(r.fbalance));
  row.set("type", r.type);
  row.set("reference", r.reference);
  return row;
}

// The account a GL row object names, as the row will store it.
std::string accountOf(const Value& row) {
  const std::string* text = row.get("acCode").tryText();
  return text ? process::trimBlanks(process::fitWidth(*text, kAccountWidth)) : "";
}

}  // namespace

std::string documentKey(const std::string& journal, const std::string& number) {
  return process::fitWidth(journal, kJournalWidth) + process::fitWidth(number, kVoucherWidth);
}

std::vector<uint32_t> rowsOf(Table& t, const char* tag, const char* journal_field, const char* number_field,
                             const std::string& journal, const std::string& number) {
  std::vector<uint32_t> rows;
  if (journal.size() > kJournalWidth || number.size() > kVoucherWidth) return rows;
  t.setOrder(tag);
  std::string key = documentKey(journal, number);
  for (t.seek(key); !t.eof() && t.getString(journal_field) + t.getString(number_field) == key; t.skip())
    rows.push_back(t.recNo());
  return rows;
}

std::vector<uint32_t> glRowsOf(Table& glcutrn, const std::string& journal, const std::string& number) {
  return rowsOf(glcutrn, ds::tag::GLCUSEQ, f::JJRNCODE, f::JVOUCHER, journal, number);
}

std::optional<process::Error> postingRefusal(Table& chart, const std::string& account) {
  if (account == kCommentAccount) return std::nullopt;
  // The first record of the code is its blank-currency one, which the
  // reports read; a record marked deleted is no account to post to.
  bool found = account.size() <= kAccountWidth && chart.seek(process::fitWidth(account, kAccountWidth)) &&
               process::trimBlanks(chart.getString(f::MACCT)) == account && !chart.deleted();
  if (!found) return process::formattedError(process::kAccountNotFound, account);
  if (process::trimBlanks(chart.getString(f::MGFLAG)) == "Y")
    return process::formattedError(process::kGeneralAccount, account);
  return std::nullopt;
}

Journal::Journal(std::string env_id, std::string journal) : journal_(std::move(journal)), tables_(std::move(env_id)) {}

Journal::~Journal() {
  // The write goes first (uncommitted, its rows stay invisible), then the
  // row and file locks, then the journal's lock; the tables close last.
  write_.reset();
  for (Table* t : appended_to_) t->unlock();
  held_.clear();
  if (exclusive_.owns_lock()) exclusive_.unlock();
  if (shared_.owns_lock()) shared_.unlock();
}

Table& Journal::gl() { return tables_.withAllIndexes(ds::table::GLCUTRN); }

Table& Journal::chart() { return tables_.withIndex(ds::table::GLMAST, ds::tag::GLMAST); }

void Journal::lockShared() {
  if (shared_.owns_lock() || exclusive_.owns_lock()) return;
  if (!writers_) writers_ = journalWriters(envId(), journal_);
  shared_ = std::shared_lock<std::shared_mutex>(*writers_);
}

void Journal::lockExclusive() {
  if (exclusive_.owns_lock()) return;
  if (!writers_) writers_ = journalWriters(envId(), journal_);
  // A shared hold cannot be raised in place; no number was taken under it.
  if (shared_.owns_lock()) shared_.unlock();
  exclusive_ = std::unique_lock<std::shared_mutex>(*writers_);
}

bool Journal::numberInUse(const std::string& number) {
  std::string key = documentKey(journal_, number);
  for (const NumberSpace& space : kNumberSpaces)
    if (tables_.withIndex(space.table, space.tag).seek(key)) return true;
  return false;
}

std::string Journal::takeNumber(const std::string& sent) {
  if (!sent.empty()) {
    lockExclusive();
    if (numberInUse(sent)) process::raise(process::kAlreadyExists);
    return sent;
  }
  lockShared();
  Table& num = tables_.counters();
  std::string number;
  do {
    number = masterdata::documentNumber(masterdata::NUMGETNEXT(num, kCounterType, journal_));
  } while (numberInUse(number));
  return number;
}

void Journal::raiseCounter(const std::string& journal, int64_t number) {
  masterdata::NUMSETLASTGT(tables_.counters(), kCounterType, journal, number);
}

std::optional<process::Error> Journal::refusal(const std::string& account) {
  auto it = refusals_.find(account);
  if (it == refusals_.end()) it = refusals_.emplace(account, postingRefusal(chart(), account)).first;
  return it->second;
}

void Journal::requirePostable(const std::string& account) {
  if (std::optional<process::Error> e = refusal(account)) throw *e;
}

ds::AtomicWrite& Journal::write() {
  if (!write_) write_ = std::make_unique<ds::AtomicWrite>(envId());
  return *write_;
}

Table& Journal::append(const char* table) {
  Table& t = tables_.withAllIndexes(table);
  if (!write().append(t)) process::raise(process::kLockFailed);
  // An append locks its new row and releases the row before it.
  bool known = false;
  for (Table* a : appended_to_) known = known || a == &t;
  if (!known) appended_to_.push_back(&t);
  ++pending_rows_;
  return t;
}

Table& Journal::post(const GlRow& row) {
  // A row of no amount that names no account (a payable document of text
  // only) posts nothing to anyone.
  bool text_only = row.account.empty() && row.balance.value == 0 && row.fbalance.value == 0;
  if (!text_only) requirePostable(row.account);
  Table& t = append(ds::table::GLCUTRN);
  ds::HASHTORECORD(t, rowValue(row), glRowWriteMap());
  return t;
}

Table& Journal::appendSent(const Value& row) {
  requirePostable(accountOf(row));
  Table& t = append(ds::table::GLCUTRN);
  ds::HASHTORECORD(t, row, glRowWriteMap());
  return t;
}

void Journal::rewriteSent(Table& t, const Value& row) {
  // A row keeps the account it was stored with unless the write names one.
  if (row.has("acCode")) requirePostable(accountOf(row));
  ds::HASHTORECORD(t, row, glRowWriteMap());
  write().rewrite(t);
  ++pending_rows_;
}

void Journal::remove(const char* table, const std::vector<uint32_t>& rows) {
  Table& t = tables_.withAllIndexes(table);
  for (uint32_t r : rows) write().remove(t, r);
  pending_rows_ += rows.size();
}

void Journal::holdTable(const char* table) {
  held_.push_back(std::make_unique<ds::FileLock>(tables_.withAllIndexes(table)));
}

void Journal::commit() {
  if (write_) write_->commit();
  write_.reset();
  pending_rows_ = 0;
  // The appends held their new records' locks until here.
  for (Table* t : appended_to_) t->unlock();
  appended_to_.clear();
}

}  // namespace transactions
