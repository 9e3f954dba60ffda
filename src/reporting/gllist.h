#pragma once
// The GL listing: per account and currency, the balance brought forward and
// every transaction row of a date range with running balances. The JSON
// listing and the activity report workbook both consume it row by row, so a
// listing of any length is never held in memory as a whole.
#include <string>

#include "process/value.h"

namespace reporting {

struct GlListQuery {
  std::string env_id;
  std::string from_account, to_account;  // "" = unbounded; compared on their own length
  process::Date from, to;                // the empty date = unbounded
  bool include_unposted = true;
};

// The figures of one account and currency: brought forward, debits and
// credits of the range in base currency (booked values; credits positive)
// and the same in the row currency.
struct GlListSection {
  std::string currency;  // trimmed JCURCY, "" for base-currency rows
  double bf = 0, dr = 0, cr = 0, fbf = 0, fdr = 0, fcr = 0;
};

// One entry of the listing as the walk meets it; valid only during the
// sink's entry() call (the row is read from the table on demand).
class GlListEntry {
 public:
  virtual ~GlListEntry() = default;
  // A text member of the row object, e.g. "journalCode", "voucherCode",
  // "txDate" ("yyyy-mm-dd") or "description1".
  virtual std::string text(const char* key) const = 0;
  // Appends the entry object as JSON: the row object (its "exRate" the
  // reported rate when the row has an amount), then "running", "frunning",
  // "dr" and "cr" (only for a row with an amount), "fdr" and "fcr".
  virtual void appendJson(std::string& out) const = 0;

  bool has_amount = false;  // JBAL or JFBAL is not 0
  double dr = 0, cr = 0;    // booked value split by sign (credits positive)
  double fdr = 0, fcr = 0;  // row-currency amount split by sign
  double running = 0, frunning = 0;
};

// Receives the listing in order: accounts by code, within one its currency
// sections in the order met, within one its entries by date.
class GlListSink {
 public:
  virtual ~GlListSink() = default;
  // Before the account's first section. `deleted`: the account's chart
  // record is marked deleted, or the chart has none for its code (then
  // `name1` is empty); its lines are listed all the same.
  virtual void beginAccount(const std::string& code, const std::string& name1, bool deleted) = 0;
  // The section begins; its brought-forward figures are final.
  virtual void beginSection(const GlListSection& section) = 0;
  virtual void entry(const GlListEntry& entry) = 0;
  // The section ends; its debit and credit sums are final.
  virtual void endSection(const GlListSection& section) = 0;
  virtual void endAccount() = 0;
};

// GETGLLIST: walks the detail rows of the accounts in range (only accounts
// with rows up to the to date appear) and hands them to `sink`. Rows whose
// account is deleted, or has no chart record at all, are listed under their
// code too, as the GL data lists them, so the listing's totals balance.
//
// Brought forward (rows before a given from date): the booked values and
// row-currency amounts add up, except that rows of income and expense
// accounts before the fiscal year start (the environment's "startOfYear"
// moved back whole years until it is not after the to date) are left out,
// and the retained-earnings account takes its figures from the GL data
// engine run for the window from..to (which carries earlier income and
// expense into it). Without include-unposted the engine has nothing to
// report, so that account then sums its own earlier rows like any other.
//
// Rows after the to date are passed over. Raises the missing-rate error
// ("ZEP", 10000) when a row's booked value or rate needs a rate the
// environment lacks; the sink may already have received part of the
// listing then.
void GETGLLIST(const GlListQuery& query, GlListSink& sink);

}  // namespace reporting
