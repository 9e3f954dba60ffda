// A writer killed at random moments never loses a committed row, and its
// indexes are either still sound or detected as stale and rebuilt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"
#include "support/killed_child.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

// The child: appends GLCUTRN rows with all four indexes open and reports the
// id of each row after its commit returned.
[[noreturn]] void appendForever(const TempDir& dir, uint32_t first_id, int report_fd) {
  try {
    engine::setSyncOnCommit(false);  // a killed process keeps what it handed to the OS
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    std::mt19937 rng(first_id);
    for (uint32_t id = first_id;; ++id) {
      if (!t->append()) _exit(2);
      t->putString("JACCT", std::to_string(1000 + rng() % 50));
      t->putString("JCURCY", rng() % 3 ? "USD" : "EUR");
      t->putDate("JADATE", "2024" + std::string(rng() % 2 ? "03" : "11") + std::to_string(10 + rng() % 18));
      t->putString("JJRNCODE", "GL");
      t->putString("JVOUCHER", std::to_string(id / 3));
      t->putNumber("JSEQ", id % 3 + 1);
      t->putNumber("JBAL", (rng() % 200000) / 100.0 - 1000);
      t->putString("JREF", std::to_string(id));
      if (id % 7 == 0) {
        // Some key updates of an earlier row as well.
        t->commit();
        t->goTo(1 + rng() % t->recCount());
        if (t->lockRecord()) t->putString("JDESC1", "changed");
      }
      t->commit();
      if (write(report_fd, &id, sizeof id) != sizeof id) _exit(3);
    }
  } catch (...) {
    _exit(4);
  }
}

}  // namespace

TEST(Crash, AWriterKilledAtRandomMomentsLosesNoCommittedRow) {
  TempDir dir;
  engine::setSyncOnCommit(false);
  engine::createTable(dir.file("GLCUTRN.dbf"), enginetest::glcutrnStructure());
  {
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kExclusive);
    for (const auto& tag : enginetest::glcutrnTags()) t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
  }
  std::mt19937 rng(12345);
  std::set<uint32_t> committed;
  uint32_t next_id = 1;
  int stale_seen = 0, walks = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto reports = testsupport::killAfter<uint32_t>([&](int fd) { appendForever(dir, next_id, fd); },
                                                    std::chrono::microseconds(3000 + rng() % 30000),
                                                    /*after_first_report=*/false);
    ASSERT_TRUE(reports);
    for (uint32_t id : *reports) {
      committed.insert(id);
      next_id = std::max(next_id, id + 1);
    }
    next_id += 1;  // the row being written when killed may exist uncommitted

    // Start-up check: cheap when the writer left nothing unfinished, else a
    // walk; anything stale is rebuilt.
    for (const auto& tag : enginetest::glcutrnTags()) {
      auto check = engine::checkIndex(dir.file("GLCUTRN.dbf"), dir.file(tag.tag + ".ntx"), tag.expression);
      walks += check.walked;
      if (!check.current) {
        ++stale_seen;
        auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kExclusive);
        t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
      }
      auto full = engine::verifyIndex(dir.file("GLCUTRN.dbf"), dir.file(tag.tag + ".ntx"));
      ASSERT_TRUE(full.current) << tag.tag << ": " << full.problem;
    }
    // Every committed row is there and visible; nothing visible is garbage.
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
    std::set<uint32_t> present;
    for (t->goTop(); !t->eof(); t->skip()) {
      std::string ref = t->getString("JREF");
      ASSERT_NE(ref.find_first_not_of(' '), std::string::npos) << "a visible row without content, record " << t->recNo();
      present.insert(static_cast<uint32_t>(std::stoul(ref)));
      ASSERT_NO_THROW(t->getNumber("JBAL"));
      ASSERT_NO_THROW(t->getDate("JADATE"));
    }
    for (uint32_t c : committed) ASSERT_TRUE(present.count(c)) << "committed row " << c << " is missing";
  }
  EXPECT_GT(committed.size(), 100u);
  RecordProperty("committed_rows", static_cast<int>(committed.size()));
  RecordProperty("stale_indexes_rebuilt", stale_seen);
  RecordProperty("walks", walks);
  std::printf("committed rows %zu, index walks %d, stale indexes rebuilt %d\n", committed.size(), walks, stale_seen);
  engine::setSyncOnCommit(true);
}
