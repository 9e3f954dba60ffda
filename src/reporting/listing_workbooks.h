#pragma once
// The listing workbooks: the journal listing (vouchers with their lines and
// totals) and the activity report (the GL listing laid out as a sheet).
#include <string>

#include "process/value.h"

namespace reporting {

// GENJLXLSX: every voucher of the journals from..to (bounds compared on
// their own length) dated within the date texts (passed to the voucher
// listing engine as received; "" for no bound), written into a new
// temporary workbook; answers its file name without directory. Raises the
// missing-rate error of the valuation rules.
std::string GENJLXLSX(const std::string& env_id, const std::string& from_journal, const std::string& to_journal,
                      const std::string& from_date, const std::string& to_date);

// GENACTIVITYREPORTXLSX: the GL listing of the accounts from..to over the
// dates from..to (empty dates: no bound), unposted rows included, written
// row by row into a new temporary workbook; answers its file name.
std::string GENACTIVITYREPORTXLSX(const std::string& env_id, const std::string& from_account,
                                  const std::string& to_account, const process::Date& from, const process::Date& to);

}  // namespace reporting
