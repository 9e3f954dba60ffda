/*
 * Builds the general-ledger transaction books that the commit-log tests use. Books creates the
 * table and all of its glcutrnTags indexes in a temporary directory, and open() returns a shared
 * handle with every index attached. appendVoucher writes a voucher's lines through a MultiRowWrite
 * so that they balance to zero. rowsOf finds a voucher's rows through GLCUSEQ, and visibleVouchers
 * scans the table to summarise each voucher from its rows.
 */
#pragma once
// The books the commit-log tests write to: the general-ledger transaction
// table with its four indexes, vouchers whose lines sum to zero, and what a
// reader finds of them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datastore/engine/commit_log.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"

namespace commitlogtest {

namespace engine = datastore::engine;
using engine::MultiRowWrite;
using engine::Table;
using testsupport::TempDir;

// dir must stay declared before table, because the initializer of table calls dir.file.
struct Books {
  TempDir dir;
  std::string table = dir.file("GLCUTRN.dbf");
  Books() {
    engine::createTable(table, enginetest::glcutrnStructure());
    auto t = Table::open(table, engine::OpenMode::kExclusive);
    for (const auto& tag : enginetest::glcutrnTags()) t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
  }
  std::unique_ptr<Table> open() const {
    auto t = Table::open(table, engine::OpenMode::kShared);
    // Opening every index means each write through this handle keeps all of the tags up to date.
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    return t;
  }
  std::string logPath() const { return engine::commitLogPath(dir.path().string()); }
};

// A voucher's lines: `n` lines of generation `gen` that sum to zero.
inline void putLine(Table& t, const std::string& voucher, int seq, int n, int gen, long cents) {
  t.putString("JACCT", "A" + std::to_string(seq % 4));
  t.putDate("JADATE", "20240315");
  t.putString("JJRNCODE", "GL");
  t.putString("JVOUCHER", voucher);
  t.putNumber("JSEQ", seq);
  t.putNumber("JBAL", static_cast<double>(cents) / 100);
  // Writes generation and line count as text, for example "g2 n5", which visibleVouchers parses
  // back.
  t.putString("JDESC1", "g" + std::to_string(gen) + " n" + std::to_string(n));
}

inline bool appendVoucher(MultiRowWrite& w, Table& t, const std::string& voucher, int n, int gen, std::mt19937& rng) {
  long sum = 0;
  for (int seq = 1; seq <= n; ++seq) {
    // The first n-1 lines are random values from -100000 to 99999 cents, and the last line is
    // -sum. For example, 500 and -200 give -300.
    long cents = seq < n ? static_cast<long>(rng() % 200000) - 100000 : -sum;
    sum += cents;
    if (!w.append(t)) return false;
    putLine(t, voucher, seq, n, gen, cents);
  }
  return true;
}

inline std::vector<uint32_t> rowsOf(Table& t, const std::string& voucher) {
  std::vector<uint32_t> rows;
  t.setOrder("GLCUSEQ");
  // Pads "GL" to 15 characters and the voucher to 10 to match JJRNCODE+JVOUCHER. For example, "7"
  // becomes a 25-character prefix of the GLCUSEQ key.
  std::string key = std::string("GL") + std::string(13, ' ') + voucher + std::string(10 - voucher.size(), ' ');
  for (t.seek(key); !t.eof() && t.getString("JVOUCHER") == voucher + std::string(10 - voucher.size(), ' '); t.skip())
    rows.push_back(t.recNo());
  return rows;
}

// What the visible rows say: voucher -> {generation, lines seen, lines
// claimed, sum in cents}.
struct Seen {
  // A gen of -1 means no row of this voucher has been seen yet.
  int gen = -1, lines = 0, claimed = 0;
  long cents = 0;
  bool consistent = true;
};

inline std::map<std::string, Seen> visibleVouchers(const std::string& table) {
  std::map<std::string, Seen> out;
  auto t = Table::open(table, engine::OpenMode::kShared);
  for (t->goTop(); !t->eof(); t->skip()) {
    std::string v = t->getString("JVOUCHER");
    v.erase(v.find_last_not_of(' ') + 1);
    std::string desc = t->getString("JDESC1");
    // Reads the generation after the leading 'g' and the claimed line count after " n".
    int gen = std::stoi(desc.substr(1)), n = std::stoi(desc.substr(desc.find(" n") + 2));
    Seen& s = out[v];
    if (s.gen != -1 && (s.gen != gen || s.claimed != n)) s.consistent = false;
    s.gen = gen;
    s.claimed = n;
    ++s.lines;
    // Rounds JBAL to whole cents so that floating-point drift cannot make a balanced voucher look
    // unbalanced.
    s.cents += std::lround(t->getNumber("JBAL") * 100);
  }
  return out;
}

}  // namespace commitlogtest
