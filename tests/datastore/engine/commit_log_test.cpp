// Multi-row writes: invisible until committed, whole afterwards, finished by
// replay after a crash, and never half present for a reader.
#include "datastore/engine/commit_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "commit_log_books.h"
#include "datastore/engine/index_check.h"
#include "datastore/engine/os_file.h"
#include "datastore/engine/table.h"
#include "datastore/engine/table_impl.h"
#include "support/commit_log_record.h"

using namespace commitlogtest;

TEST(CommitLog, AWriteIsInvisibleUntilCommittedAndWholeAfterwardsAnAbandonedOneLeavesNothing) {
  Books books;
  std::mt19937 rng(7);
  auto writer = books.open();
  auto reader = books.open();
  {
    MultiRowWrite w(books.dir.path().string());
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 4, 0, rng));
    writer->goTop();  // moving away writes the last row, still hidden
    EXPECT_TRUE(visibleVouchers(books.table).empty());
    EXPECT_FALSE(reader->seek("GL"));
    w.commit();
  }
  auto seen = visibleVouchers(books.table);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen["1"].lines, 4);
  EXPECT_EQ(seen["1"].cents, 0);
  EXPECT_TRUE(reader->seek("GL"));

  // A replacement abandoned half-way changes nothing.
  std::vector<uint32_t> old_rows = rowsOf(*writer, "1");
  ASSERT_TRUE(writer->lockFile());
  {
    MultiRowWrite w(books.dir.path().string());
    for (uint32_t r : old_rows) w.remove(*writer, r);
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 2, 1, rng));
  }
  seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["1"].gen, 0);
  EXPECT_EQ(seen["1"].lines, 4);

  // Committed, the old lines go and the new ones come in one step.
  {
    MultiRowWrite w(books.dir.path().string());
    for (uint32_t r : old_rows) w.remove(*writer, r);
    ASSERT_TRUE(appendVoucher(w, *writer, "1", 2, 2, rng));
    w.commit();
  }
  writer->unlock();
  seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["1"].gen, 2);
  EXPECT_EQ(seen["1"].lines, 2);
  EXPECT_TRUE(seen["1"].consistent);

  // A rewrite abandoned before its commit leaves the row as it was, also
  // once the table moves on or lets its lock go.
  uint32_t row = rowsOf(*writer, "1").front();
  writer->goTo(row);
  std::string before = writer->getString("JDESC1");
  ASSERT_TRUE(writer->lockRecord());
  {
    MultiRowWrite w(books.dir.path().string());
    writer->putString("JDESC1", "abandoned");
    w.rewrite(*writer);
  }
  writer->unlock();
  writer->goTop();
  reader->goTo(row);
  EXPECT_EQ(reader->getString("JDESC1"), before);
  for (const auto& tag : enginetest::glcutrnTags()) {
    auto check = engine::verifyIndex(books.table, books.dir.file(tag.tag + ".ntx"));
    EXPECT_TRUE(check.current) << tag.tag << ": " << check.problem;
  }
}

TEST(CommitLog, ReplayFinishesACommittedWriteWhoseRevealWasLostAndIgnoresARecordCutShort) {
  Books books;
  std::mt19937 rng(11);
  std::vector<uint32_t> rows;
  {
    auto t = books.open();
    MultiRowWrite w(books.dir.path().string());
    ASSERT_TRUE(appendVoucher(w, *t, "7", 3, 0, rng));
    w.commit();
    rows = rowsOf(*t, "7");
    ASSERT_EQ(rows.size(), 3u);
    // As if the process had died inside the reveal: one row went live.
    ASSERT_TRUE(t->lockFile());
    t->impl().setDeletedAt(rows[1], true);
    t->impl().setDeletedAt(rows[2], true);
  }
  // A second record cut short at the end of the log never committed.
  {
    std::ofstream log(books.logPath(), std::ios::binary | std::ios::app);
    log << "CVW1\x40\x00\x00\x00partial";
  }
  EXPECT_EQ(visibleVouchers(books.table)["7"].lines, 1);
  engine::ReplayResult r = engine::recoverWrites(books.dir.path().string());
  EXPECT_EQ(r.records, 1u);
  EXPECT_EQ(r.rows, 2u);
  auto seen = visibleVouchers(books.table);
  EXPECT_EQ(seen["7"].lines, 3);
  EXPECT_EQ(seen["7"].cents, 0);
  EXPECT_EQ(std::filesystem::file_size(books.logPath()), 0u);
}

TEST(CommitLog, ReplayWritesOnlyTablesNamedBareInsideItsDirectory) {
  // A log that came from elsewhere aims at the table of another directory,
  // carrying that table's own device and inode so its identity matches.
  Books victim;
  testsupport::TempDir replayed("replay");
  std::filesystem::create_directory(replayed.path() / "sub");
  const std::string& target = victim.table;
  engine::FileId id = engine::OsFile::openIfExists(target).id();
  uint32_t record_len = 1;
  for (const auto& f : engine::readStructure(target)) record_len += static_cast<uint32_t>(f.len);
  std::string other = victim.dir.path().filename().string();
  std::vector<std::string> names = {"../" + other + "/GLCUTRN.dbf", "sub/../../" + other + "/GLCUTRN.dbf",
                                    "sub/../LINK.dbf", "..", ""};
  std::error_code linked;
  std::filesystem::create_symlink(target, replayed.file("LINK.dbf"), linked);
  if (!linked) names.push_back("LINK.dbf");  // a link out of the directory is not followed
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes(target);
  std::string image(record_len, 'X');
  image[0] = ' ';
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    {
      std::ofstream log(engine::commitLogPath(replayed.path().string()), std::ios::binary | std::ios::trunc);
      log << testsupport::commitLogRecord({{name, id.device, id.inode, record_len, {{1, image}}}});
    }
    engine::ReplayResult r = engine::recoverWrites(replayed.path().string());
    EXPECT_EQ(r.records, 1u);
    EXPECT_EQ(r.rows, 0u);
    EXPECT_EQ(bytes(target), before);
  }
}

TEST(CommitLog, AReaderUnderTheGateNeverSeesHalfAWrite) {
  Books books;
  std::atomic<bool> stop{false};
  engine::setSyncOnCommit(false);
  std::thread writer([&] {
    std::mt19937 rng(3);
    auto t = books.open();
    for (int i = 0; i < 200 && !stop; ++i) {
      MultiRowWrite w(books.dir.path().string());
      if (appendVoucher(w, *t, std::to_string(i), 2 + i % 5, 0, rng)) w.commit();
    }
    stop = true;
  });
  int reads = 0, unbalanced = 0;
  while (!stop) {
    engine::ReadGate gate(books.dir.path().string());
    for (const auto& [v, s] : visibleVouchers(books.table)) unbalanced += s.cents != 0 || s.lines != s.claimed;
    ++reads;
  }
  writer.join();
  engine::setSyncOnCommit(true);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(unbalanced, 0);
}
