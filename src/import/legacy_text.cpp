/*
 * Describes the four fixed-column listing reports of the legacy exports and gives the byte-level
 * helpers their importers read them with. crlfLines cuts an export into lines, reportLine cleans
 * one, and passedOver uses the report's heading tables to decide whether the line carries data.
 * Field values come from 1-based byte ranges through bytesAt and are converted from code page 950
 * by convertedAt or fieldAt. The English heading tables are compared as raw bytes and the Chinese
 * tables only after conversion.
 */
#include "import/legacy_text.h"

#include <algorithm>

#include "import/inspection.h"
#include "platform/codepage.h"
#include "process/error.h"
#include "process/text.h"

namespace import {

namespace {

// headingOffset is 4 here and 3 for the other reports. The cash report's extra English lines are a
// rule line, a second heading and its rule, which passedOver also drops.
const ListingReport kGl{
    kTypeGlJournal, "General Ledger Listing Report", "總帳 列表", 4,
    {"Journal  Tran.                             Account",
     "Code     Number      Refer.     Date       Number     Account Name         Description              Debits       Credits      Posted"},
    {"日記帳   交易                              會計科目",
     "編號     號碼        參考       日期       號碼       名稱                 內容                     借方         貸方         已過帳"},
    {"-------- ----------- ---------- ---------- ---------- -------------------- ------------------------ ------------ ------------ -------"},
    {},
};
const ListingReport kAr{
    kTypeArJournal, "Accounts Receivable Listing", "應收帳 列表", 3,
    {"Tran  Customer                                               Trans.    Invoice   Due      Disct.   Tran",
     "No.        Code       Customer Name             Invoice #    Date      Date      Date     Avail.   Type       Debit      Credit Posted"},
    {"交易  客戶                                                   交易      發票      欠       折扣額   交易",
     "No.        編號       客戶名稱                  發票號 #     日期      日期      日期     可用的   類型       借方       貸方   已過帳"},
    {"---------- ---------- ------------------------- ------------ --------  --------  -------- -------- ---- ----------- ----------- ------"},
    {},
};
const ListingReport kAp{
    kTypeApJournal, "Accounts Payable Listing", "應付帳 列表", 3,
    {"Tran  Vendor                                                 Trans.    Invoice   Due      Disct.   Tran",
     "No.        Code       Vendor Name               Invoice #    Date      Date      Date     Avail.   Type       Debit      Credit Posted"},
    {"交易  供應商                                                 交易      發票      欠       折扣額   交易",
     "No.        編號       供應商名稱                發票號 #     日期      日期      日期     可用的   類型       借方       貸方   已過帳"},
    {"---------- ---------- ------------------------- ------------ --------  --------  -------- -------- ---- ----------- ----------- ------"},
    {},
};
const ListingReport kCash{
    kTypeCashJournal, "Cash Transaction Listing", "現金收支記錄表", 3,
    {"Tran       Tran             Paid to    Paid to   Paid to              Trans.              Bank       Total        Total      Dist",
     "No.        Type  Dep/Chk#   Code       Type      Name                 Date     Reference  Account    Amount       Discount   Type  Post"},
    {"交易       交易             收款人     收款人    收款人               交易資料            銀行       總計         總計       折扣",
     "No.        類型  存/支票#   編號       類型      名稱                 日期     參考       會計科目   金額         折扣       類型  已過"},
    {"---------- ----  ---------- ---------- --------  -------------------- -------- ---------- ---------- ------------ ---------- ----- ----",
     "Acct. No.  Account Name              Invoice #  Invoice Amt  Reference  Paid Amount  Disc. Taken",
     "---------- ------------------------- ---------- ------------ ---------- ------------ ------------"},
    {"科目號碼   科目名稱                  發票 #     發票金額     參考       收支金額     折扣金額"},
};

}  // namespace

const std::vector<ListingReport>& listingReports() {
  // The vector is built once, on first call, and its order (general ledger, receivables, payables,
  // cash) is what callers iterate.
  static const std::vector<ListingReport> reports{kGl, kAr, kAp, kCash};
  return reports;
}

// This is a linear search by exact type text; with four reports the cost is negligible.
const ListingReport& listingReport(std::string_view type) {
  for (const ListingReport& r : listingReports())
    if (type == r.type) return r;
  process::ERRRAISE(process::kSubsystemValue, 1, "Unknown listing report " + std::string(type));
}

// Each quote character flips the quoted state, so a doubled quote inside a field flips it twice
// and leaves it as it was. For example, a,"b,c",d gives a, "b,c" and d. Empty text gives one empty
// field, because the vector starts with one field.
std::vector<std::string> splitOutsideQuotes(std::string_view text, char separator) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) fields.emplace_back();
    else fields.back().push_back(c);
  }
  return fields;
}

// Only CR LF ends a line, so a lone LF stays inside the line's bytes. For "a\r\nb" the result is
// {0,"a"} and {3,"b"}. A trailing CR LF adds no empty last line.
std::vector<TextLine> crlfLines(std::string_view text) {
  std::vector<TextLine> lines;
  size_t pos = 0;
  for (;;) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) break;
    lines.push_back({pos, text.substr(pos, end - pos)});
    pos = end + 2;
  }
  // A last line without its line break is still a line of the export.
  if (pos < text.size()) lines.push_back({pos, text.substr(pos)});
  return lines;
}

// For line "ABCDEF", bytesAt(line, 3, 10) clamps to the end and gives "CDEF". A from of 0, a from
// of 7 or more, or a to below from gives an empty view.
std::string_view bytesAt(std::string_view line, size_t from, size_t to) {
  if (from == 0 || from > line.size() || to < from) return {};
  return line.substr(from - 1, std::min(to, line.size()) - from + 1);
}

std::string convertedAt(std::string_view line, size_t from, size_t to) {
  return process::trimBlanks(platform::cp950ToUtf8(bytesAt(line, from, to)));
}

std::string fieldAt(std::string_view line, size_t from, size_t to) { return convertedAt(line, from, to); }

// A range lying wholly past the line's end is empty, so it counts as blank.
bool blankAt(std::string_view line, size_t from, size_t to) {
  for (char c : bytesAt(line, from, to))
    if (c != ' ') return false;
  return true;
}

// CR and LF are dropped wherever they occur, not only at the end, before trailing blanks and tabs
// are trimmed.
std::string reportLine(std::string_view raw) {
  std::string line;
  line.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') line.push_back(c);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

// The checks run cheapest first: the raw date and time prefixes, emptiness, and the English tables
// on trimmed raw bytes. Only after these is anything converted.
bool passedOver(const ListingReport& report, std::string_view line) {
  if (line.starts_with(" Date :") || line.starts_with(" Time :")) return true;
  std::string trimmed = process::trimBlanks(line);
  if (trimmed.empty()) return true;
  auto among = [](const std::string& text, const std::vector<std::string>& pair, const std::vector<std::string>& more) {
    return std::find(pair.begin(), pair.end(), text) != pair.end() || std::find(more.begin(), more.end(), text) != more.end();
  };
  if (among(trimmed, report.english, report.englishMore)) return true;
  // Five bytes cover a leading blank and two double-byte characters of code page 950.
  std::string head = platform::cp950ToUtf8(bytesAt(line, 1, 5));
  if (head == " 日期" || head == " 時間") return true;
  if (among(process::trimBlanks(platform::cp950ToUtf8(line)), report.chinese, report.chineseMore)) return true;
  // As an example, a 50-byte line with text only in bytes 42 to 50 is passed over, since bytes 101
  // to 125 are absent and so count as blank.
  return blankAt(line, 1, 41) && blankAt(line, 101, 125);
}

}  // namespace import
