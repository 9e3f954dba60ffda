#pragma once
// The financial statement workbooks: trial balance, balance sheet, income
// statement and comparative income statement, laid out from the GL data
// engine's figures. Every total counts detail accounts only; general
// accounts are shown but never added.
#include <string>

#include "process/value.h"

namespace reporting {

// What a statement is asked for. An empty date lies before every date.
struct StatementQuery {
  std::string env_id;
  process::Date to, from;
  bool unposted = false, general = false, zero = false;
};

// Each generator calls the GL data engine for the environment (year start
// = its "startOfYear", to date = `to`, period start = `from`, month end =
// `to`, the three flags), writes the workbook into a new temporary file and
// answers the file's name without directory. Errors of the engine (a
// missing exchange rate, no retained-earnings account) travel to the
// caller and leave no file behind.

// Trial balance (statement type ""): every account, debit and credit
// columns for brought forward, this period and current balance.
std::string GENTBXLSX(const StatementQuery& q);
// Balance sheet (type "BS"): assets, liabilities and capital with the
// profit of the year, exchange differences and the equity totals.
std::string GENBSXLSX(const StatementQuery& q);
// Income statement (type "PL"): income and expenses, this period and year
// to date.
std::string GENPLXLSX(const StatementQuery& q);
// Comparative income statement: month before last, last month, current
// month, year to date and last year, from four engine calls that keep zero
// accounts; `from` and `zero` are not used.
std::string GENPLCXLSX(const StatementQuery& q);

}  // namespace reporting
