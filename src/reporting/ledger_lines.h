#pragma once
// The ledger lines of chosen accounts, read in one pass over the transaction
// table in record order and then put into the order of its date index:
// account, date, record number. Following the index through a large table
// costs a fetch from memory or disk per line, at a place unrelated to the
// last one; a single pass front to back costs a fraction of that, and the
// sort restores the index order, so sums are made in the same order.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datastore/table_access.h"
#include "platform/big_buffer.h"
#include "transactions/valuation.h"

namespace reporting {

class LedgerLines {
 public:
  struct Wanted {
    std::vector<std::string> accounts;  // account codes as stored (full width)
    bool others = false;                // also the lines of every account not listed
    bool with_voucher = false;          // keep journal and voucher codes
    // Lines are kept when their date (as getDateAt gives it) is before
    // `before` or not after `up_to`; other lines are of no use to the caller.
    std::string before, up_to;
  };

  struct Line {  // trivially copyable: kept in raw scratch memory
    uint64_t stored_date;  // the stored bytes as a big-endian number: ordered as the bytes are
    uint32_t account;
    uint32_t recno;
    uint32_t voucher;
    uint16_t currency;
    bool empty_date;
    double balance, fbalance, exrate;
  };
  using Lines = std::span<const Line>;  // one account's part of all lines

  // Reads the table (open; the records the deleted switch shows).
  LedgerLines(datastore::Table& table, const Wanted& wanted);

  // The lines of one account in index order (none for an account not wanted).
  Lines of(const std::string& account) const;
  // With `others`: the codes (as stored) that lines carry and the wanted
  // accounts do not have, in code order.
  std::vector<std::string> others() const;
  // The position of the first line whose stored date starts at or after `prefix`.
  static size_t lowerBound(const Lines& lines, const std::string& prefix);
  // The line's date as getDateAt gives it ("" for an empty date).
  static std::string date(const Line& line);
  transactions::LineAmounts amounts(const Line& line) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  uint16_t currencyId(std::string_view code);
  uint32_t voucherId(std::string_view journal, std::string_view voucher);

  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> account_ids_;
  // All lines, account by account; each account's start in `lines_`.
  platform::BigBuffer buffer_;
  Line* lines_ = nullptr;
  std::vector<size_t> starts_;
  uint32_t first_other_ = 0;  // the ids from here on are of accounts met, not wanted
  std::vector<std::string> currencies_;
  uint16_t last_currency_ = 0;
  std::vector<std::pair<std::string, std::string>> vouchers_;
  std::unordered_map<std::string, uint32_t> voucher_ids_;
};

}  // namespace reporting
