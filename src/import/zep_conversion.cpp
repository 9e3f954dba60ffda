/*
 * Converts a legacy data directory in place, the multi-currency kind when the kMultiSettings file
 * is present and the single kind when only kSingleSettings is. convertZepDirectory first puts back
 * a directory left half-changed by an earlier attempt, then reads the settings file through
 * READXPF and takes the dates it needs before anything is written. It then zips the directory into
 * the backup path and copies its files into a snapshot, and runs Conversion::run, which opens
 * every table exclusively, rewrites the settings record, rates, accounts and journal lines, and
 * commits. On success the settings file is renamed with kConvertedSuffix and the snapshot is
 * dropped; on any exception the snapshot is copied back and the error is rethrown.
 */
#include "import/zep_conversion.h"

#include <cctype>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "datastore/archive.h"
#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/envpath.h"
#include "datastore/table_access.h"
#include "import/xpf.h"
#include "platform/files.h"
#include "process/clock.h"
#include "process/error.h"
#include "process/settings.h"
#include "process/tasks.h"
#include "process/text.h"

namespace import {

namespace {

namespace ds = datastore;
namespace f = datastore::field;
namespace lg = datastore::legacy;
using ds::Table;
using process::Date;
using process::Value;

// Which of the two settings files exists selects the kind of conversion; renaming it with
// kConvertedSuffix afterwards is what later attempts read as "converted".
constexpr const char* kMultiSettings = ds::envfile::AC_XBS;
constexpr const char* kSingleSettings = ds::envfile::GL_XBS;
constexpr const char* kConvertedSuffix = ds::envfile::kConvertedSuffix;
// Written last into the snapshot, so its presence means the copy is whole; restoreSnapshot never
// copies it into the directory.
constexpr const char* kSnapshotMarker = ".complete";

[[noreturn]] void failXpf(const std::string& what) { throw process::Error(process::kSubsystemXpf, 2, what); }

[[noreturn]] void failFile(const std::string& what, const std::string& path) {
  throw process::Error::runtime(process::kSubsystemFile, 1, what + " " + path, 0, "convert", {path});
}

std::string path(const std::string& dir, const std::string& name) { return ds::joinPath(dir, name); }

// An empty date stays empty. For example, an N_MONTH1 of 2024-04-01 gives a year end of
// 2024-03-31.
Date dayBefore(const Date& d) { return d.empty() ? d : Date::fromDayNumber(d.dayNumber() - 1); }

// ---- The copy of the directory an attempt can be put back from ----

std::string snapshotDirectory(const std::string& env_name) {
  // There is one snapshot per environment, under the tempPath setting, so a later attempt for the
  // same environment finds what an interrupted one left.
  return process::SETTINGS()->text("tempPath") + platform::kPathSeparator + "zep-conversion" +
         platform::kPathSeparator + env_name;
}

// Only top-level regular files count; subdirectories and symlinks are neither saved nor restored.
// A directory that cannot be listed raises a file error.
std::vector<platform::DirEntry> plainFiles(const std::string& dir) {
  std::vector<platform::DirEntry> out;
  auto entries = platform::listDirectory(dir);
  if (!entries) failFile("Cannot list", dir);
  for (const platform::DirEntry& e : *entries)
    if (!e.directory && !e.symlink) out.push_back(e);
  return out;
}

// A nonzero result of copyFile is failure. The source's modification time is set on the copy, so
// restored files keep their original times.
void copyWithTime(const std::string& from, const std::string& to, const platform::DirEntry& e) {
  if (platform::copyFile(from, to)) failFile("Cannot copy", from);
  platform::setModificationTime(to, e.modifiedSeconds, e.modifiedNanos);
}

// Copies every file of `dir` into `store`; the marker written last tells a
// later attempt that the copy is whole.
void takeSnapshot(const std::string& dir, const std::string& store) {
  // Any earlier store is removed first, so the marker written below can only vouch for this copy.
  platform::removeTree(store);
  if (platform::makeDirectories(store)) failFile("Cannot create", store);
  for (const platform::DirEntry& e : plainFiles(dir)) copyWithTime(path(dir, e.name), path(store, e.name), e);
  if (platform::writeWholeFile(path(store, kSnapshotMarker), "")) failFile("Cannot write", store);
}

// Puts `dir` back as the snapshot holds it: files the attempt added go,
// every saved file is copied back with its time.
void restoreSnapshot(const std::string& dir, const std::string& store) {
  std::set<std::string> saved;
  std::vector<platform::DirEntry> files = plainFiles(store);
  for (const platform::DirEntry& e : files)
    if (e.name != kSnapshotMarker) saved.insert(e.name);
  // Files in the directory that the snapshot does not hold were added by the attempt and are
  // deleted.
  for (const platform::DirEntry& e : plainFiles(dir))
    if (!saved.count(e.name)) platform::deleteFile(path(dir, e.name));
  for (const platform::DirEntry& e : files)
    if (e.name != kSnapshotMarker) copyWithTime(path(store, e.name), path(dir, e.name), e);
}

// A whole snapshot left behind means an attempt was cut short after it had
// begun to change the directory: put the directory back before anything else.
// When the settings file already carries its ".bak", the attempt had
// finished and only the clean-up was missed.
void recoverInterruptedAttempt(const std::string& dir, const std::string& store) {
  // Without a snapshot there is nothing to recover. A snapshot without its marker was cut short
  // while copying, before any table was opened, so the directory is left as it is and only the
  // store is removed.
  if (!platform::directoryExists(store)) return;
  bool finished = platform::fileExists(path(dir, std::string(kMultiSettings) + kConvertedSuffix)) ||
                  platform::fileExists(path(dir, std::string(kSingleSettings) + kConvertedSuffix));
  if (!finished && platform::fileExists(path(store, kSnapshotMarker))) {
    std::cout << "Restoring " << dir << " from an interrupted conversion." << std::endl;
    restoreSnapshot(dir, store);
  }
  platform::removeTree(store);
}

// ---- Tables ----

Table& openExclusive(const std::string& dir, const char* table, const char* alias, bool indexes) {
  // When `indexes` is set, every tag of the table's definition is opened as an index file. A table
  // with any order selected is set to order 1.
  ds::TableHandle h = ds::DBMUSE(path(dir, std::string(table) + ds::kTableExtension), alias, true, true);
  Table& t = ds::tableOfAlias(h.alias);
  if (indexes)
    if (const ds::TableDef* def = ds::findTable(table))
      for (const ds::TagDef& tag : def->tags) t.openIndex(path(dir, tag.name + ds::kIndexExtension));
  if (t.order() != 0) t.setOrder(1);
  return t;
}

// A legacy table that may be missing from the data set: treated as empty.
Table* openLegacy(const std::string& dir, const char* table, const char* alias) {
  // A missing file gives nullptr, and every caller then treats the table as empty.
  if (!platform::fileExists(path(dir, std::string(table) + ds::kTableExtension))) return nullptr;
  return &openExclusive(dir, table, alias, false);
}

std::string text(const Table& t, const char* field) {
  // A field the table lacks reads as "" rather than raising.
  return t.fieldPos(field) ? process::trimBlanks(t.getString(field)) : std::string();
}

double number(const Table& t, const char* field) {
  if (!t.fieldPos(field)) return 0;
  // A numeric field is read directly. Any other type is parsed through leadingNumber, and a
  // missing field gives 0.
  if (t.field(field).type == 'N') return t.getNumber(field);
  return ds::leadingNumber(t.getString(field));
}

// For example, "7" at width 5 gives "00007"; digits already as wide or wider are returned
// unchanged.
std::string leftZeros(const std::string& digits, int width) {
  return digits.size() >= static_cast<size_t>(width) ? digits : std::string(width - digits.size(), '0') + digits;
}

// The state the conversion steps share: `vars` is the map READXPF returned, the two dates come
// from readSettings, and `base` is only filled in multi-currency mode.
struct Conversion {
  std::string dir;
  bool multi = false;
  Value vars;
  std::string settings_file;
  Date year_start, year_end;
  std::string base;

  // A text variable trimmed; "" when absent or not a text.
  std::string textVar(const char* name) const {
    Value v = XPFGET(vars, name);
    const std::string* t = v.tryText();
    return t ? process::trimBlanks(*t) : "";
  }

  // Accepts a stored date or a text that parses as one. A missing, unparsable or empty date raises
  // an XPF error naming the variable and the settings file.
  Date requiredDate(const char* name) const {
    Value v = XPFGET(vars, name);
    std::optional<Date> d = v.tryDate();
    if (!d)
      if (const std::string* t = v.tryText()) d = Date::parse(process::trimBlanks(*t));
    if (!d || d->empty()) failXpf(std::string(name) + " missing in " + settings_file);
    return *d;
  }

  // The values the conversion needs from the settings file, read before
  // anything is touched.
  void readSettings() {
    // Called before the backup and the snapshot, so a settings file without these dates stops the
    // conversion with nothing touched.
    year_start = requiredDate("C_MONTH1");
    year_end = dayBefore(requiredDate("N_MONTH1"));
    if (multi) {
      base = textVar("BASE_CURCY");
    }
  }
  void run();
  void writeSettings(Table& zepx, Table* sys);
  void carryRates(Table* currencies, Table& ccy, Table& ex);
  void convertAccounts(Table& gm, Table& gt);
  void moveHistory(Table& gth, Table& gt);
  void openingLine(Table& gm, Table& gt, const std::string& ccy);
  void baseCurrencyForBlank(Table& gt) const;
};

void Conversion::run() {
  Table& zepx = openExclusive(dir, ds::table::ZEPX, "ZEPX", false);
  Table* sys = openLegacy(dir, lg::GLSYSFL, "SYS");
  Table& gm = openExclusive(dir, ds::table::GLMAST, "GM", true);
  Table& gt = openExclusive(dir, ds::table::GLCUTRN, "GT", true);
  // With its index files open, emptying the history empties them too.
  Table& gth = openExclusive(dir, ds::table::GLYRTRN, "GTH", true);
  Table* currencies = multi ? openLegacy(dir, lg::CURRENCY, "CURRENCY") : nullptr;
  Table& ccy = openExclusive(dir, ds::table::CCY, "CCY", true);
  Table& ex = openExclusive(dir, ds::table::EXRATE, "EX", true);

  // GT is emptied before convertAccounts appends the opening lines. GTH is emptied only after
  // moveHistory has copied its records into GT. No table is committed until every step has run.
  writeSettings(zepx, sys);
  if (multi) carryRates(currencies, ccy, ex);
  gt.zap();
  convertAccounts(gm, gt);
  moveHistory(gth, gt);
  gth.zap();
  for (Table* t : {&zepx, &gm, &gt, &gth, &ccy, &ex}) t->commit();
}

void Conversion::writeSettings(Table& zepx, Table* sys) {
  zepx.goTop();
  // An empty ZEPX gets one record; otherwise its first record is overwritten.
  if (zepx.eof()) zepx.append();
  std::string name = textVar("CO_NAME");
  // A name whose first byte is above 128 is passed through ZEPENCODE, which moves each byte across
  // the 128 boundary.
  if (!name.empty() && static_cast<unsigned char>(name[0]) > 128) name = ZEPENCODE(name);
  zepx.putString(f::CONAME, name);
  zepx.putDate(f::YSTART, year_start.toDigits());
  zepx.putDate(f::YEND, year_end.toDigits());
  // Both account codes are taken from the first SYS record; a missing SYS table gives empty codes.
  if (sys) sys->goTop();
  zepx.putString(f::ACEARNING, sys ? text(*sys, lg::PL_AC) : "");
  zepx.putLogical(f::MULTICCY, multi);
  if (multi) {
    zepx.putString(f::BASECCY, base);
    zepx.putString(f::ACEXDIFF, sys ? text(*sys, lg::EX_AC) : "");
  }
}

// The last day of the month "mm/yy" names (years 2000 to 2099); the empty
// date when the text names no month.
std::string rateDate(const std::string& cdate) {
  // Reads two digits at positions 0 and 3; position 2 is not checked. For "03/24" this gives month
  // 3 and year 24, so the next month starts on 2024-04-01 and the result is 2024-03-31. For
  // "12/24" the next month starts on 2025-01-01, giving 2024-12-31.
  auto digits = [&](size_t at) -> int {
    if (cdate.size() < at + 2 || !std::isdigit(static_cast<unsigned char>(cdate[at])) ||
        !std::isdigit(static_cast<unsigned char>(cdate[at + 1])))
      return -1;
    return (cdate[at] - '0') * 10 + (cdate[at + 1] - '0');
  };
  int month = digits(0), year = digits(3);
  if (month < 1 || month > 12 || year < 0) return "";
  Date next = month == 12 ? Date{2001 + year, 1, 1} : Date{2000 + year, month + 1, 1};
  return dayBefore(next).toDigits();
}

void ensureCurrency(Table& ccy, const std::string& code) {
  // The code is padded or cut to the CURCY field width for the seek. An empty code, or one already
  // present, adds nothing; a new record uses the code as its name too.
  if (code.empty() || ccy.seek(process::fitWidth(code, static_cast<size_t>(ccy.field(f::CURCY).len)))) return;
  ccy.append();
  ccy.putString(f::CURCY, code);
  ccy.putString(f::NAME, code);
}

void Conversion::carryRates(Table* currencies, Table& ccy, Table& ex) {
  std::vector<std::string> codes;
  if (currencies)
    for (currencies->goTop(); !currencies->eof(); currencies->skip(1)) {
      std::string code = text(*currencies, lg::CURCY);
      codes.push_back(code);
      ex.append();
      ex.putString(f::CURCY, code);
      ex.putDate(f::DATE, rateDate(text(*currencies, lg::CDATE)));
      ex.putNumber(f::BASE, number(*currencies, lg::CBASE));
      ex.putNumber(f::EXRATE, number(*currencies, lg::CEXRATE));
    }
  ensureCurrency(ccy, base);
  for (const std::string& code : codes) ensureCurrency(ccy, code);
}

bool isSystemAccount(const std::string& code) {
  // Matches the three fixed codes and any code with "999" at positions 4 to 6, such as "1000999".
  // These records are deleted rather than converted.
  return code == "IIII000" || code == "EEEE000" || code == "PPPP000" ||
         (code.size() >= 7 && code.compare(4, 3, "999") == 0);
}

void Conversion::baseCurrencyForBlank(Table& gt) const {
  // Only in multi-currency mode, and only for a blank line currency: the line is given the base
  // currency at rate 1, with a foreign balance equal to its base balance.
  if (!multi || !process::trimBlanks(gt.getString(f::JCURCY)).empty()) return;
  gt.putString(f::JCURCY, base);
  gt.putNumber(f::JBASE, 1);
  gt.putNumber(f::JEXRATE, 1);
  gt.putNumber(f::JFBAL, gt.getNumber(f::JBAL));
}

void Conversion::openingLine(Table& gm, Table& gt, const std::string& ccy) {
  gt.append();
  gt.putString(f::JACCT, gm.getString(f::MACCT));
  // Dated the day before the year start, in journal SU with voucher 1.
  gt.putDate(f::JADATE, dayBefore(year_start).toDigits());
  gt.putString(f::JJRNCODE, "SU");
  gt.putString(f::JVOUCHER, leftZeros("1", gt.field(f::JVOUCHER).len));
  gt.putString(f::JDESC1, "BALANCE B/F");
  gt.putNumber(f::JBAL, number(gm, lg::MCBAL0));
  gt.putString(f::JCURCY, ccy);
  gt.putNumber(f::JBASE, 1);
  gt.putNumber(f::JEXRATE, 1);
  // With no account currency, the foreign balance is the base balance MCBAL0; otherwise it is
  // MCFBAL0.
  gt.putNumber(f::JFBAL, ccy.empty() ? number(gm, lg::MCBAL0) : number(gm, lg::MCFBAL0));
  baseCurrencyForBlank(gt);
}

void Conversion::convertAccounts(Table& gm, Table& gt) {
  // The records are taken in index order first and then visited by number:
  // clearing a record's currency moves it within that order.
  struct Rec {
    uint32_t recno;
    std::string account, ccy;
  };
  std::vector<Rec> recs;
  gm.setOrder(ds::tag::GLMAST);
  for (gm.goTop(); !gm.eof(); gm.skip(1))
    recs.push_back({gm.recNo(), gm.getString(f::MACCT), text(gm, f::MCURCY)});
  // Holds the accounts that already have a record without a currency. A later currency record of
  // such an account is deleted; the first currency record of an account without one keeps its
  // place with the currency cleared. Each account then keeps one record.
  std::set<std::string> has_record;  // accounts that have their one record
  for (const Rec& r : recs)
    if (r.ccy.empty()) has_record.insert(r.account);
  uint32_t done = 0;
  for (const Rec& r : recs) {
    gm.goTo(r.recno);
    if (++done % 1000 == 0) std::cout << done << " accounts" << std::endl;
    if (isSystemAccount(process::trimBlanks(r.account))) {
      gm.deleteRecord();
      continue;
    }
    gm.putString(f::MNAME, process::trimBlanks(text(gm, f::MNAME) + " " + text(gm, f::MNAME2)));
    gm.putString(f::MNAME2, "");
    std::string type = text(gm, f::MATYPE);
    if (type.empty()) {
      std::string balance = text(gm, f::MBTYPE);
      // A blank account type is derived from the balance side: "D" gives "A", "C" gives "L", and
      // anything else leaves it blank.
      type = balance == "D" ? "A" : balance == "C" ? "L" : "";
    }
    gm.putString(f::MATYPE, type);
    // An MPTYPE of "N" makes a summary account at level 1; every other value gives level 2. Only
    // "Y" gets an opening line.
    bool summary = text(gm, f::MPTYPE) == "N";
    gm.putString(f::MGFLAG, summary ? "Y" : " ");
    gm.putNumber(f::MLEVEL, summary ? 1 : 2);
    // Written before the currency check below, so a currency record that is then deleted still
    // leaves its opening line, in its own currency.
    if (text(gm, f::MPTYPE) == "Y") openingLine(gm, gt, r.ccy);
    if (r.ccy.empty()) continue;
    if (has_record.count(r.account)) {
      gm.deleteRecord();
    } else {
      gm.putString(f::MCURCY, "");
      has_record.insert(r.account);
    }
  }
}

void Conversion::moveHistory(Table& gth, Table& gt) {
  struct Journal {
    std::unordered_map<std::string, int> numbers;  // legacy voucher -> its number here
  };
  std::map<std::string, Journal> journals;
  int width = gt.field(f::JVOUCHER).len;
  // Records are read in record order, with one journal "KQ" plus the date per day. Vouchers are
  // numbered from 1 within each journal, in the order each legacy voucher first appears. For
  // example, vouchers A7, A9, A7 on one day become 1, 2, 1. The legacy voucher is kept in JREF.
  gth.setOrder(0);
  for (gth.goTop(); !gth.eof(); gth.skip(1)) {
    std::string date = gth.getDate(f::JADATE);
    std::string journal = "KQ" + date;
    std::string legacy = text(gth, f::JVOUCHER);
    Journal& j = journals[journal];
    auto [it, fresh] = j.numbers.try_emplace(legacy, static_cast<int>(j.numbers.size()) + 1);
    gt.append();
    gt.putString(f::JACCT, gth.getString(f::JACCT));
    gt.putDate(f::JADATE, date);
    gt.putString(f::JJRNCODE, journal);
    gt.putString(f::JVOUCHER, leftZeros(std::to_string(it->second), width));
    gt.putString(f::JDESC1, gth.getString(f::JDESC1));
    gt.putNumber(f::JBAL, gth.getNumber(f::JBAL));
    gt.putString(f::JCURCY, gth.getString(f::JCURCY));
    gt.putNumber(f::JBASE, gth.getNumber(f::JBASE));
    gt.putNumber(f::JEXRATE, gth.getNumber(f::JEXRATE));
    gt.putNumber(f::JFBAL, gth.getNumber(f::JFBAL));
    gt.putString(f::JREF, legacy);
    baseCurrencyForBlank(gt);
  }
}

// Closes all tables when the scope ends, swallowing errors so that a close during unwinding cannot
// throw from the destructor.
struct CloseTables {
  ~CloseTables() {
    try {
      ds::closeAllTables();
    } catch (...) {
    }
  }
};

}  // namespace

bool ISZEPDATA(const std::string& dir) {
  // The multi-currency kind needs both the GLSYSFL table and its settings file; the single-kind
  // settings file alone is enough.
  return (platform::fileExists(path(dir, std::string(lg::GLSYSFL) + ds::kTableExtension)) &&
          platform::fileExists(path(dir, kMultiSettings))) ||
         platform::fileExists(path(dir, kSingleSettings));
}

std::string ZEPENCODE(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char b = static_cast<unsigned char>(c);
    // Bytes 32 and 160 are left alone; every other byte moves 128 up or down. For example, 0x41
    // becomes 0xC1 and back, so encoding twice gives the original text.
    if (b == 32 || b == 160) continue;
    c = static_cast<char>(b <= 127 ? b + 128 : b - 128);
  }
  return out;
}

void convertZepDirectory(const std::string& dir) {
  std::string env_name = ds::envNameOfDirectory(dir);
  std::string store = snapshotDirectory(env_name);
  // Recovery runs before the settings file is looked for, since a restore can bring that file
  // back.
  recoverInterruptedAttempt(dir, store);

  Conversion c;
  c.dir = dir;
  // When both settings files exist, the multi-currency one wins.
  if (platform::fileExists(path(dir, kMultiSettings))) {
    c.multi = true;
    c.settings_file = kMultiSettings;
  } else if (platform::fileExists(path(dir, kSingleSettings))) {
    c.settings_file = kSingleSettings;
  } else {
    std::cout << "No XBS, already converted!" << std::endl;
    return;
  }
  c.vars = READXPF(path(dir, c.settings_file));
  if (!c.vars.isMap()) failXpf(c.settings_file + " is not a saved-variable file");
  c.readSettings();
  std::cout << (c.multi ? "ZEP detected. Converting..." : "GL detected. Converting...") << std::endl;

  std::string backups = process::SETTINGS()->text("backupPath");
  platform::makeDirectories(backups);
  // The zip is named with the environment and the current time, and is written before the snapshot
  // and before any table is opened.
  ds::zipDirectoryFiles(dir, backups + platform::kPathSeparator + "AC." + env_name + ".before-conversion." +
                                 process::NOW().toDigits() + ".zip");
  takeSnapshot(dir, store);
  try {
    CloseTables close_tables;
    c.run();
    // Tables are closed before the rename, because the renamed file is what marks the directory as
    // converted to recoverInterruptedAttempt.
    ds::closeAllTables();
    std::string settings = path(dir, c.settings_file);
    if (platform::renameFile(settings, settings + kConvertedSuffix)) failFile("Cannot rename", settings);
  } catch (...) {
    try {
      ds::closeAllTables();
    } catch (...) {
    }
    restoreSnapshot(dir, store);
    platform::removeTree(store);
    throw;
  }
  // The snapshot goes only after the rename. A stop in between leaves a snapshot beside a renamed
  // settings file, which recovery treats as finished.
  platform::removeTree(store);
  // The registry read the environment's settings before they existed.
  ds::ENVBYNAME(env_name);
  std::cout << "Done." << std::endl;
}

void ZEPTOZEPX_TASK(const Value& task, const std::string& dir) {
  // The task body closes all tables even when the conversion throws.
  process::runTaskBody(task, "", [&](process::TaskLog&) {
    CloseTables close_tables;
    convertZepDirectory(dir);
  });
}

Value startZepConversionTask(const std::string& dir, const std::vector<Value>& after) {
  // The task waits for the `after` tasks before converting. `dir` and `after` are captured by
  // value, so they outlive the caller.
  return process::TASKCREATE("zeptozepx", "Converting ZEP to Zepx", "sys", [dir, after](const Value& task) {
    process::TASKWAITSTART(task, after, [&dir](const Value& t) { ZEPTOZEPX_TASK(t, dir); });
  });
}

}  // namespace import
