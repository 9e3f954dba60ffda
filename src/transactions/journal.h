#pragma once
// The one writer of the books. Every row of the general ledger (GLCUTRN),
// of receivable and payable documents (AR/ARD, AP/APD) and of cash documents
// (CH/CHD) is appended, rewritten or removed through a Journal: journal
// vouchers, documents, cash, the single-row endpoints and the importers.
// Start here to follow a voucher:
//
//   Journal j(env_id, "GL");
//   j.requirePostable(account);            // for every line, before a number
//   std::string number = j.takeNumber(""); // the journal's lock is held from here
//   j.post(GlRow{...});                    // each line; invisible until commit
//   j.commit();                            // every row at once, or none
//   // leaving the scope releases the lock, the row locks and the tables
//
// A journal code has one number space across vouchers and every kind of
// document: the counter of type "J" whose group is the journal code, and
// the numbers stored in GLCUTRN, AR, AP and CH.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "datastore/atomic_write.h"
#include "datastore/table_access.h"
#include "process/error.h"
#include "process/value.h"
#include "transactions/open_tables.h"

namespace transactions {

// Widths of the code fields of a row, which a request may not overrun.
inline constexpr size_t kAccountWidth = 10;
inline constexpr size_t kCurrencyWidth = 3;
inline constexpr size_t kJournalWidth = 15;
inline constexpr size_t kVoucherWidth = 10;

// The account code that marks a comment line: it posts nothing and names no
// account of the chart.
inline constexpr const char* kCommentAccount = "C";

// One GL row to be written.
struct GlRow {
  std::string account;       // "C" marks a comment line
  std::string currency;      // "" is the environment's base currency
  process::Date date;        // the empty date for none
  std::string journal, number;
  std::string description1;
  process::Number balance{0, 2};   // base currency, debit positive, credit negative
  process::Number fbalance{0, 2};  // in the row's currency, same signs
  process::Number base{1, 0};      // unit of foreign currency the rate is for
  process::Number exrate{1, 0};
  int seq = 0;  // line number of a voucher; 0 for the rows of documents
  std::string type;
  std::string reference;
  // The fields a voucher line stores only when the client sent them
  // ("postedDate", "description2", "journalNo", "user", "luDate"), as sent.
  process::Value sent_fields;
};

// journal (padded to 15) + number (padded to 10): the first part of the key
// of every order that lists a journal's documents or voucher rows.
std::string documentKey(const std::string& journal, const std::string& number);

// Record numbers of the rows of `t` whose journal code and number (fields
// `journal_field` and `number_field`) are exactly `journal` and `number`, in
// the order `tag` (journal code + number first). Codes wider than the fields
// match nothing.
std::vector<uint32_t> rowsOf(datastore::Table& t, const char* tag, const char* journal_field,
                             const char* number_field, const std::string& journal, const std::string& number);

// The GL rows of the journal code and number (every type), in GLCUSEQ order.
std::vector<uint32_t> glRowsOf(datastore::Table& glcutrn, const std::string& journal, const std::string& number);

// Why a line may not post to `account` (trimmed code): the error ("ZEP",
// 10005, "Account <code> is a general account") for a general account of
// the chart, ("ZEP", 10006, "Account <code> not found") when the chart has
// no live record of the code; none for a detail account and for the comment
// account "C". `chart` is GLMAST with its order GLMAST active.
std::optional<process::Error> postingRefusal(datastore::Table& chart, const std::string& account);

class Journal {
 public:
  // The journal `journal` (as the rows store it) of the environment. Opens
  // nothing and locks nothing yet. An empty journal code serves writers that
  // take no journal's lock: the single-row endpoints, and the importers,
  // which write several journals into tables they hold exclusively.
  Journal(std::string env_id, std::string journal);
  // An uncommitted write is dropped (its rows never show); the row and file
  // locks, the journal's lock and the tables it opened are released.
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  const std::string& envId() const { return tables_.envId(); }
  const std::string& code() const { return journal_; }
  // The tables the Journal works on, each opened once. Readers of the same
  // request share them.
  OpenTables& tables() { return tables_; }
  // GLCUTRN with every index open (writes keep them all current).
  datastore::Table& gl();
  // Uses `t`, opened by the caller (exclusively, with every index), as the
  // table `name` instead of opening it again.
  void adopt(const char* name, datastore::Table& t) { tables_.adopt(name, t); }

  // ---- the journal's lock ----
  // Writers of one journal in this process (vouchers and documents alike)
  // share it: adds that take their number from the counter hold it shared,
  // so the counter never gives a number twice while they run side by side; a
  // sent number is checked and written, and updates and deletes run, with
  // it held exclusively, so no one meets a document half replaced. Held
  // until the Journal ends. Calling again does nothing.
  void lockShared();
  void lockExclusive();

  // ---- numbers ----
  // Whether a journal voucher, any GL row or a receivable, payable or cash
  // document has the number in this journal.
  bool numberInUse(const std::string& number);
  // The number of a new voucher or document: `sent` when not empty (under
  // the exclusive lock), else the counter's next value that nothing uses
  // (under the shared lock; the counter moves past the numbers it skips).
  // Raises ("API", 4, "Already exists") for a sent number in use, ("API", 5,
  // "Lock failed") when the counter cannot be locked and the counter's
  // error when it is exhausted.
  std::string takeNumber(const std::string& sent);
  // Raises the counter of `journal` to `number` when it is behind (the
  // importers, which write numbers of their own). The change is written
  // with the counter table.
  void raiseCounter(const std::string& journal, int64_t number);

  // ---- posting rules ----
  // Raises postingRefusal's error for `account`.
  void requirePostable(const std::string& account);
  // postingRefusal for `account` in this environment's chart.
  std::optional<process::Error> refusal(const std::string& account);

  // ---- the all-or-nothing write ----
  // Appends a GL row to the open write after the posting rules (a row of no
  // amount and no account is text only and passes); the GL table then
  // stands on it. Raises the rules' errors and ("API", 5, "Lock
  // failed") when the append cannot be had; nothing shows before commit().
  datastore::Table& post(const GlRow& row);
  // Appends a row to `table` (AR, ARD, AP, APD, CH or CHD, opened with every
  // index) and stands on it, locked, for the caller to fill. Raises "Lock
  // failed".
  datastore::Table& append(const char* table);
  // Appends a row to GLCUTRN holding the mapped keys of `row` as sent: the
  // single-row endpoint, which posts without a voucher. The account the row
  // carries must be postable. The table then stands on it.
  datastore::Table& appendSent(const process::Value& row);
  // The row the table `t` stands on is rewritten with the mapped keys of
  // `row` at commit (the caller holds its record lock). An account the write
  // names must be postable.
  void rewriteSent(datastore::Table& t, const process::Value& row);
  // Rows of `table` are marked deleted at commit.
  void remove(const char* table, const std::vector<uint32_t>& rows);
  // Holds the file lock of `table` until the Journal ends: every row of a
  // voucher or document is held before the first one changes.
  void holdTable(const char* table);
  // Makes every change since the last commit durable and visible as one
  // step, and releases the locks of the appended rows. Raises the engine
  // error when the commit log cannot be written; nothing happened then.
  void commit();
  // Rows appended or removed since the last commit.
  size_t pendingRows() const { return pending_rows_; }

 private:
  datastore::AtomicWrite& write();
  datastore::Table& chart();

  std::string journal_;
  OpenTables tables_;
  std::shared_ptr<std::shared_mutex> writers_;
  std::shared_lock<std::shared_mutex> shared_;
  std::unique_lock<std::shared_mutex> exclusive_;
  std::vector<std::unique_ptr<datastore::FileLock>> held_;
  std::unique_ptr<datastore::AtomicWrite> write_;
  std::vector<datastore::Table*> appended_to_;  // tables whose last append is still locked
  size_t pending_rows_ = 0;
  std::map<std::string, std::optional<process::Error>> refusals_;  // by account code
};

}  // namespace transactions
