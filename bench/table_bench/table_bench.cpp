// Measures the table engine on a GLCUTRN table of (by default) 1,000,000 rows
// with its four indexes, and the same work in SQLite: appends, random exact
// seeks on the account order, a full walk of the date order, the cost of
// syncing commits and of the start-up index check.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"

namespace engine = datastore::engine;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from t to now on the steady clock, so every rate below is a count divided by this.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// One generated transaction: texts sized one above the widest value written into each, for
// snprintf's terminating NUL, plus the sequence and the balance.
struct Row {
  char acct[11], ccy[4], date[9], jrn[16], voucher[11], desc[40];
  int seq;
  double bal;
};

// Builds row i from i and four draws of rng (account, currency, day, balance). The draw count is
// the same for every row, so two generators seeded alike give the same rows for the same run of i,
// which lets seekRows rebuild the appended rows.
Row makeRow(uint32_t i, std::mt19937& rng) {
  Row r{};
  static const char* ccys[] = {"USD", "EUR", "HKD"};
  static const char* jrns[] = {"GL", "AR", "AP", "CR", "CP"};
  // Accounts run from 1000 to 1499, always four digits.
  std::snprintf(r.acct, sizeof r.acct, "%u", 1000 + static_cast<unsigned>(rng() % 500));
  std::snprintf(r.ccy, sizeof r.ccy, "%s", ccys[rng() % 3]);
  unsigned day = rng() % 730;
  // day in 0..729 becomes year 2023 or 2024, month 1..12 and day of month 1..28, so every date is
  // valid; e.g. day 400 gives 2024, month 1 + (35 / 31) % 12 = 2, day 1 + 400 % 28 = 9,
  // "20240209".
  std::snprintf(r.date, sizeof r.date, "%04u%02u%02u", 2023 + day / 365, 1 + (day % 365) / 31 % 12, 1 + day % 28);
  std::snprintf(r.jrn, sizeof r.jrn, "%s", jrns[i % 5]);
  // Four consecutive rows share a voucher (i / 4) while their journal codes (i % 5) differ, so
  // each journal-plus-voucher pair occurs once, as the unique GLCUUNQ tag needs; seq numbers the
  // four rows 1..4.
  std::snprintf(r.voucher, sizeof r.voucher, "%010u", i / 4);
  std::snprintf(r.desc, sizeof r.desc, "Transaction %u for account", i);
  r.seq = static_cast<int>(i % 4 + 1);
  // Balances from -10000.00 to 9999.99: a draw of 0..1999999 shifted down by 1000000 and read as
  // cents.
  r.bal = static_cast<double>(static_cast<int>(rng() % 2000000) - 1000000) / 100.0;
  return r;
}

// Field name, type, width and decimals; putRow fills only some of them.
engine::Structure glcutrn() {
  return {{"JACCT", 'C', 10, 0},   {"JCURCY", 'C', 3, 0},   {"JADATE", 'D', 8, 0},  {"JPDATE", 'D', 8, 0},
          {"JJRNCODE", 'C', 15, 0}, {"JVOUCHER", 'C', 10, 0}, {"JDESC1", 'C', 100, 0}, {"JDESC2", 'C', 30, 0},
          {"JJOURNAL", 'C', 7, 0},  {"JBAL", 'N', 16, 2},     {"JSEQ", 'N', 3, 0},     {"JBASE", 'N', 5, 0},
          {"JEXRATE", 'N', 9, 6},   {"JFBAL", 'N', 16, 2},    {"JUSER", 'C', 10, 0},   {"JLUDATE", 'D', 8, 0},
          {"JTYPE", 'C', 2, 0},     {"JREF", 'C', 20, 0}};
}

struct Tag {
  const char* tag;
  const char* expr;
  bool unique;
};
// GLCUACC is the order the seeks use and GLCUDATE the order the walk uses.
const Tag kTags[] = {{"GLCUSEQ", "JJRNCODE+JVOUCHER+STR(JSEQ,3)", false},
                     {"GLCUUNQ", "JJRNCODE+JVOUCHER", true},
                     {"GLCUACC", "JACCT+JCURCY+DTOS(JADATE)", false},
                     {"GLCUDATE", "JACCT+DTOS(JADATE)", false}};

// Writes into the current record, so it must follow a successful append; JBASE, JEXRATE and JUSER
// get the constants the SQLite insert also uses.
void putRow(engine::Table& t, const Row& r) {
  t.putString("JACCT", r.acct);
  t.putString("JCURCY", r.ccy);
  t.putDate("JADATE", r.date);
  t.putDate("JPDATE", r.date);
  t.putString("JJRNCODE", r.jrn);
  t.putString("JVOUCHER", r.voucher);
  t.putString("JDESC1", r.desc);
  t.putNumber("JBAL", r.bal);
  t.putNumber("JSEQ", r.seq);
  t.putNumber("JBASE", 1);
  t.putNumber("JEXRATE", 1);
  t.putNumber("JFBAL", r.bal);
  t.putString("JUSER", "BENCH");
}

// Pads s with blanks, or cuts it, to exactly n characters, to fit a fixed-width character field in
// a seek key.
std::string padded(const char* s, size_t n) {
  std::string out(s);
  out.resize(n, ' ');
  return out;
}

struct Figures {
  double appends, seeks, walk_rows;
};

// Opens the table in the given mode and attaches all four index files, which must already exist.
std::unique_ptr<engine::Table> openAll(const std::string& dir, engine::OpenMode mode) {
  auto t = engine::Table::open(dir + "/GLCUTRN.dbf", mode);
  for (const auto& tag : kTags) t->openIndex(dir + "/" + tag.tag + ".ntx");
  return t;
}

// Rows whose keys the seeks look for: every k-th generated row, shuffled.
std::vector<Row> seekRows(uint32_t rows, uint32_t seeks) {
  std::vector<Row> out;
  // Same seed and same i order as the append loops, so each kept row equals one that was written.
  std::mt19937 rng(42);
  // With 1000000 rows and 200000 seeks step is 5, keeping 200000 rows; max with 1 keeps the modulo
  // off zero when rows is below seeks, and then every row is kept.
  uint32_t step = std::max<uint32_t>(1, rows / seeks);
  for (uint32_t i = 0; i < rows; ++i) {
    Row r = makeRow(i, rng);
    if (i % step == 0) out.push_back(r);
  }
  // A fixed-seed shuffle: the order jumps across the index but is the same in every run and for
  // both engines.
  std::mt19937 shuffle(7);
  std::shuffle(out.begin(), out.end(), shuffle);
  return out;
}

Figures runEngine(const std::string& dir, uint32_t rows, uint32_t seeks, engine::OpenMode mode, const char* label) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  engine::createTable(dir + "/GLCUTRN.dbf", glcutrn());
  {
    // The indexes are created under an exclusive open in this inner block, whose handle goes out
    // of scope before the timed handle opens in mode.
    auto t = engine::Table::open(dir + "/GLCUTRN.dbf", engine::OpenMode::kExclusive);
    for (const auto& tag : kTags) t->createIndex(dir + "/" + tag.tag + ".ntx", tag.expr, tag.unique);
  }
  Figures f{};
  std::mt19937 rng(42);
  auto t = openAll(dir, mode);
  auto start = Clock::now();
  for (uint32_t i = 0; i < rows; ++i) {
    if (!t->append()) {
      std::fprintf(stderr, "append failed\n");
      std::exit(1);
    }
    putRow(*t, makeRow(i, rng));
    // One commit per 1000 rows, and the commit after the loop covers the rest; e.g. 1500 rows
    // commit after row 1000 and at the end.
    if (i % 1000 == 999) t->commit();
  }
  t->commit();
  double s = since(start);
  f.appends = rows / s;
  std::printf("%-34s %10.0f rows/s   (%u rows, %.1f s)\n", (std::string("engine appends, ") + label).c_str(), f.appends,
              rows, s);

  // Random exact seeks on GLCUACC with keys of existing rows.
  std::vector<std::string> keys;
  // The key follows GLCUACC: the account blank-padded to JACCT's width of 10, the 3-letter
  // currency and the 8-character date, 21 characters in all.
  for (const Row& row : seekRows(rows, seeks)) keys.push_back(padded(row.acct, 10) + row.ccy + row.date);
  // The count of keys actually built, below the requested count when rows is smaller; the rate and
  // the found line use it.
  seeks = static_cast<uint32_t>(keys.size());
  t->setOrder("GLCUACC");
  uint32_t hits = 0;
  start = Clock::now();
  for (const auto& k : keys) hits += t->seek(k);
  s = since(start);
  f.seeks = seeks / s;
  std::printf("%-34s %10.0f seeks/s  (%u of %u found)\n", (std::string("engine exact seeks, ") + label).c_str(), f.seeks,
              hits, seeks);

  t->setOrder("GLCUDATE");
  // Field positions are looked up once, so the loop reads by position.
  int acct = t->fieldPos("JACCT"), date = t->fieldPos("JADATE"), bal = t->fieldPos("JBAL");
  double sum = 0;
  uint32_t n = 0;
  start = Clock::now();
  // Walks every row in GLCUDATE order; the printed balance sum makes the reads feed the output.
  for (t->goTop(); !t->eof(); t->skip()) {
    std::string a = t->getRawAt(acct);
    std::string d = t->getDateAt(date);
    sum += t->getNumberAt(bal);
    ++n;
  }
  s = since(start);
  f.walk_rows = n / s;
  std::printf("%-34s %10.0f rows/s   (%u rows, %.2f s, sum %.2f)\n", (std::string("engine ordered walk, ") + label).c_str(),
              f.walk_rows, n, s, sum);
  t->close();
  return f;
}

// Accepts DONE and ROW as well as OK, because sqlite3_step results pass through here too.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

Figures runSqlite(const std::string& dir, uint32_t rows, uint32_t seeks) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  sqlite3* db = nullptr;
  check(sqlite3_open((dir + "/glcutrn.db").c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db, "wal");
  // The same 18 columns, and four indexes on the same key columns as the engine's tags, so both
  // sides keep four indexes current on every insert.
  check(sqlite3_exec(db,
                     "CREATE TABLE glcutrn(jacct TEXT, jcurcy TEXT, jadate TEXT, jpdate TEXT, jjrncode TEXT, "
                     "jvoucher TEXT, jdesc1 TEXT, jdesc2 TEXT, jjournal TEXT, jbal REAL, jseq INTEGER, jbase INTEGER, "
                     "jexrate REAL, jfbal REAL, juser TEXT, jludate TEXT, jtype TEXT, jref TEXT);"
                     "CREATE INDEX glcuseq ON glcutrn(jjrncode, jvoucher, jseq);"
                     "CREATE INDEX glcuunq ON glcutrn(jjrncode, jvoucher);"
                     "CREATE INDEX glcuacc ON glcutrn(jacct, jcurcy, jadate);"
                     "CREATE INDEX glcudate ON glcutrn(jacct, jadate);",
                     nullptr, nullptr, nullptr),
        db, "schema");
  sqlite3_stmt* ins = nullptr;
  // jbase, jexrate and juser are literals matching putRow's constants; the tenth placeholder is
  // jfbal.
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO glcutrn(jacct,jcurcy,jadate,jpdate,jjrncode,jvoucher,jdesc1,jbal,jseq,jbase,"
                           "jexrate,jfbal,juser) VALUES(?,?,?,?,?,?,?,?,?,1,1,?,'BENCH')",
                           -1, &ins, nullptr),
        db, "prepare insert");
  Figures f{};
  std::mt19937 rng(42);
  auto start = Clock::now();
  // Transactions of 1000 rows, committed and begun again at the same points where the engine
  // commits.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (uint32_t i = 0; i < rows; ++i) {
    Row r = makeRow(i, rng);
    // SQLITE_TRANSIENT makes SQLite copy each text, because r is replaced on the next iteration.
    sqlite3_bind_text(ins, 1, r.acct, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, r.ccy, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 3, r.date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 4, r.date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 5, r.jrn, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 6, r.voucher, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 7, r.desc, -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(ins, 8, r.bal);
    sqlite3_bind_int(ins, 9, r.seq);
    sqlite3_bind_double(ins, 10, r.bal);
    check(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    if (i % 1000 == 999) {
      check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
      check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    }
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  double s = since(start);
  f.appends = rows / s;
  std::printf("%-34s %10.0f rows/s   (%u rows, %.1f s)\n", "sqlite inserts", f.appends, rows, s);
  sqlite3_finalize(ins);

  sqlite3_stmt* sel = nullptr;
  // INDEXED BY makes SQLite use glcuacc or fail at prepare, so the seeks go through the same key
  // columns as the engine's; LIMIT 1 stops at the first match.
  check(sqlite3_prepare_v2(db,
                           "SELECT jbal FROM glcutrn INDEXED BY glcuacc WHERE jacct=? AND jcurcy=? AND jadate=? "
                           "ORDER BY jacct, jcurcy, jadate LIMIT 1",
                           -1, &sel, nullptr),
        db, "prepare seek");
  // The same shuffled rows as the engine seeks, bound unpadded, as they were inserted.
  std::vector<Row> keys = seekRows(rows, seeks);
  seeks = static_cast<uint32_t>(keys.size());
  uint32_t hits = 0;
  start = Clock::now();
  for (const auto& k : keys) {
    // SQLITE_STATIC is enough, since k stays in keys for the whole loop.
    sqlite3_bind_text(sel, 1, k.acct, -1, SQLITE_STATIC);
    sqlite3_bind_text(sel, 2, k.ccy, -1, SQLITE_STATIC);
    sqlite3_bind_text(sel, 3, k.date, -1, SQLITE_STATIC);
    if (sqlite3_step(sel) == SQLITE_ROW) {
      ++hits;
      (void)sqlite3_column_double(sel, 0);
    }
    sqlite3_reset(sel);
  }
  s = since(start);
  f.seeks = seeks / s;
  std::printf("%-34s %10.0f seeks/s  (%u of %u found)\n", "sqlite exact seeks", f.seeks, hits, seeks);
  sqlite3_finalize(sel);

  sqlite3_stmt* walk = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT jacct, jadate, jbal FROM glcutrn INDEXED BY glcudate ORDER BY jacct, jadate",
                           -1, &walk, nullptr),
        db, "prepare walk");
  double sum = 0;
  uint32_t n = 0;
  start = Clock::now();
  while (sqlite3_step(walk) == SQLITE_ROW) {
    std::string a(reinterpret_cast<const char*>(sqlite3_column_text(walk, 0)));
    std::string d(reinterpret_cast<const char*>(sqlite3_column_text(walk, 1)));
    sum += sqlite3_column_double(walk, 2);
    ++n;
  }
  s = since(start);
  f.walk_rows = n / s;
  std::printf("%-34s %10.0f rows/s   (%u rows, %.2f s, sum %.2f)\n", "sqlite ordered walk", f.walk_rows, n, s, sum);
  sqlite3_finalize(walk);
  sqlite3_close(db);
  return f;
}

// Appends 2000 rows with one commit each, first with syncing off and then on, to the shared table
// left by runEngine.
void syncCost(const std::string& dir) {
  // One commit per row, as a request that appends one row does.
  const uint32_t kRows = 2000;
  for (bool sync : {false, true}) {
    engine::setSyncOnCommit(sync);
    auto t = openAll(dir, engine::OpenMode::kShared);
    std::mt19937 rng(9);
    auto start = Clock::now();
    for (uint32_t i = 0; i < kRows; ++i) {
      t->append();
      putRow(*t, makeRow(i, rng));
      t->commit();
    }
    double s = since(start);
    std::printf("%-34s %10.1f us per committed row\n", sync ? "commit per row, fdatasync on" : "commit per row, fdatasync off",
                s / kRows * 1e6);
    t->close();
  }
  // Leaves sync on commit on, as the header line announces.
  engine::setSyncOnCommit(true);
}

void startupCheck(const std::string& dir) {
  auto start = Clock::now();
  bool all = true;
  // && stops at the first index that is not current, so the time then covers only the indexes up
  // to it.
  for (const auto& tag : kTags)
    all = all && engine::checkIndex(dir + "/GLCUTRN.dbf", dir + "/" + tag.tag + ".ntx", tag.expr).current;
  std::printf("%-34s %10.3f ms for four indexes (%s)\n", "start-up check, clean", since(start) * 1e3,
              all ? "current" : "STALE");
  start = Clock::now();
  all = true;
  for (const auto& tag : kTags) all = all && engine::verifyIndex(dir + "/GLCUTRN.dbf", dir + "/" + tag.tag + ".ntx").current;
  std::printf("%-34s %10.3f s for four indexes (%s)\n", "full walk after an unclean stop", since(start),
              all ? "current" : "STALE");
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering makes each result appear as soon as it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // First argument: the row count, 1000000 by default; the second names the work directory.
  uint32_t rows = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
  std::string base = argc > 2 ? argv[2] : (fs::temp_directory_path() / "corvane_table_bench").string();
  uint32_t seeks = 200000;
  std::printf("GLCUTRN, %u rows, four indexes; commit every 1000 rows; fdatasync on commit\n\n", rows);
  Figures shared = runEngine(base + "/engine", rows, seeks, engine::OpenMode::kShared, "shared");
  Figures excl = runEngine(base + "/engine_x", rows, seeks, engine::OpenMode::kExclusive, "exclusive");
  // Only the shared table stays, for the start-up check and the sync test.
  fs::remove_all(base + "/engine_x");
  Figures lite = runSqlite(base + "/sqlite", rows, seeks);
  // Rates are per second, so a ratio above 1 means the engine is faster; e.g. 50000 engine seeks/s
  // against 40000 for SQLite gives 1.25.
  std::printf("\nratios ours/SQLite: appends shared %.2f, appends exclusive %.2f, seeks %.2f, walk %.2f\n\n",
              shared.appends / lite.appends, excl.appends / lite.appends, shared.seeks / lite.seeks,
              shared.walk_rows / lite.walk_rows);
  // Runs before syncCost adds rows, on the table runEngine wrote.
  startupCheck(base + "/engine");
  syncCost(base + "/engine");
  fs::remove_all(base);
  return 0;
}
