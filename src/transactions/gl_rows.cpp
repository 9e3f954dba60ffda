/*
 * Serves the single-row GLCUTRN endpoints. Reads (txGet, txList) hold the environment's read guard
 * and a table guard, and turn records into objects through a field map built once. Writes (txAdd,
 * txUpdate, txDelete) check the sent values and the lock date before anything changes. They then
 * go through a Journal with an empty code, which takes no journal lock and no number, and commit
 * once. Rows are addressed by record number sent as decimal text.
 */
#include "transactions/gl_rows.h"

#include <algorithm>
#include <cctype>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/table_access.h"
#include "process/errors.h"
#include "process/input_checks.h"
#include "process/text.h"
#include "process/utils.h"

namespace transactions {

namespace {

namespace ds = datastore;
using ds::Table;
using process::Value;

// Pairs each GLCUTRN field with its object key in answer order; with_jccy false drops JJCURCY,
// which gives the write map.
Value buildRowMap(bool with_jccy) {
  namespace f = ds::field;
  Value m = Value::map();
  const std::pair<const char*, const char*> fields[] = {
      {f::JACCT, "acCode"},       {f::JCURCY, "ccyCode"},      {f::JADATE, "txDate"},
      {f::JPDATE, "postedDate"},  {f::JJRNCODE, "journalCode"}, {f::JVOUCHER, "voucherCode"},
      {f::JDESC1, "description1"}, {f::JDESC2, "description2"}, {f::JJOURNAL, "journalNo"},
      {f::JBAL, "balance"},       {f::JSEQ, "seq"},            {f::JJCURCY, "jCcyCode"},
      {f::JBASE, "base"},         {f::JEXRATE, "exRate"},      {f::JFBAL, "fBalance"},
      {f::JUSER, "user"},         {f::JLUDATE, "luDate"},      {f::JTYPE, "type"},
      {f::JREF, "reference"}};
  for (const auto& [field, key] : fields) {
    if (!with_jccy && std::string(field) == f::JJCURCY) continue;
    m.set(field, key);
  }
  return m;
}


// Answers 0 for anything unusable: blank, non-digit, over ten digits or above UINT32_MAX. For
// example " 12 " gives 12, while "4294967296" has ten digits but exceeds UINT32_MAX and gives 0.
uint32_t recnoOf(const std::string& text) {
  std::string t = process::trimBlanks(text);
  if (t.empty() || t.size() > 10 || !std::all_of(t.begin(), t.end(), ::isdigit)) return 0;
  uint64_t n = std::stoull(t);
  return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

ds::TableHandle openRows(const std::string& env_id) {
  return ds::ENVOPENDB(env_id, ds::table::GLCUTRN, ds::table::GLCUTRN);
}

// The guard's GLCUTRN with every index open.
Table& withAllIndexes(const ds::TableGuard& guard, const std::string& env_id) {
  Table& t = guard.table();
  ds::ENVOPENALLINDEX(t, env_id, ds::table::GLCUTRN);
  return t;
}

// Stands `t` on record `recno_text`; raises "Not found" when the table has
// no such record.
Table& standOn(Table& t, const std::string& recno_text) {
  uint32_t recno = recnoOf(recno_text);
  // Bounding by recCount before goTo keeps a bad number from moving the table; 0 also stands for
  // text recnoOf refused.
  if (recno == 0 || recno > t.recCount()) process::raise(process::kNotFound);
  t.goTo(recno);
  if (t.eof()) process::raise(process::kNotFound);
  return t;
}

// The date a row would carry after `body` is stored over `stored`.
process::Date dateAfterWrite(const Value& body, const process::Date& stored) {
  // A txDate key whose value is not text keeps the stored date; text that does not parse yields
  // the empty Date{}.
  if (!body.has("txDate")) return stored;
  const std::string* text = body.get("txDate").tryText();
  if (!text) return stored;
  return process::Date::parse(*text).value_or(process::Date{});
}

process::Date storedDate(Table& t) {
  return process::Date::parse(t.getDate(ds::field::JADATE)).value_or(process::Date{});
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

const Value& glRowFieldMap() {
  // A static local is built on the first call only, and the language makes that initialisation
  // thread-safe.
  static const Value m = buildRowMap(true);
  return m;
}

const Value& glRowWriteMap() {
  static const Value m = buildRowMap(false);
  return m;
}

Value glRowObject(const Table& t) { return ds::RECORDTOHASH(t, glRowFieldMap()); }

std::string accountName(Table& gm, const std::string& code) {
  // The seek key is the code fitted to 10 plus three blanks; an account whose second name is blank
  // gives its first name followed by one blank.
  if (!gm.seek(process::fitWidth(code, 10) + "   ")) return "";
  return process::trimBlanks(gm.getString(ds::field::MNAME)) + " " + process::trimBlanks(gm.getString(ds::field::MNAME2));
}

void checkLockDate(const std::string& env_id, const process::Date& date) {
  process::Date lock = ds::envLockDate(env_id);
  // No lock date means nothing is locked; a date equal to the lock date is refused too.
  if (!lock.empty() && date <= lock)
    process::raise(process::kLockDate);
}

Value txGet(const std::string& env_id, const std::string& recno_text) {
  ds::ReadGuard books(env_id);
  ds::TableGuard guard(openRows(env_id));
  return glRowObject(standOn(guard.table(), recno_text));
}

void requireRowValues(const Value& row) {
  process::requireCodesFit(row, {{"acCode", kAccountWidth},
                                 {"ccyCode", kCurrencyWidth},
                                 {"journalCode", kJournalWidth},
                                 {"voucherCode", kVoucherWidth}});
  process::requireDateTexts(row, {"txDate", "postedDate", "luDate"});
}

Value txAdd(const std::string& env_id, const Value& body) {
  requireRowValues(body);
  // A new row has no stored date, so Date{} stands in when txDate is absent.
  checkLockDate(env_id, dateAfterWrite(body, process::Date{}));
  Journal journal(env_id, "");
  // A row that does not fit stays invisible: the write is never committed.
  Table& t = journal.appendSent(body);
  journal.commit();
  return glRowObject(t);
}

Value txUpdate(const std::string& env_id, const Value& body) {
  std::string recno_text = body.at(ds::kRecordNoKey).asText();
  requireRowValues(body);
  Journal journal(env_id, "");
  Table& t = standOn(journal.gl(), recno_text);
  // Both dates are checked, so a row can move neither out of nor into the locked period; both
  // checks run before the record lock and any write.
  checkLockDate(env_id, storedDate(t));
  checkLockDate(env_id, dateAfterWrite(body, storedDate(t)));
  // Declared after the journal, the record lock is released before the Journal ends, after the
  // commit.
  ds::RecordLock lock(t);
  journal.rewriteSent(t, body);
  journal.commit();
  return glRowObject(t);
}

void txDelete(const std::string& env_id, const std::string& recno_text) {
  Journal journal(env_id, "");
  Table& t = standOn(journal.gl(), recno_text);
  checkLockDate(env_id, storedDate(t));
  ds::RecordLock lock(t);
  // The row is only marked deleted, and only when commit runs.
  journal.remove(ds::table::GLCUTRN, {t.recNo()});
  journal.commit();
}

Value txList(const std::string& env_id, const Value& body) {
  // A body that is not a map acts as an empty request: order by voucherCode, forward, no limit, no
  // filters.
  Value b = body.isMap() ? body : Value::map();
  std::string by = b.has("by") ? b.get("by").asText() : "voucherCode";
  std::string start = b.has("start") ? b.get("start").asText() : "";
  bool backward = b.has("backward") ? b.get("backward").asBool() : false;
  bool with_deleted = b.has("includesDeleted") ? b.get("includesDeleted").asBool() : false;
  // A limit of 0 or below means no limit; a fraction is truncated.
  int64_t limit = b.has("limit") ? static_cast<int64_t>(b.get("limit").asDouble()) : 0;
  Value filters = b.get("filters");
  auto filterText = [&](const char* key) { return process::textOr(filters.get(key)); };
  std::string ac = filterText("acCode"), ccy = filterText("ccyCode"), desc = process::upperAscii(filterText("desc"));
  std::string from_text = filterText("from"), to_text = filterText("to");
  std::string from = from_text.empty() ? "" : process::Date::parse(from_text).value_or(process::Date{}).toDigits();
  std::string to = to_text.empty() ? "" : process::Date::parse(to_text).value_or(process::Date{}).toDigits();
  int step = backward ? -1 : 1;

  // Opened before the tables so that deleted rows stay hidden for the whole walk unless
  // includesDeleted is set.
  ds::DeletedRecordsScope visibility(!with_deleted);
  ds::ReadGuard books(env_id);
  ds::TableGuard guard(openRows(env_id));
  Table& t = withAllIndexes(guard, env_id);
  // With no order or the record-number key, the walk uses natural order, starting at the sent
  // record number, or else at the top or bottom.
  if (by.empty() || by == ds::kRecordNoKey) {
    t.setOrder(0);
    uint32_t n = recnoOf(start);
    if (n > 0) t.goTo(n);
    else if (step < 0) t.goBottom();
    else t.goTop();
  } else {
    // Any by other than acCode uses GLCUSEQ.
    t.setOrder(by == "acCode" ? ds::tag::GLCUACC : ds::tag::GLCUSEQ);
    if (start.empty() && step < 0) t.goBottom();
    else if (start.empty()) t.goTop();
    else t.seek(start, true);
  }
  Value data = Value::list();
  std::vector<Value>& items = data.asList().items;
  // The limit counts rows kept, not rows walked.
  while (!t.eof() && !t.bof() && (limit <= 0 || static_cast<int64_t>(items.size()) < limit)) {
    std::string date = t.getDate(ds::field::JADATE);
    // Account and currency filters match substrings; desc matches either description, upper-cased
    // in ASCII; dates compare as digit text.
    bool skip = (!ac.empty() && !contains(t.getString(ds::field::JACCT), ac)) ||
                (!ccy.empty() && !contains(t.getString(ds::field::JCURCY), ccy)) ||
                (!from_text.empty() && date < from) || (!to_text.empty() && date > to) ||
                (!desc.empty() && !contains(process::upperAscii(t.getString(ds::field::JDESC1)), desc) &&
                 !contains(process::upperAscii(t.getString(ds::field::JDESC2)), desc));
    if (!skip) {
      // A backward walk inserts at the front, so the answer stays in ascending order: walking 3,
      // 2, 1 answers [1, 2, 3].
      if (step > 0) items.push_back(glRowObject(t));
      else items.insert(items.begin(), glRowObject(t));
    }
    t.skip(step);
  }
  return data;
}

}  // namespace transactions
