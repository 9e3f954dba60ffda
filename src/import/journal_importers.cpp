// The two importers that write ledger lines: the earlier generation's
// journal CSV and the legacy general ledger listing.
#include <map>
#include <optional>
#include <unordered_map>

#include "datastore/catalogue.h"
#include "datastore/records.h"
#include "import/cell_values.h"
#include "import/import_values.h"
#include "import/importers.h"
#include "import/legacy_text.h"
#include "import/messages.h"
#include "masterdata/numbering.h"
#include "transactions/journal.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/text.h"

namespace import {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;

struct GlLine {
  std::string acct, journal, voucher, type, ref, date, desc, ccy;
  double bal = 0, base = 1, rate = 1, fbal = 0;
};


// Posts the line through the run's journal.
void appendGlLine(ImportRun& run, const GlLine& l) {
  transactions::GlRow row;
  row.account = l.acct;
  row.currency = l.ccy;
  row.date = process::Date::parse(l.date).value_or(process::Date{});
  row.journal = l.journal;
  row.number = l.voucher;
  row.description1 = l.desc;
  row.balance = {l.bal, 2};
  row.base = {l.base, 0};
  row.exrate = {l.rate, 6};
  row.fbalance = {l.fbal, 2};
  row.type = l.type;
  row.reference = l.ref;
  run.journal().post(row);
}

// Checks the numbers of a line against their fields; an error for each that
// does not fit.
void checkFits(ImportRun& run, size_t line_no, const GlLine& l) {
  const std::pair<const char*, std::pair<double, std::pair<int, int>>> checks[] = {
      {f::JBAL, {l.bal, {16, 2}}}, {f::JFBAL, {l.fbal, {16, 2}}}, {f::JBASE, {l.base, {5, 0}}},
      {f::JEXRATE, {l.rate, {9, 6}}}};
  for (const auto& [name, v] : checks)
    if (!fitsNumeric(v.first, v.second.first, v.second.second))
      run.error(kLogTooLarge, static_cast<int>(line_no), name, std::to_string(v.first).c_str());
}

// The text before the extension of a file name, trimmed.
std::string journalFromFileName(const std::string& name) {
  size_t dot = name.rfind('.');
  return process::trimBlanks(dot == std::string::npos ? name : name.substr(0, dot));
}

// The vouchers of a journal CSV, numbered per run in the order their
// references first appear (the first is 1), with the last line of each.
class CsvVouchers {
 public:
  int64_t number(const std::string& ref) {
    auto [it, fresh] = numbers_.try_emplace(ref, static_cast<int64_t>(numbers_.size()) + 1);
    if (fresh) last_line_.push_back(0);
    return it->second;
  }
  size_t& lastLine(int64_t number) { return last_line_[static_cast<size_t>(number - 1)]; }

 private:
  std::unordered_map<std::string, int64_t> numbers_;
  std::vector<size_t> last_line_;
};

// Reads the lines of a journal CSV into ledger lines of `journal`.
class CsvLineReader {
 public:
  explicit CsvLineReader(std::string journal) : journal_(std::move(journal)) {}

  // Line `line_no` (`row`) into `l`; its voucher number. The first line loses
  // a byte order mark.
  int64_t read(ImportRun& run, size_t line_no, Row& row, CsvVouchers& vouchers, GlLine& l) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (line_no == 1 && !row.empty() && row[0].starts_with(kBom)) {
      row[0].erase(0, kBom.size());
      run.info("%s", kLogBomRemoved);
    }
    auto cell = [&](size_t c) -> std::string_view { return c <= row.size() ? std::string_view(row[c - 1]) : ""; };
    l.ref = process::trimBlanks(cell(1));
    int64_t number = vouchers.number(l.ref);
    l.voucher = masterdata::documentNumber(number);
    l.acct = process::trimBlanks(cell(3));
    l.journal = journal_;
    // What the ledger stores must be UTF-8, and codes what the API would
    // take: the whole file is refused for a line that is not.
    if (line_no == 1) checkCode(run, line_no, ds::table::GLCUTRN, f::JJRNCODE, l.journal);
    checkCode(run, line_no, ds::table::GLCUTRN, f::JREF, l.ref);
    checkCode(run, line_no, ds::table::GLCUTRN, f::JACCT, l.acct);
    std::string_view date_text = process::trimBlanksView(cell(2));
    std::optional<process::Date> date = readYmdDigits(date_text);
    if (!date) run.warning(kLogBadDate, static_cast<int>(line_no), std::string(cell(2)).c_str());
    // A valid date of eight digits is its own "yyyymmdd".
    if (date && !date->empty()) l.date.assign(date_text);
    else l.date.clear();
    std::string desc = process::trimBlanks(cell(4)) + process::trimBlanks(cell(5));
    while (!desc.empty() && desc.back() == ' ') desc.pop_back();
    checkText(run, line_no, f::JDESC1, desc);
    l.desc = cutToField(toInternal(desc), ds::table::GLCUTRN, f::JDESC1);
    l.ccy = process::trimBlanks(cell(7));
    checkCode(run, line_no, ds::table::GLCUTRN, f::JCURCY, l.ccy);
    l.bal = ds::leadingNumber(cell(6));
    l.base = ds::leadingNumber(cell(8));
    l.rate = ds::leadingNumber(cell(9));
    l.fbal = ds::leadingNumber(cell(10));
    return number;
  }

 private:
  std::string journal_;
};

// One line of a general ledger listing: the voucher it replaces (on a
// voucher's first line) and the ledger line it adds, if any.
struct GlUnit {
  size_t start = 0;
  bool replaces = false;
  std::string journal, voucher;  // the voucher replaced
  std::optional<GlLine> line;
};

// Reads the lines of a general ledger listing in order: the journal,
// voucher, reference, date and type of a voucher's first line carry over to
// the lines below it.
class GlListingReader {
 public:
  // Line `line_no` into `unit`, with its warnings and errors.
  void read(ImportRun& run, size_t line_no, const TextLine& raw, GlUnit& unit) {
    unit.start = raw.start;
    unit.replaces = false;
    unit.line.reset();
    std::string line = reportLine(raw.bytes);
    if (passedOver(*report_, line)) return;
    double debit = amountOf(run, line_no, bytesAt(line, 101, 112));
    double credit = amountOf(run, line_no, bytesAt(line, 114, 125));
    double amount = debit - credit;
    if (!blankAt(line, 1, 42)) {
      current_.journal = fieldAt(line, 1, 8);
      current_.voucher = fieldAt(line, 10, 19);
      current_.ref = convertedAt(line, 22, 31);
      current_.date = dateOf(run, line_no, bytesAt(line, 33, 40));
      checkCode(run, line_no, ds::table::GLCUTRN, f::JJRNCODE, current_.journal);
      checkCode(run, line_no, ds::table::GLCUTRN, f::JVOUCHER, current_.voucher);
      // Every journal's vouchers are replaced by their number, so that a
      // second import of the same listing stores its lines once.
      unit.replaces = !current_.journal.empty() || !current_.voucher.empty();
      unit.journal = current_.journal;
      unit.voucher = current_.voucher;
      current_.type = "";
      if (!blankAt(line, 1, 8)) {
        if (current_.journal == "CH") current_.type = amount < 0 ? "R" : "P";
        else if (current_.journal == "AR" || current_.journal == "AP") current_.type = current_.journal;
      }
    }
    std::string acct = fieldAt(line, 44, 53);
    if ((!current_.journal.empty() || !current_.voucher.empty()) && !acct.empty() && amount != 0) {
      checkCode(run, line_no, ds::table::GLCUTRN, f::JACCT, acct);
      GlLine& l = unit.line.emplace(current_);
      l.acct = acct;
      l.desc = toInternal(convertedAt(line, 76, 99));
      l.bal = l.fbal = amount;
      checkFits(run, line_no, l);
      checkPostable(run, line_no, l.acct);
    }
  }

 private:
  const ListingReport* report_ = &listingReport(kTypeGlJournal);
  GlLine current_;
};

}  // namespace

void IMPORTZEPJOURNALCSV(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlngljournal", "qlngljournal", [](ImportRun& run) {
    // The file is read twice and never held whole: a first pass checks every
    // line, numbers the vouchers and finds the last line of each; the second
    // writes.
    InputRows input(run, kTypeJournalCsv);
    CsvVouchers vouchers;
    CsvLineReader reader(journalFromFileName(run.fileName()));
    Row row;
    GlLine l;
    size_t lines = 0;
    while (input.next(row)) {
      int64_t number = reader.read(run, ++lines, row, vouchers, l);
      checkFits(run, lines, l);
      checkPostable(run, lines, l.acct);
      vouchers.lastLine(number) = lines;
    }
    refuseWhenErrors(run);

    run.openExclusive(ds::table::NUM, false, ds::table::NUM);
    ImportTable& gt = run.openExclusive(ds::table::GLCUTRN, true, "GT");
    // Only appends follow: no index cursor needs to stay on the new rows.
    gt->setOrder(0);
    input.rewind();
    ImportRun::Rereading again(run);
    const double total = static_cast<double>(lines);
    // A voucher's lines need not be next to each other: the run may stop or
    // commit after a line only when no voucher begun so far has lines after it.
    size_t open_until = 0;
    for (size_t n = 1; input.next(row); ++n) {
      int64_t number = reader.read(run, n, row, vouchers, l);
      appendGlLine(run, l);
      run.counted();
      open_until = std::max(open_until, vouchers.lastLine(number));
      if (!run.unitDone(static_cast<double>(n), total, open_until == n)) break;
    }
    // The pack that ends the run rebuilds the indexes in memory: the
    // vouchers' numbers give their memory back first.
    vouchers = CsvVouchers();
    run.finishTables(total);
  });
}

void IMPORTQLNGLJOURNAL(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlngljournal", "qlngljournal", [](ImportRun& run) {
    std::string text = readInput(run, kTypeGlJournal).text;
    std::vector<TextLine> lines = crlfLines(text);
    // The lines are read twice: a first pass checks them all, the second
    // reads them again and writes.
    GlUnit unit;
    GlListingReader checking;
    for (size_t n = 0; n < lines.size(); ++n) checking.read(run, n + 1, lines[n], unit);
    refuseWhenErrors(run);

    run.openExclusive(ds::table::NUM, false, ds::table::NUM);
    ImportTable& gt = run.openExclusive(ds::table::GLCUTRN, true, "GT");
    gt->setOrder(ds::tag::GLCUSEQ);
    ImportRun::Rereading again(run);
    GlListingReader reader;
    std::map<std::string, int64_t> highest;  // journal -> highest voucher number written
    const double total = static_cast<double>(text.size());
    // A unit is done once the next one is read: only a next unit that
    // replaces a voucher (or the end) makes the vouchers written so far whole.
    std::optional<size_t> done_start;
    bool stopped = false;
    for (size_t n = 0; n < lines.size(); ++n) {
      reader.read(run, n + 1, lines[n], unit);
      stopped = done_start && !run.unitDone(static_cast<double>(*done_start), total, unit.replaces);
      if (stopped) break;
      if (unit.replaces) run.removeVoucher(ds::table::GLCUTRN, f::JJRNCODE, f::JVOUCHER, unit.journal, unit.voucher);
      if (unit.line) {
        appendGlLine(run, *unit.line);
        run.counted();
        int64_t number = static_cast<int64_t>(ds::leadingNumber(unit.line->voucher));
        int64_t& top = highest[unit.line->journal];
        top = std::max(top, number);
      }
      done_start = unit.start;
    }
    if (done_start && !stopped) run.unitDone(static_cast<double>(*done_start), total, true);
    // The journals' counters move past the numbers imported, so vouchers
    // entered later do not take them again.
    for (const auto& [journal, number] : highest)
      if (number > 0) run.journal().raiseCounter(journal, number);
    run.finishTables(total);
  });
}

}  // namespace import
