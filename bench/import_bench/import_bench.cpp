// Measures the importers on large inputs: an earlier-generation journal CSV
// (default 1,000,000 lines) and a general ledger listing (default 100,000
// lines), each from the file in the inbox to the packed table with the file
// deleted, against SQLite importing the same rows into a table with the same
// four indexes inside one transaction. Every run happens in a child process
// so that its peak memory is its own.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/engine/table.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "import/importers.h"
#include "process/settings.h"
#include "process/tasks.h"

namespace fs = std::filesystem;
namespace ds = datastore;
using process::Value;

namespace {

using Clock = std::chrono::steady_clock;

// Figures of one child run. A default Figures, with ok false, comes back when the pipe cannot be
// made.
struct Figures {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system
  // Filled from ru_maxrss, which Linux reports in KiB.
  long peak_kib = 0;
  bool ok = false;
};

// Runs `work` in a child process; its wall time and peak resident memory.
Figures inChild(const std::function<bool()>& work) {
  // The pipe carries "ok seconds" as text from child to parent. The child times only work(), so
  // fork and wait are not counted.
  int fds[2];
  if (pipe(fds) != 0) return {};
  // What the parent printed but has not flushed would be printed again by the child.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto t0 = Clock::now();
    bool ok = work();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%d %.6f", ok ? 1 : 0, s);
    (void)!write(fds[1], buf, static_cast<size_t>(n));
    // _exit skips destructors, atexit handlers and stdio flushing, so nothing the child inherited
    // runs or prints twice.
    _exit(0);
  }
  // The parent closes its write end, so read returns end of file if the child dies without
  // writing.
  close(fds[1]);
  // The zeroed buffer and the read of size-1 keep a terminator for sscanf. On an empty read, ok
  // stays 0 and f.ok is false.
  char buf[64] = {};
  (void)!read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  // wait4 reaps this child and fills rusage with its own peak memory and CPU time, not the
  // parent's.
  wait4(pid, &status, 0, &usage);
  Figures f;
  int ok = 0;
  std::sscanf(buf, "%d %lf", &ok, &f.seconds);
  f.ok = ok == 1;
  f.peak_kib = usage.ru_maxrss;
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  f.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return f;
}

struct Row {
  std::string ref, date, acct, desc, jrn, voucher;
  double amount;
};

// Row i is fully determined by i. Rows 0-3 share voucher "1" and ref "R1". Day i%336 maps onto 12
// months of 28 days: i = 29 gives "20240202". Accounts fall in 1000-1499. The amount is
// ((i*104729)%2000000 - 1000000) cents, so i = 1 gives -8952.71.
Row makeRow(size_t i) {
  Row r;
  r.voucher = std::to_string(i / 4 + 1);
  r.ref = "R" + r.voucher;
  unsigned day = static_cast<unsigned>(i % 336);
  char date[16];
  std::snprintf(date, sizeof date, "2024%02u%02u", 1 + day / 28, 1 + day % 28);
  r.date = date;
  r.acct = std::to_string(1000 + (i * 7919) % 500);
  r.desc = "Transaction " + std::to_string(i) + " for account";
  r.jrn = "GL";
  r.amount = static_cast<double>(static_cast<long>((i * 104729) % 2000000) - 1000000) / 100.0;
  return r;
}

std::string amountText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Ten fields per line: ref, date, account, description, empty, amount, empty, 1, 1, amount.
// sqliteImport maps them by position. No field contains a comma.
void writeCsv(const std::string& path, size_t rows) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < rows; ++i) {
    Row r = makeRow(i);
    std::string a = amountText(r.amount);
    out << r.ref << ',' << r.date << ',' << r.acct << ',' << r.desc << ",," << a << ",,1,1," << a << "\r\n";
  }
}

// Bytes `text` placed at 1-based column `from` of `line`.
void place(std::string& line, size_t from, const std::string& text) {
  // Pads with spaces up to the end of the text, then overwrites. from must be at least 1. On an
  // empty line, placing "1234" at 44 gives 43 spaces then "1234".
  if (line.size() < from - 1 + text.size()) line.resize(from - 1 + text.size(), ' ');
  line.replace(from - 1, text.size(), text);
}

// Each group of four rows opens with journal, zero-padded 10-digit voucher, ref and date. Every
// line has account at 44 and at most 24 description characters at 76. Amounts are right-aligned,
// ending at column 112 for positive and 125 for negative amounts.
void writeGlListing(const std::string& path, size_t lines) {
  std::ofstream out(path, std::ios::binary);
  std::string title(49, ' ');
  title += "General Ledger Listing Report";
  out << " Date : 31/01/24\r\n Time : 09:15:00\r\n\r\n" << title << "\r\n\r\n\r\n\r\n"
      << "Journal  Tran.                             Account\r\n"
      << "Code     Number      Refer.     Date       Number     Account Name         Description              "
         "Debits       Credits      Posted\r\n";
  for (size_t i = 0; i < lines; ++i) {
    Row r = makeRow(i);
    std::string line;
    if (i % 4 == 0) {
      place(line, 1, r.jrn);
      place(line, 10, std::string(10 - r.voucher.size(), '0') + r.voucher);
      place(line, 22, r.ref);
      // "yyyymmdd" becomes "dd/mm/yy": "20240202" gives "02/02/24".
      place(line, 33, r.date.substr(6, 2) + "/" + r.date.substr(4, 2) + "/" + r.date.substr(2, 2));
    }
    place(line, 44, r.acct);
    place(line, 76, r.desc.substr(0, 24));
    std::string a = amountText(std::abs(r.amount));
    place(line, r.amount >= 0 ? 113 - a.size() : 126 - a.size(), a);
    out << line << "\r\n";
  }
}

// Runs inside the child, so creating the tables and their index files counts toward our side's
// figures. closeAllTables releases what ENVOPENDB opened before the import starts.
void prepareEnvironment(const std::string& root) {
  fs::create_directories(root + "/db/acme");
  ds::UPGRADEALLDB(root + "/db/acme");
  for (const ds::TableDef* t : ds::indexedTables()) {
    ds::TableGuard g(ds::ENVOPENDB("acme", t->name, "", false));
    for (const ds::TagDef& tag : t->tags) ds::ENVCREATEINDEX("acme", tag.name, tag.expression, tag.unique);
  }
  ds::closeAllTables();
}

// Success needs a completed task and the input file no longer existing. A failed status also
// prints the task's message.
bool runImporter(void (*importer)(const Value&, const std::string&, const std::string&), const std::string& path) {
  Value task = process::TASKCREATE("bench", "import", "bench", [&](const Value& t) { importer(t, path, "acme"); });
  process::TASKWAIT({task}, true);
  Value end = process::taskSnapshot(task);
  if (end.get("status").asInt() != process::kTaskCompleted)
    std::fprintf(stderr, "import failed: %s\n", end.get("message").asText().c_str());
  return end.get("status").asInt() == process::kTaskCompleted && !fs::exists(path);
}

// SQLite: the rows of a CSV file of the journal layout, read and inserted
// with one prepared statement inside one transaction.
bool sqliteImport(const std::string& db_path, const std::string& csv_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  const char* schema =
      "CREATE TABLE glcutrn(jacct TEXT, jcurcy TEXT, jadate TEXT, jjrncode TEXT, jvoucher TEXT, jdesc1 TEXT,"
      " jbal REAL, jseq INTEGER, jbase REAL, jexrate REAL, jfbal REAL, jtype TEXT, jref TEXT);"
      "CREATE INDEX glcuseq ON glcutrn(jjrncode, jvoucher, jseq);"
      "CREATE INDEX glcuunq ON glcutrn(jjrncode, jvoucher);"
      "CREATE INDEX glcuacc ON glcutrn(jacct, jcurcy, jadate);"
      "CREATE INDEX glcudate ON glcutrn(jacct, jadate);";
  // The schema fails on an existing table. main removes root first, and each run uses its own
  // file.
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO glcutrn VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9, ?10, '', ?11)", -1, &ins,
                     nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  std::ifstream in(csv_path, std::ios::binary);
  std::string line;
  // The journal code is the file stem: "JV.csv" gives "JV", "GL.csv" gives "GL".
  std::string jrn = fs::path(csv_path).stem().string();
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> c;
    size_t p = 0;
    // Splits on every comma and keeps empty fields: "a,,b" gives "a", "", "b".
    for (;;) {
      size_t comma = line.find(',', p);
      c.push_back(line.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
      if (comma == std::string::npos) break;
      p = comma + 1;
    }
    if (c.size() < 10) continue;
    sqlite3_bind_text(ins, 1, c[2].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, c[6].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, c[1].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, jrn.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, c[0].c_str(), -1, SQLITE_TRANSIENT);
    // The description joins field 3 and the empty field 4.
    sqlite3_bind_text(ins, 6, (c[3] + c[4]).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 7, std::atof(c[5].c_str()));
    sqlite3_bind_double(ins, 8, std::atof(c[7].c_str()));
    sqlite3_bind_double(ins, 9, std::atof(c[8].c_str()));
    sqlite3_bind_double(ins, 10, std::atof(c[9].c_str()));
    sqlite3_bind_text(ins, 11, c[0].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  // The result depends only on COMMIT; failed single inserts are not counted.
  bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return ok;
}

// The machine is shared: wall-clock rates follow the load, so the rates per
// CPU second are printed beside them, and the load average of the moment.
void report(const char* what, size_t lines, const Figures& ours, const Figures& lite) {
  double load[3] = {0, 0, 0};
  // A failed getloadavg prints a load of -1.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  auto side = [&](const char* name, const Figures& f) {
    std::printf("  %-8s %9.0f lines/s  %6.1f s wall  %6.1f s CPU  %9.0f lines/CPU-s  %7.1f MiB peak%s\n", name,
                lines / f.seconds, f.seconds, f.cpu_seconds, lines / f.cpu_seconds, f.peak_kib / 1024.0,
                f.ok ? "" : "  (FAILED)");
  };
  std::printf("%s, %zu lines (load average %.1f)\n", what, lines, load[0]);
  side("corvane", ours);
  side("sqlite3", lite);
  // A ratio above 1 means our side took less: 2.00 wall means half SQLite's time.
  std::printf("  ratio to sqlite3: %.2f wall, %.2f CPU\n", lite.seconds / ours.seconds,
              lite.cpu_seconds / ours.cpu_seconds);
  std::fflush(stdout);
}

}  // namespace

// The arguments are CSV rows, listing lines and root, with defaults 1,000,000, 100,000 and a
// temporary directory. root is wiped at the start and at the end. Settings and the engine's
// default directory are set before any child forks, so each child inherits them.
int main(int argc, char** argv) {
  size_t csv_rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  size_t gl_lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  std::string root = argc > 3 ? argv[3] : (fs::temp_directory_path() / "corvane-import-bench").string();
  fs::remove_all(root);
  fs::create_directories(root + "/imports");
  auto s = std::make_shared<process::Settings>();
  s->config.set("acPath", Value(root + "/db"));
  s->config.set("logPath", Value(root + "/logs"));
  s->config.set("importPath", Value(root + "/imports"));
  process::publishSettings(s);
  ds::engine::setDefaultDirectory(root + "/db");

  std::printf("import benchmark in %s (device flushes on commit: %s)\n", root.c_str(),
              ds::engine::syncOnCommit() ? "on" : "off");
  // The journal CSV.
  std::string csv = root + "/imports/JV.csv";
  writeCsv(csv, csv_rows);
  // The SQLite side reads a copy outside the inbox, because our importer deletes the inbox file.
  // The copy keeps the stem "JV".
  std::string csv_copy = root + "/JV.csv";
  fs::copy_file(csv, csv_copy);
  Figures lite_csv = inChild([&] { return sqliteImport(root + "/csv.sqlite", csv_copy); });
  Figures ours_csv = inChild([&] {
    prepareEnvironment(root);
    return runImporter(import::IMPORTZEPJOURNALCSV, csv);
  });
  report("journal CSV", csv_rows, ours_csv, lite_csv);

  // The general ledger listing, into a fresh environment; SQLite reads the
  // same rows from their CSV form.
  fs::remove_all(root + "/db");
  std::string gl = root + "/imports/gl.txt";
  writeGlListing(gl, gl_lines);
  std::string gl_rows = root + "/GL.csv";
  // makeRow gives the same rows as the listing, and the stem "GL" sets SQLite's journal code.
  writeCsv(gl_rows, gl_lines);
  Figures lite_gl = inChild([&] { return sqliteImport(root + "/gl.sqlite", gl_rows); });
  Figures ours_gl = inChild([&] {
    prepareEnvironment(root);
    return runImporter(import::IMPORTQLNGLJOURNAL, gl);
  });
  report("general ledger listing", gl_lines, ours_gl, lite_gl);
  fs::remove_all(root);
  // Only our two runs decide the exit status. A failed SQLite run shows only as "(FAILED)" in the
  // report.
  return ours_csv.ok && ours_gl.ok ? 0 : 1;
}
