// Writes one set of synthetic books twice: as an environment directory of
// ours (every environment table, GLMAST, GLCUTRN, ZEPX and NUM filled, all
// index files built) and as a plain-text journal that ledger-cli and hledger
// read. Both copies carry the same vouchers, so the three programs must agree
// on every account's balance.
//
// Usage: ledger_books <environment directory> <journal file> <postings> [seed]
//
// The books: 200 detail accounts (60 assets, 40 liabilities, 20 capital,
// 30 income, 50 expense), one currency, balanced vouchers of 2 to 6 lines in
// the GL journal spread evenly over 2022-2024. The fiscal year is 2024, so
// income and expense of 2022 and 2023 reach retained earnings ("3000").
// Prints the fiscal year and the last date on standard output.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/engine/table.h"

namespace engine = datastore::engine;
namespace fs = std::filesystem;

namespace {

struct Account {
  std::string code;
  char type;
  std::string name;
};

// Codes by type: assets 1xxx, liabilities 2xxx, capital 3xxx, income 4xxx,
// expense 5xxx-6xxx. "3000" is the retained-earnings account.
std::vector<Account> chartOfAccounts() {
  struct Block {
    char type;
    int first;
    int count;
    const char* word;
  };
  const Block blocks[] = {{'A', 1000, 60, "Asset"},    {'L', 2000, 40, "Liability"},
                          {'C', 3000, 20, "Capital"},  {'I', 4000, 30, "Income"},
                          {'E', 5000, 50, "Expense"}};
  std::vector<Account> out;
  for (const Block& b : blocks)
    for (int i = 0; i < b.count; ++i) {
      int code = b.first + i * 10;
      out.push_back({std::to_string(code), b.type, std::string(b.word) + " " + std::to_string(code)});
    }
  return out;
}

engine::Structure engineStructure(const datastore::TableDef& def) {
  engine::Structure s;
  for (const datastore::FieldDef& f : def.fields) s.push_back({f.name, f.type, f.width, f.decimals});
  return s;
}

std::string joinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::unique_ptr<engine::Table> createAndOpen(const std::string& dir, const datastore::TableDef& def) {
  std::string path = joinPath(dir, def.name + ".dbf");
  engine::createTable(path, engineStructure(def));
  return engine::Table::open(path, engine::OpenMode::kExclusive);
}

void buildIndexes(engine::Table& t, const std::string& dir, const datastore::TableDef& def) {
  for (const datastore::TagDef& tag : def.tags)
    t.createIndex(joinPath(dir, tag.name + ".ntx"), tag.expression, tag.unique);
}

// Day number of 2022-01-01 + n as "yyyymmdd", over the three years 2022-2024.
std::string dateOfDay(int n) {
  static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2022;
  for (;;) {
    int len = (year % 4 == 0) ? 366 : 365;
    if (n < len) break;
    n -= len;
    ++year;
  }
  int month = 0;
  for (;; ++month) {
    int len = month_days[month] + ((month == 1 && year % 4 == 0) ? 1 : 0);
    if (n < len) break;
    n -= len;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month + 1, n + 1);
  return buf;
}

constexpr int kDays = 365 + 365 + 366;

std::string isoDate(const std::string& d) { return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2); }

std::string cents(long long c) {
  char buf[32];
  long long a = c < 0 ? -c : c;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", c < 0 ? "-" : "", a / 100, a % 100);
  return buf;
}

void writeSettings(const std::string& dir) {
  auto t = createAndOpen(dir, *datastore::findTable(datastore::table::ZEPX));
  t->append();
  t->putString("CONAME", "Ledger benchmark");
  t->putDate("YSTART", "20240101");
  t->putDate("YEND", "20241231");
  t->putString("ACEARNING", "3000");
  t->putLogical("MULTICCY", false);
  t->putString("BASECCY", "USD");
  t->putLogical("SYSEXRATE", false);
  t->commit();
  t->close();
}

void writeCounters(const std::string& dir, long long last_voucher) {
  const datastore::TableDef& def = *datastore::findTable(datastore::table::NUM);
  auto t = createAndOpen(dir, def);
  for (const char* group : {"GL", "AR", "AP", "CH"}) {
    t->append();
    t->putString("TYPE", "J");
    t->putString("GROUP", group);
    t->putNumber("LAST", std::string(group) == "GL" ? static_cast<double>(last_voucher) : 0);
  }
  t->commit();
  buildIndexes(*t, dir, def);
  t->close();
}

void writeChart(const std::string& dir, const std::vector<Account>& accounts) {
  const datastore::TableDef& def = *datastore::findTable(datastore::table::GLMAST);
  auto t = createAndOpen(dir, def);
  for (const Account& a : accounts) {
    t->append();
    t->putString("MACCT", a.code);
    t->putString("MNAME", a.name);
    t->putString("MBTYPE", (a.type == 'A' || a.type == 'E') ? "D" : "C");
    t->putString("MPTYPE", "Y");
    t->putString("MATYPE", std::string(1, a.type));
    t->putString("MGFLAG", " ");
    t->putNumber("MLEVEL", 1);
  }
  t->commit();
  buildIndexes(*t, dir, def);
  t->close();
}

// Writes the vouchers into GLCUTRN and the journal; returns the vouchers written.
long long writeVouchers(const std::string& dir, const std::string& journal_path,
                        const std::vector<Account>& accounts, long long postings, unsigned seed) {
  const datastore::TableDef& def = *datastore::findTable(datastore::table::GLCUTRN);
  auto t = createAndOpen(dir, def);
  std::ofstream journal(journal_path);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> lines_of(2, 6);
  std::uniform_int_distribution<size_t> account_of(0, accounts.size() - 1);
  std::uniform_int_distribution<long long> amount_of(100, 1000000);
  long long written = 0;
  long long vouchers = 0;
  const long long expected_vouchers = postings / 4 + 1;
  while (written < postings) {
    ++vouchers;
    int n = lines_of(rng);
    std::string date = dateOfDay(static_cast<int>((vouchers - 1) * kDays / expected_vouchers) % kDays);
    char voucher[32];
    std::snprintf(voucher, sizeof voucher, "%010lld", vouchers);
    journal << isoDate(date) << " GL/" << voucher << "\n";
    long long sum = 0;
    for (int seq = 1; seq <= n; ++seq) {
      long long amount;
      if (seq < n) {
        amount = amount_of(rng) * ((rng() & 1) ? 1 : -1);
      } else {
        amount = -sum;
      }
      sum += amount;
      if (amount == 0) continue;  // a zero line would only be dropped by the voucher rules
      const Account& a = accounts[account_of(rng)];
      t->append();
      t->putString("JACCT", a.code);
      t->putDate("JADATE", date);
      t->putString("JJRNCODE", "GL");
      t->putString("JVOUCHER", voucher);
      t->putString("JDESC1", "Bench voucher line");
      t->putNumber("JBAL", static_cast<double>(amount) / 100.0);
      t->putNumber("JSEQ", seq);
      t->putNumber("JBASE", 1);
      t->putNumber("JEXRATE", 1);
      t->putNumber("JFBAL", static_cast<double>(amount) / 100.0);
      t->putString("JUSER", "bench");
      t->putDate("JLUDATE", date);
      journal << "    a" << a.code << "    " << cents(amount) << " USD\n";
      ++written;
    }
    journal << "\n";
  }
  t->commit();
  buildIndexes(*t, dir, def);
  t->close();
  if (!journal) throw std::runtime_error("cannot write " + journal_path);
  return vouchers;
}

// Every other environment table exists empty with its index files, so the
// server's start-up finds nothing to create or rebuild.
void writeEmptyTables(const std::string& dir) {
  for (const datastore::TableDef& def : datastore::environmentTables()) {
    if (fs::exists(joinPath(dir, def.name + ".dbf"))) continue;
    auto t = createAndOpen(dir, def);
    buildIndexes(*t, dir, def);
    t->close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <environment directory> <journal file> <postings> [seed]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string journal = argv[2];
  const long long postings = std::atoll(argv[3]);
  const unsigned seed = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 6u;
  if (postings <= 0) {
    std::fprintf(stderr, "postings must be a positive number\n");
    return 2;
  }
  try {
    engine::setSyncOnCommit(false);
    fs::create_directories(dir);
    std::vector<Account> accounts = chartOfAccounts();
    writeSettings(dir);
    writeChart(dir, accounts);
    long long vouchers = writeVouchers(dir, journal, accounts, postings, seed);
    writeCounters(dir, vouchers);
    writeEmptyTables(dir);
    std::printf("accounts %zu vouchers %lld year 2024-01-01 2024-12-31 last 2024-12-31\n", accounts.size(),
                vouchers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ledger_books: %s\n", e.what());
    return 1;
  }
  return 0;
}
