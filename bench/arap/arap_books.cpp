// Receivable books for the document benchmark (bench/arap/run.sh), written
// twice: as an environment directory of ours (AR, ARD, CH, CHD, CUST, GLMAST,
// ZEPX and NUM filled, every other table empty, all index files built) and as
// an SQLite database holding the same documents and applications with the
// indexes the outstanding query needs. Also times that query in SQLite.
//
// Usage: arap_books write <environment directory> <sqlite file> <documents> <applications> <customers> [seed]
//        arap_books query <sqlite file> <runs>
//
// The books: documents in journal "SJ" spread over 2024, each of 2 to 4
// income lines on one of 5,000 customers; receipts in journal "CR" of two
// applications each to invoices of their customer, most paying an invoice in
// full, some a part, a few with a discount. "query" prints the median
// seconds of `runs` runs of the outstanding query, the number of open
// documents it found and the processor seconds per run.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/engine/table.h"

namespace engine = datastore::engine;
namespace fs = std::filesystem;

namespace {

// Copies each catalogue field's name, type, width and decimals, in catalogue order, into the
// engine structure, so a created file has the layout the catalogue defines.
engine::Structure engineStructure(const datastore::TableDef& def) {
  engine::Structure s;
  for (const datastore::FieldDef& f : def.fields) s.push_back({f.name, f.type, f.width, f.decimals});
  return s;
}

std::string joinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Creates the table's .dbf under dir from the catalogue definition and reopens it exclusively; the
// result of findTable is dereferenced, so name must be a table the catalogue knows.
std::unique_ptr<engine::Table> createAndOpen(const std::string& dir, const char* name) {
  std::string path = joinPath(dir, std::string(name) + ".dbf");
  engine::createTable(path, engineStructure(*datastore::findTable(name)));
  return engine::Table::open(path, engine::OpenMode::kExclusive);
}

// Builds one .ntx file per catalogue tag, named after the tag, from its expression and uniqueness
// flag.
void buildIndexes(engine::Table& t, const std::string& dir, const char* name) {
  for (const datastore::TagDef& tag : datastore::findTable(name)->tags)
    t.createIndex(joinPath(dir, tag.name + ".ntx"), tag.expression, tag.unique);
}

// Commits the appended records, then builds the indexes over them, then closes. Takes the table by
// value, so the caller's moved-from pointer is empty afterwards.
void finish(std::unique_ptr<engine::Table> t, const std::string& dir, const char* name) {
  t->commit();
  buildIndexes(*t, dir, name);
  t->close();
}

// Day n (0-365) of 2024 as "yyyymmdd".
std::string dateOfDay(int n) {
  // 2024 is a leap year, so February has 29 days. For n = 59, January's 31 leaves 28, below 29,
  // giving "20240229"; n = 60 leaves 29 after January, then 0 after February, giving "20240301".
  static const int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  while (n >= month_days[month]) n -= month_days[month++];
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024%02d%02d", month + 1, n + 1);
  return buf;
}

// The format must take one long long: "C%05lld" with 42 gives "C00042". The 32-byte buffer cuts
// longer results.
std::string numbered(const char* format, long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, n);
  return buf;
}

// Owns one connection for its lifetime; exec and prepare turn any failure into std::runtime_error
// carrying SQLite's message. Statements from prepare belong to the caller, who must finalize them.
class Sqlite {
 public:
  explicit Sqlite(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open " + path);
  }
  ~Sqlite() { sqlite3_close(db_); }
  // Runs every semicolon-separated statement in sql. The error text that sqlite3_exec allocates is
  // copied into msg before sqlite3_free releases it.
  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }
  // Only the first statement of sql is compiled, because the tail pointer is not asked for.
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
    return st;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The open documents with what they still owe: each document joined to the
// sum of the applications that quote its customer and invoice number.
const char* kOutstandingQuery =
    "SELECT a.jrncode, a.voucher, a.custcode, a.invno, a.txdate, a.amount + COALESCE(s.taken, 0) AS outstanding "
    "FROM ar a LEFT JOIN (SELECT partycode, invno, SUM(applied + discounted) AS taken FROM chd "
    "WHERE partytype = 'C' GROUP BY partycode, invno) s ON s.partycode = a.custcode AND s.invno = a.invno "
    "WHERE a.amount + COALESCE(s.taken, 0) > 0 ORDER BY a.jrncode, a.voucher";

// Fills both copies from one seeded generator in a fixed order: settings, chart, customers,
// documents, receipts, counters, then empty tables. The same arguments and seed therefore give the
// same books. SQLite rows all go into one transaction opened here. The indexes are created after
// the inserts, then the transaction commits, then ANALYZE runs.
int write(const std::string& dir, const std::string& sqlite_path, long long documents, long long applications,
          int customers, unsigned seed) {
  // Engine commits skip the device flush for the whole run.
  engine::setSyncOnCommit(false);
  fs::create_directories(dir);
  // A leftover file would make the CREATE TABLE statements below fail, and exec would throw.
  fs::remove(sqlite_path);
  Sqlite db(sqlite_path);
  // With no rollback journal and no syncing, SQLite trades durability for load speed. BEGIN opens
  // the transaction that the final exec commits.
  db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;");
  db.exec("CREATE TABLE ar (jrncode TEXT, voucher TEXT, txdate TEXT, custcode TEXT, invno TEXT, amount INTEGER);"
          "CREATE TABLE chd (jrncode TEXT, voucher TEXT, partytype TEXT, partycode TEXT, invno TEXT, "
          "applied INTEGER, discounted INTEGER);");
  // Documents and receipts draw from this one generator. Any change to the draws in the document
  // loop therefore shifts every receipt too.
  std::mt19937_64 rng(seed);

  {
    // Holds a single settings record: the 2024 fiscal year and the earnings, receivable and bank
    // accounts. It is committed and closed directly, without building index files.
    auto t = createAndOpen(dir, datastore::table::ZEPX);
    t->append();
    t->putString("CONAME", "Receivables benchmark");
    t->putDate("YSTART", "20240101");
    t->putDate("YEND", "20241231");
    t->putString("ACEARNING", "3000");
    t->putString("ACAR", "1100");
    t->putString("ACBANK", "1200");
    t->commit();
    t->close();
  }
  {
    // Seven level-1 accounts. Documents post to 1100 and to 4000-4030, and receipts to 1200.
    auto t = createAndOpen(dir, datastore::table::GLMAST);
    const char* accounts[][2] = {{"1100", "Debtors"}, {"1200", "Bank"}, {"3000", "Retained earnings"},
                                 {"4000", "Sales A"}, {"4010", "Sales B"}, {"4020", "Sales C"},
                                 {"4030", "Services"}};
    for (auto& a : accounts) {
      t->append();
      t->putString("MACCT", a[0]);
      t->putString("MNAME", a[1]);
      t->putNumber("MLEVEL", 1);
    }
    finish(std::move(t), dir, datastore::table::GLMAST);
  }
  {
    auto t = createAndOpen(dir, datastore::table::CUST);
    for (int c = 1; c <= customers; ++c) {
      t->append();
      // The "C%05lld" code is built the same way for AR, CHD and both SQLite tables, so the joins
      // on customer code match.
      t->putString("CODE", numbered("C%05lld", c));
      t->putString("NAME", numbered("Customer %05lld", c));
      t->putString("ACAR", "1100");
    }
    finish(std::move(t), dir, datastore::table::CUST);
  }

  // Documents and their lines; each customer's invoices are kept for the receipts.
  std::vector<std::vector<std::pair<std::string, long long>>> invoices(customers + 1);
  {
    // invoices is indexed by customer number 1..customers, with slot 0 unused. Each entry keeps an
    // invoice number and its total in cents for the receipt loop.
    auto ar = createAndOpen(dir, datastore::table::AR);
    auto ard = createAndOpen(dir, datastore::table::ARD);
    sqlite3_stmt* ins = db.prepare("INSERT INTO ar VALUES (?, ?, ?, ?, ?, ?)");
    std::uniform_int_distribution<int> customer_of(1, customers), lines_of(2, 4), account_of(0, 3);
    // Amounts are whole cents, 1000 to 100000 (10.00 to 1000.00). Engine tables get them divided
    // by 100, while SQLite stores the integer cents.
    std::uniform_int_distribution<long long> amount_of(1000, 100000);
    const char* income[] = {"4000", "4010", "4020", "4030"};
    for (long long d = 1; d <= documents; ++d) {
      int c = customer_of(rng);
      // Both numbers come from d: document 42 is voucher "0000000042" and invoice "INV0000042".
      std::string voucher = numbered("%010lld", d), inv = numbered("INV%07lld", d);
      // Spreads documents evenly over 366 days. With 1000 documents, document 1 gets day 0
      // ("20240101") and document 1000 gets 999*366/1000 = 365 ("20241231"). (d-1)*366/documents
      // never reaches 366.
      std::string date = dateOfDay(static_cast<int>((d - 1) * 366 / documents));
      long long total = 0;
      int n = lines_of(rng);
      for (int i = 0; i < n; ++i) {
        long long amount = amount_of(rng);
        total += amount;
        ard->append();
        ard->putString("JRNCODE", "SJ");
        ard->putString("VOUCHER", voucher);
        ard->putString("ACCT", income[account_of(rng)]);
        ard->putString("DESC", "Goods and services");
        // Income lines are credits, stored negative. The AR record carries the positive total, so
        // a document's lines and its receivable sum to zero.
        ard->putNumber("AMOUNT", -static_cast<double>(amount) / 100.0);
      }
      ar->append();
      ar->putString("JRNCODE", "SJ");
      ar->putString("VOUCHER", voucher);
      ar->putDate("TXDATE", date);
      ar->putString("INVNO", inv);
      ar->putDate("INVDATE", date);
      ar->putDate("DUEDATE", date);
      ar->putString("CUSTCODE", numbered("C%05lld", c));
      ar->putString("ACCT", "1100");
      ar->putString("DESC", "Invoice " + inv);
      ar->putNumber("AMOUNT", static_cast<double>(total) / 100.0);
      invoices[c].push_back({inv, total});
      // The literal outlives the statement, so SQLITE_STATIC is enough for it. SQLITE_TRANSIENT
      // makes SQLite copy the local strings, which are rebuilt on every pass.
      sqlite3_bind_text(ins, 1, "SJ", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, voucher.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, date.c_str(), -1, SQLITE_TRANSIENT);
      std::string code = numbered("C%05lld", c);
      sqlite3_bind_text(ins, 4, code.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, inv.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(ins, 6, total);
      sqlite3_step(ins);
      // Reset keeps the old bindings, but all six are bound again on the next pass.
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    finish(std::move(ar), dir, datastore::table::AR);
    finish(std::move(ard), dir, datastore::table::ARD);
  }

  // Receipts of two applications each, to invoices of one customer.
  long long receipts = 0;
  {
    auto ch = createAndOpen(dir, datastore::table::CH);
    auto chd = createAndOpen(dir, datastore::table::CHD);
    sqlite3_stmt* ins = db.prepare("INSERT INTO chd VALUES (?, ?, 'C', ?, ?, ?, ?)");
    std::uniform_int_distribution<int> customer_of(1, customers), percent(1, 100);
    // written counts applications, not receipts; receipts counts the vouchers.
    for (long long written = 0; written < applications;) {
      int c = customer_of(rng);
      // A customer without invoices is drawn again. When applications is above zero, at least one
      // document is therefore needed, or the loop never ends.
      if (invoices[c].empty()) continue;
      // Receipt vouchers count from 1 in their own sequence. A CR voucher can carry the same
      // number as an SJ voucher, and the journal code tells them apart.
      std::string voucher = numbered("%010lld", ++receipts), code = numbered("C%05lld", c);
      long long amount = 0;
      // Two applications per receipt, except that an odd applications count leaves the last
      // receipt with one.
      for (int i = 0; i < 2 && written < applications; ++i, ++written) {
        // Picks uniformly among the customer's invoices. The same invoice can be picked again, by
        // this receipt or a later one, so its applications may exceed its total.
        auto& [inv, total] = invoices[c][rng() % invoices[c].size()];
        int p = percent(rng);
        // p of 1-70 pays the whole total. Otherwise half is paid, rounded down: a total of 12345
        // gets 6172 applied.
        long long applied = p <= 70 ? total : total / 2;
        // Only p of 96-100, which are always half payments, get a discount: the remainder, 12345 -
        // 6172 = 6173, so applied plus discount equals the invoice.
        long long discount = p > 95 ? total - applied : 0;
        // The receipt amount sums only the applied cents; discounts are not received money.
        amount += applied;
        chd->append();
        chd->putString("JRNCODE", "CR");
        chd->putString("VOUCHER", voucher);
        chd->putString("PARTYTYPE", "C");
        chd->putString("PARTYCODE", code);
        chd->putString("INVNO", inv);
        chd->putString("ACCT", "1100");
        // Applied and discounted are stored negative in both copies. The outstanding query's
        // amount + SUM(applied + discounted) is therefore what is still owed: 12345 - 6172 - 6173
        // = 0, so that document is not listed.
        chd->putNumber("APPLIED", -static_cast<double>(applied) / 100.0);
        chd->putNumber("DISCOUNTED", -static_cast<double>(discount) / 100.0);
        sqlite3_bind_text(ins, 1, "CR", -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, voucher.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, inv.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 5, -applied);
        sqlite3_bind_int64(ins, 6, -discount);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      ch->append();
      ch->putString("JRNCODE", "CR");
      ch->putString("VOUCHER", voucher);
      // The date follows progress through the applications. written has already passed this
      // receipt's applications, so the last receipt reaches applications*366/applications = 366,
      // and min caps it at day 365.
      ch->putDate("TXDATE", dateOfDay(static_cast<int>(std::min<long long>(365, written * 366 / applications))));
      ch->putString("TXTYPE", "D");
      ch->putString("PARTYTYPE", "C");
      ch->putString("PARTYCODE", code);
      ch->putString("ACCT", "1200");
      ch->putNumber("AMOUNT", static_cast<double>(amount) / 100.0);
    }
    sqlite3_finalize(ins);
    finish(std::move(ch), dir, datastore::table::CH);
    finish(std::move(chd), dir, datastore::table::CHD);
  }
  {
    auto t = createAndOpen(dir, datastore::table::NUM);
    // The counters record the last voucher of each journal: documents for SJ and receipts for CR.
    for (auto [group, last] : {std::pair<const char*, long long>{"SJ", documents}, {"CR", receipts}}) {
      t->append();
      t->putString("TYPE", "J");
      t->putString("GROUP", group);
      t->putNumber("LAST", static_cast<double>(last));
    }
    finish(std::move(t), dir, datastore::table::NUM);
  }
  // Every other table exists empty, so start-up finds nothing to create.
  for (const datastore::TableDef& def : datastore::environmentTables()) {
    // Tables written above are skipped. The rest are created empty and still get their index files
    // through finish.
    if (fs::exists(joinPath(dir, def.name + ".dbf"))) continue;
    finish(createAndOpen(dir, def.name.c_str()), dir, def.name.c_str());
  }
  // ar_seq matches the ORDER BY, ar_inv and chd_inv the join on customer and invoice. chd_inv
  // leads with partytype to match the subquery's filter. ANALYZE runs after COMMIT to give the
  // planner statistics.
  db.exec("CREATE INDEX ar_seq ON ar (jrncode, voucher); CREATE INDEX ar_inv ON ar (custcode, invno);"
          "CREATE INDEX chd_inv ON chd (partytype, partycode, invno); COMMIT; ANALYZE;");
  std::printf("documents %lld applications %lld receipts %lld customers %d\n", documents, applications, receipts,
              customers);
  return 0;
}

// Each run prepares, steps and finalizes the query afresh, so compiling is inside every timed
// span. runs must be at least 1: the median reads sorted[0] and the CPU figure divides by runs.
int query(const std::string& sqlite_path, int runs) {
  Sqlite db(sqlite_path);
  std::vector<double> times;
  long long open = 0;
  // std::clock is processor time of the whole process across all runs, averaged by dividing by
  // runs.
  std::clock_t cpu_start = std::clock();
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* st = db.prepare(kOutstandingQuery);
    open = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Every column read, as a client of the query would.
      for (int c = 0; c < 6; ++c) sqlite3_column_text(st, c);
      ++open;
    }
    sqlite3_finalize(st);
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("runs");
  for (double t : times) std::printf(" %.3f", t);
  double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC / runs;
  // size()/2 picks the upper middle on even counts: with 4 runs, index 2, the third fastest. open
  // is the row count of the last run.
  std::printf("\nmedian %.4f open %lld cpu %.4f\n", sorted[sorted.size() / 2], open, cpu);
  return 0;
}

}  // namespace

// write needs six arguments and defaults the seed to 11. Wrong usage exits with 2, and any thrown
// exception with 1.
int main(int argc, char** argv) {
  try {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "write" && argc >= 7)
      return write(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]), std::atoi(argv[6]),
                   argc > 7 ? static_cast<unsigned>(std::atoi(argv[7])) : 11u);
    if (mode == "query" && argc >= 4) return query(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: %s write <environment directory> <sqlite file> <documents> <applications> <customers> "
                 "[seed]\n       %s query <sqlite file> <runs>\n",
                 argv[0], argv[0]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arap_books: %s\n", e.what());
    return 1;
  }
}
