// The importers of the legacy subledger listings: receivable and payable
// documents with their distribution lines, and cash receipts and payments
// with their invoice applications. Each reads the whole listing into a list
// of actions per line before the first table is opened.
#include <functional>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/records.h"
#include "import/import_values.h"
#include "import/importers.h"
#include "import/legacy_text.h"
#include "import/messages.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/text.h"
#include "transactions/journal.h"

namespace import {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;


// Removes every record of `table` (opened by the run) under journal and
// voucher (its first index is journal code + voucher number).
void deleteDocument(ImportRun& run, const char* table, const std::string& journal, const std::string& voucher) {
  run.journal().tables().withAllIndexes(table).setOrder(1);
  run.removeVoucher(table, f::JRNCODE, f::VOUCHER, journal, voucher);
}

// Adds the party (CUST or VEND, index CODE active) unless its code is there.
void ensureParty(Table& t, const std::string& code, const std::string& name) {
  if (code.empty()) return;
  if (t.seek(process::fitWidth(code, 20))) return;
  if (!t.append()) process::raise(process::kLockFailed);
  t.putString(f::CODE, code);
  t.putString(f::NAME, name);
  t.commit();
}

// The tables one run writes, in the order the actions name them.
struct Tables {
  const char* header = nullptr;  // AR, AP or CH, written through the run's journal
  const char* detail = nullptr;  // ARD, APD or CHD
  Table* cust = nullptr;
  Table* vend = nullptr;
};

using Action = std::function<void(Tables&, ImportRun&)>;

struct Unit {
  double progress = 0;
  bool starts = false;  // begins a document: the units before it are whole
  std::vector<Action> actions;
};

// Opens the run's tables (detail first, so it is packed first) and plays the
// actions unit by unit.
void play(ImportRun& run, const std::vector<Unit>& units, double total, const char* header, const char* detail,
          bool customers, bool vendors) {
  Tables t{header, detail};
  run.openExclusive(detail, true);
  run.openExclusive(header, true);
  if (customers) t.cust = run.openShared(ds::table::CUST).table;
  if (vendors) t.vend = run.openShared(ds::table::VEND).table;
  for (size_t i = 0; i < units.size(); ++i) {
    for (const Action& a : units[i].actions) a(t, run);
    bool whole = i + 1 == units.size() || units[i + 1].starts;
    if (!run.unitDone(units[i].progress, total, whole)) break;
  }
  run.finishTables(total);
}

// ---- receivables and payables ----

struct Document {
  std::string voucher, party_code, party_name, invoice, tx_date, inv_date, due_date, tx_type;
};

// Receivables (`customers` true) or payables: a document's first line has
// bytes 1 to 10 filled; its detail lines have them blank and an account in
// bytes 12 to 21. The first detail line makes the document itself, every
// later one with an amount a distribution line.
void importSubledger(ImportRun& run, const char* type, bool customers) {
  std::string text = readInput(run, type).text;
  const ListingReport& report = listingReport(type);
  const std::string journal = customers ? "AR" : "AP";
  const char* party_field = customers ? f::CUSTCODE : f::VENDCODE;
  const char* header_table = customers ? ds::table::AR : ds::table::AP;
  std::vector<Unit> units;
  std::vector<TextLine> lines = crlfLines(text);
  Document doc;
  bool pending = false;  // a first line was read and its document not written yet
  bool open = false;     // detail lines belong to a document
  for (size_t n = 0; n < lines.size(); ++n) {
    Unit& unit = units.emplace_back();
    unit.progress = static_cast<double>(lines[n].start);
    std::string line = reportLine(lines[n].bytes);
    if (passedOver(report, line)) continue;
    if (!blankAt(line, 1, 10)) {
      doc.voucher = fieldAt(line, 1, 10);
      doc.party_code = convertedAt(line, 12, 21);
      doc.party_name = convertedAt(line, 23, 47);
      doc.invoice = convertedAt(line, 49, 60);
      doc.tx_date = dateOf(run, n + 1, bytesAt(line, 62, 69));
      doc.inv_date = dateOf(run, n + 1, bytesAt(line, 72, 79));
      doc.due_date = dateOf(run, n + 1, bytesAt(line, 82, 89));
      doc.tx_type = fieldAt(line, 102, 102);
      checkCode(run, n + 1, header_table, f::VOUCHER, doc.voucher);
      checkCode(run, n + 1, header_table, party_field, doc.party_code);
      checkCode(run, n + 1, header_table, f::INVNO, doc.invoice);
      checkCode(run, n + 1, header_table, f::TXTYPE, doc.tx_type);
      pending = open = true;
      unit.starts = true;
      unit.actions.push_back([journal, voucher = doc.voucher](Tables& t, ImportRun& r) {
        deleteDocument(r, t.header, journal, voucher);
        deleteDocument(r, t.detail, journal, voucher);
      });
      continue;
    }
    if (blankAt(line, 12, 21) || !open) continue;
    std::string acct = fieldAt(line, 12, 21);
    checkCode(run, n + 1, header_table, f::ACCT, acct);
    std::string desc = toInternal(convertedAt(line, 49, 73));
    double amount = amountOf(run, n + 1, bytesAt(line, 105, 115)) - amountOf(run, n + 1, bytesAt(line, 117, 127));
    if (!fitsNumeric(amount, 16, 2)) run.error(kLogTooLarge, static_cast<int>(n + 1), f::AMOUNT, std::to_string(amount).c_str());
    if (pending || amount != 0) checkPostable(run, n + 1, acct);
    if (pending) {
      pending = false;
      unit.actions.push_back([journal, party_field, doc, acct, desc, amount, customers](Tables& t, ImportRun& r) {
        Table& h = r.journal().append(t.header);
        h.putString(f::JRNCODE, journal);
        h.putString(f::VOUCHER, doc.voucher);
        h.putDate(f::TXDATE, doc.tx_date);
        h.putString(f::TXTYPE, doc.tx_type);
        h.putString(f::INVNO, doc.invoice);
        h.putDate(f::INVDATE, doc.inv_date);
        h.putDate(f::DUEDATE, doc.due_date);
        h.putString(party_field, doc.party_code);
        h.putString(f::ACCT, acct);
        h.putString(f::DESC, desc);
        h.putNumber(f::AMOUNT, amount);
        r.counted();
        ensureParty(customers ? *t.cust : *t.vend, doc.party_code, toInternal(doc.party_name));
      });
    } else if (amount != 0) {
      unit.actions.push_back([journal, voucher = doc.voucher, acct, desc, amount](Tables& t, ImportRun& r) {
        Table& d = r.journal().append(t.detail);
        d.putString(f::JRNCODE, journal);
        d.putString(f::VOUCHER, voucher);
        d.putString(f::ACCT, acct);
        d.putString(f::DESC, desc);
        d.putNumber(f::AMOUNT, amount);
        r.counted();
      });
    }
  }
  refuseWhenErrors(run);
  play(run, units, static_cast<double>(text.size()), customers ? ds::table::AR : ds::table::AP,
       customers ? ds::table::ARD : ds::table::APD, customers, !customers);
}

// ---- cash ----

struct CashTx {
  std::string voucher, type_code, cheque, party_code, party_type, party_name, date, ref, bank;
  double total = 0;
};

// The party type as stored: the Chinese edition's words become the English ones.
std::string partyTypeWord(const std::string& converted) {
  if (converted == "客戶") return "CUSTOMER";
  if (converted == "供應商") return "VENDOR";
  return converted;
}

void importCash(ImportRun& run) {
  std::string text = readInput(run, kTypeCashJournal).text;
  const ListingReport& report = listingReport(kTypeCashJournal);
  std::vector<Unit> units;
  std::vector<TextLine> lines = crlfLines(text);
  CashTx tx;
  bool deleted = false;  // the current transaction is marked deleted in the listing
  bool open = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    Unit& unit = units.emplace_back();
    unit.progress = static_cast<double>(lines[n].start);
    std::string line = reportLine(lines[n].bytes);
    if (passedOver(report, line)) continue;
    const bool first = !blankAt(line, 2, 11);
    if (first) {
      tx.voucher = fieldAt(line, 2, 11);
      tx.type_code = fieldAt(line, 13, 15);
      tx.cheque = fieldAt(line, 19, 28);
      tx.party_code = convertedAt(line, 30, 39);
      tx.party_type = partyTypeWord(convertedAt(line, 41, 48));
      tx.party_name = convertedAt(line, 51, 70);
      tx.date = dateOf(run, n + 1, bytesAt(line, 72, 79));
      tx.ref = convertedAt(line, 81, 90);
      tx.bank = convertedAt(line, 92, 101);
      tx.total = amountOf(run, n + 1, bytesAt(line, 103, 114));
      for (const auto& [field, code] : {std::pair{f::VOUCHER, &tx.voucher}, {f::CHQ, &tx.cheque},
                                        {f::PARTYCODE, &tx.party_code}, {f::ACCT, &tx.bank}, {f::REF, &tx.ref}})
        checkCode(run, n + 1, ds::table::CH, field, *code);
      open = true;
      unit.starts = true;
      // A transaction deleted in the legacy books is passed over with its
      // applications.
      deleted = tx.party_name == "*** DELETED ***" && tx.ref == "DELETED";
      if (deleted) continue;
      checkPostable(run, n + 1, tx.bank);
      double amount = tx.type_code.starts_with("D") ? tx.total : -tx.total;
      if (!fitsNumeric(amount, 16, 2)) run.error(kLogTooLarge, static_cast<int>(n + 1), f::AMOUNT, std::to_string(amount).c_str());
      unit.actions.push_back([tx, amount](Tables& t, ImportRun& r) {
        deleteDocument(r, t.detail, "CH", tx.voucher);
        deleteDocument(r, t.header, "CH", tx.voucher);
        Table& h = r.journal().append(t.header);
        h.putString(f::JRNCODE, "CH");
        h.putString(f::VOUCHER, tx.voucher);
        h.putString(f::TXTYPE, tx.type_code.substr(0, 1));
        h.putDate(f::TXDATE, tx.date);
        h.putString(f::PARTYTYPE, tx.party_type.substr(0, 1));
        h.putString(f::PARTYCODE, tx.party_code);
        h.putString(f::ACCT, tx.bank);
        h.putString(f::CHQ, tx.cheque);
        h.putNumber(f::AMOUNT, amount);
        h.putString(f::REF, tx.ref);
        r.counted();
      });
    } else {
      if (blankAt(line, 15, 24) || !open || deleted) continue;
      checkPostable(run, n + 1, fieldAt(line, 15, 24));
      const double sign = tx.type_code.starts_with("D") ? -1 : 1;
      double applied = sign * amountOf(run, n + 1, bytesAt(line, 87, 98));
      double discount = sign * amountOf(run, n + 1, bytesAt(line, 100, 111));
      for (double v : {applied, discount})
        if (!fitsNumeric(v, 16, 2)) run.error(kLogTooLarge, static_cast<int>(n + 1), f::APPLIED, std::to_string(v).c_str());
      std::string invoice = fieldAt(line, 52, 61), acct = fieldAt(line, 15, 24), ref = fieldAt(line, 76, 85);
      for (const auto& [field, code] : {std::pair{f::INVNO, &invoice}, {f::ACCT, &acct}, {f::REF, &ref}})
        checkCode(run, n + 1, ds::table::CHD, field, *code);
      unit.actions.push_back([tx, invoice, acct, ref, applied, discount](Tables& t, ImportRun& r) {
        Table& d = r.journal().append(t.detail);
        d.putString(f::JRNCODE, "CH");
        d.putString(f::VOUCHER, tx.voucher);
        d.putString(f::PARTYTYPE, tx.party_type.substr(0, 1));
        d.putString(f::PARTYCODE, tx.party_code);
        d.putString(f::INVNO, invoice);
        d.putString(f::ACCT, acct);
        d.putNumber(f::APPLIED, applied);
        d.putNumber(f::DISCOUNTED, discount);
        d.putString(f::REF, ref);
      });
    }
    // The transaction's party joins the customers or vendors.
    if (tx.party_type.starts_with("C") || tx.party_type.starts_with("V")) {
      unit.actions.push_back([code = tx.party_code, name = toInternal(tx.party_name),
                              customer = tx.party_type.starts_with("C")](Tables& t, ImportRun&) {
        ensureParty(customer ? *t.cust : *t.vend, code, name);
      });
    }
  }
  refuseWhenErrors(run);
  play(run, units, static_cast<double>(text.size()), ds::table::CH, ds::table::CHD, true, true);
}

}  // namespace

void IMPORTQLNARJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlnarjournal", "qlnarjournal",
                 [](ImportRun& run) { importSubledger(run, kTypeArJournal, true); });
}

void IMPORTQLNAPJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlnapjournal", "qlnapjournal",
                 [](ImportRun& run) { importSubledger(run, kTypeApJournal, false); });
}

void IMPORTQLNCASHJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlnchjournal", "qlnchjournal", [](ImportRun& run) { importCash(run); });
}

}  // namespace import
