// The ledger lines read in one pass come out in the date index's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../datastore/engine/engine_test_support.h"
#include "datastore/engine/table.h"
#include "reporting/ledger_lines.h"

namespace engine = datastore::engine;
using testsupport::TempDir;
using reporting::LedgerLines;

namespace {

struct Seen {
  uint32_t recno;
  std::string date;
  double balance;
  bool operator==(const Seen&) const = default;
};

// Random lines over three accounts with many equal dates, some blank dates,
// some deleted records and a few key changes after the fact, so the index
// holds equal keys in an order of its own making.
void fill(engine::Table& t, std::mt19937& rng) {
  const char* accounts[] = {"1100", "4000", "5000"};
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(t.append());
    t.putString("JACCT", accounts[rng() % 3]);
    t.putString("JCURCY", i % 7 == 0 ? "EUR" : "");
    int day = static_cast<int>(rng() % 20);
    t.putDate("JADATE", day == 0 ? "" : "202403" + std::string(day < 10 ? "0" : "") + std::to_string(day));
    t.putNumber("JBAL", static_cast<double>(i) + 0.25);
    if (i % 11 == 0) t.deleteRecord();
  }
  t.commit();
  for (uint32_t r = 5; r < 600; r += 37) {
    t.goTo(r);
    ASSERT_TRUE(t.lockRecord());
    t.putDate("JADATE", "20240301");
    t.commit();
    t.unlock();
  }
}

}  // namespace

TEST(LedgerLines, ComeInTheDateIndexOrderAndHonourTheDeletedSwitch) {
  TempDir dir;
  std::string path = dir.file("GLCUTRN.dbf");
  engine::createTable(path, enginetest::glcutrnStructure());
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  t->createIndex(dir.file("GLCUDATE.ntx"), "JACCT+DTOS(JADATE)", false);
  std::mt19937 rng(7);
  fill(*t, rng);

  // With `others`, an account not asked for comes in all the same.
  for (auto [hidden, others] : {std::pair{true, false}, {false, false}, {true, true}}) {
    engine::setDeletedHidden(hidden);
    LedgerLines::Wanted wanted;
    wanted.accounts = {"1100      "};
    if (!others) wanted.accounts.push_back("5000      ");
    wanted.others = others;
    wanted.with_voucher = true;
    wanted.before = "20240305";
    wanted.up_to = "20240315";
    LedgerLines lines(*t, wanted);
    for (std::string account : {"1100      ", "5000      "}) {
      std::vector<Seen> walked, scanned;
      for (t->seek(account, true); !t->eof() && t->getRawAt(t->fieldPos("JACCT")) == account; t->skip()) {
        std::string date = t->getDate("JADATE");
        if (date < wanted.before || date <= wanted.up_to) walked.push_back({t->recNo(), date, t->getNumber("JBAL")});
      }
      for (const LedgerLines::Line& line : lines.of(account))
        scanned.push_back({line.recno, LedgerLines::date(line), lines.amounts(line).balance});
      EXPECT_FALSE(walked.empty());
      EXPECT_EQ(scanned, walked) << account << (hidden ? " deleted hidden" : " deleted shown");
      // The second loop of the report starts at the year's first date.
      auto from = LedgerLines::lowerBound(lines.of(account), wanted.before);
      for (size_t i = 0; i < scanned.size(); ++i) EXPECT_EQ(i >= from, scanned[i].date >= wanted.before) << i;
    }
    if (others) {
      EXPECT_EQ(lines.others(), (std::vector<std::string>{"4000      ", "5000      "}));
      EXPECT_FALSE(lines.of("4000      ").empty());
    } else {
      EXPECT_TRUE(lines.others().empty());
      EXPECT_EQ(lines.of("4000      ").size(), 0u) << "an account not asked for";
    }
  }
  engine::setDeletedHidden(true);
}
