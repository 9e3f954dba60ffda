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

// Receives the listing in order: accounts by code, within one its currency
// sections in the order met, within one its entries by date.
class GlListSink {
 public:
  virtual ~GlListSink() = default;
  // Before the account's first section.
  virtual void beginAccount(const std::string& code, const std::string& name1) = 0;
  // The section begins; its brought-forward figures are final.
  virtual void beginSection(const GlListSection& section) = 0;
  // One entry: the row object followed by "running", "frunning", "dr",
  // "cr" (only for a row with an amount), "exRate" (the reported rate for a
  // row with an amount), "fdr" and "fcr".
  virtual void entry(const process::Value& entry) = 0;
  // The section ends; its debit and credit sums are final.
  virtual void endSection(const GlListSection& section) = 0;
  virtual void endAccount() = 0;
};

// GETGLLIST: walks the detail rows of the accounts in range (only accounts
// with rows up to the to date appear) and hands them to `sink`.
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
