// The two importers that replace the chart of accounts: the system's own
// chart workbook and the legacy product's comma-separated chart.
#include <optional>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/records.h"
#include "import/import_values.h"
#include "import/importers.h"
#include "import/legacy_text.h"
#include "import/messages.h"
#include "platform/codepage.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/text.h"

namespace import {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
using ds::Table;

// Type, balance and general_flag default to a single blank. That blank is what gets written when
// the input names no known type or no general flag.
struct Account {
  std::string code, name, type = " ", balance = " ", general_flag = " ", parent, cash_flow;
  double level = 0;
};

// The balance side of an account type.
std::string balanceSide(const std::string& type) {
  if (type == "A" || type == "E") return "D";
  if (type == "L" || type == "C" || type == "I") return "C";
  return " ";
}

void checkLevel(ImportRun& run, size_t line_no, const Account& a) {
  // The error is logged against the line, and refuseWhenErrors checks the logged errors before
  // replaceChart empties the chart.
  if (!fitsNumeric(a.level, 2, 0))
    run.error(kLogTooLarge, static_cast<int>(line_no), f::MLEVEL, std::to_string(a.level).c_str());
}

// One unit of the input: the account it holds, if any, and its progress value.
struct Unit {
  // The row number or byte offset reached; it is passed to unitDone against the run's total.
  double progress = 0;
  // Left empty for skipped rows and ill-shaped lines, which still advance progress.
  std::optional<Account> account;
};

// Empties the chart and writes the accounts, one unit at a time.
void replaceChart(ImportRun& run, const std::vector<Unit>& units, double total) {
  ImportTable& gm = run.openExclusive(ds::table::GLMAST, false, "GM");
  // Zapping before the first append means the chart is replaced, not merged with existing
  // accounts.
  gm->zap();
  for (const Unit& u : units) {
    if (const auto& a = u.account) {
      // A failed append raises kLockFailed, which ends the run part-way through writing.
      if (!gm->append()) process::raise(process::kLockFailed);
      gm->putString(f::MACCT, a->code);
      gm->putString(f::MNAME, a->name);
      gm->putString(f::MNAME2, "");
      gm->putString(f::MATYPE, a->type);
      gm->putString(f::MBTYPE, a->balance);
      gm->putString(f::MPTYPE, "Y");
      gm->putString(f::MGFLAG, a->general_flag);
      gm->putString(f::MGENERAL, a->parent);
      gm->putNumber(f::MLEVEL, a->level);
      gm->putString(f::MCTYPE, a->cash_flow);
      run.counted();
    }
    // When unitDone returns false, writing stops early; finishTables still runs with the same
    // total.
    if (!run.unitDone(u.progress, total)) break;
  }
  run.finishTables(total);
}

}  // namespace

void IMPORTCHARTOFACCOUNTSEXCEL(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlnchartofaccounts", "chartofaccounts.xlsx", [](ImportRun& run) {
    Rows rows = readInput(run, kTypeChartWorkbook).rows;
    std::vector<Unit> units;
    // Workbook rows are numbered from 1 and data starts at row 6, so n serves both as the row
    // number in messages and as the progress value. The first five rows are never read.
    for (size_t n = 6; n <= rows.size(); ++n) {
      const Row& r = rows[n - 1];
      Unit& unit = units.emplace_back();
      unit.progress = static_cast<double>(n);
      // A short row is warned about and gets no account; the seventh cell is optional and defaults
      // to empty.
      if (r.size() < 6) {
        run.warning(kLogRowSkipped, static_cast<int>(n));
        continue;
      }
      Account a;
      a.code = r[0];
      a.name = toInternal(r[1]);
      const std::string& type = r[2];
      // Only the five one-letter types are kept; any other keeps the blank type and therefore a
      // blank balance side.
      if (type == "A" || type == "L" || type == "C" || type == "I" || type == "E") a.type = type;
      a.balance = balanceSide(a.type);
      a.general_flag = r[3] == "Y" ? "Y" : " ";
      a.parent = r[4];
      // A level that is not a number reads as 0 rather than raising an error.
      a.level = ds::leadingNumber(r[5]);
      a.cash_flow = r.size() >= 7 ? r[6] : "";
      checkLevel(run, n, a);
      unit.account = std::move(a);
    }
    refuseWhenErrors(run);
    // Progress is counted in rows here, matching unit.progress = n.
    replaceChart(run, units, static_cast<double>(rows.size()));
  });
}

void IMPORTQLNCHARTOFACCOUNTS(const process::Value& task, const std::string& path, const std::string& env_id) {
  ImportRun::run(task, env_id, path, "qlnchartofaccounts", "qlnchartofaccounts", [](ImportRun& run) {
    std::string text = readInput(run, kTypeLegacyChart).text;
    struct TypeRow {
      const char* label;
      const char* type;
      const char* balance;
    };
    static const TypeRow kTypes[] = {{"Asset", "A", "D"},     {"資產", "A", "D"},     {"Liability", "L", "C"},
                                     {"負債", "L", "C"},      {"Capital", "C", "C"},  {"Revenue", "I", "C"},
                                     {"Expense", "E", "D"},   {"Other Dr", "A", "D"}, {"Other Cr", "A", "C"}};
    // Drops the first and last characters without checking that they are quotes; a field shorter
    // than two characters gives empty text.
    auto inner = [](const std::string& field) {
      return field.size() >= 2 ? field.substr(1, field.size() - 2) : std::string();
    };
    std::vector<Unit> units;
    std::vector<TextLine> lines = crlfLines(text);
    for (size_t n = 0; n < lines.size(); ++n) {
      Unit& unit = units.emplace_back();
      unit.progress = static_cast<double>(lines[n].start);
      // Each CR LF line is converted from code page 950 to UTF-8 before it is split on commas
      // outside quotes.
      std::vector<std::string> fields = splitOutsideQuotes(platform::cp950ToUtf8(lines[n].bytes), ',');
      // A line without exactly six fields still adds its unit, with no account, so progress keeps
      // moving.
      if (fields.size() != 6) continue;
      Account a;
      a.code = inner(fields[0]);
      a.name = toInternal(inner(fields[1]));
      // Each label is compared together with its surrounding double quotes; with no match, type
      // and balance keep their blank defaults.
      for (const TypeRow& t : kTypes)
        if (fields[2] == "\"" + std::string(t.label) + "\"") {
          a.type = t.type;
          a.balance = t.balance;
        }
      // The fifth field marks a general account only when it is exactly the quoted word GENERAL.
      a.general_flag = fields[4] == "\"GENERAL\"" ? "Y" : " ";
      a.parent = inner(fields[5]);
      a.level = ds::leadingNumber(inner(fields[3]));
      checkLevel(run, n + 1, a);
      unit.account = std::move(a);
    }
    refuseWhenErrors(run);
    // Progress here is in bytes: each unit's value is its line's start offset within text.
    replaceChart(run, units, static_cast<double>(text.size()));
  });
}

}  // namespace import
