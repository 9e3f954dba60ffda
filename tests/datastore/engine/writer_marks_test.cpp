// Unfinished-writer marks kept raised by this process between sessions.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"
#include "datastore/engine/writer_marks.h"
#include "engine_test_support.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

// The writer count in our extension of the index header.
uint32_t writersOnDisk(const std::string& ntx) {
  std::ifstream in(ntx, std::ios::binary);
  in.seekg(1008);
  unsigned char b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void addRow(const std::string& path, const std::string& ntx, const char* code) {
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  t->openIndex(ntx);
  ASSERT_TRUE(t->append());
  t->putString("CODE", code);
  t->commit();
}

}  // namespace

TEST(WriterMarks, ARaisedMarkOutlivesTheSessionUntilIdleAndIsLoweredOnce) {
  TempDir dir;
  std::string path = dir.file("M.dbf"), ntx = dir.file("M.ntx");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
    t->createIndex(ntx, "CODE", false);
  }
  engine::lowerIdleWriterMarks(0);
  ASSERT_EQ(writersOnDisk(ntx), 0u);

  addRow(path, ntx, "A");
  EXPECT_EQ(writersOnDisk(ntx), 1u) << "the mark lingers after a clean close";
  {
    // A second session and one still open: the mark is shared, not raised again.
    auto open_one = engine::Table::open(path, engine::OpenMode::kShared);
    open_one->openIndex(ntx);
    ASSERT_TRUE(open_one->append());
    open_one->putString("CODE", "B");
    open_one->commit();
    addRow(path, ntx, "C");
    EXPECT_EQ(writersOnDisk(ntx), 1u);
    engine::lowerIdleWriterMarks(0);
    EXPECT_EQ(writersOnDisk(ntx), 1u) << "a session still holds it";
  }
  engine::lowerIdleWriterMarks(60);
  EXPECT_EQ(writersOnDisk(ntx), 1u) << "not idle for a minute yet";
  engine::lowerIdleWriterMarks(0);
  EXPECT_EQ(writersOnDisk(ntx), 0u);
  engine::lowerIdleWriterMarks(0);
  EXPECT_EQ(writersOnDisk(ntx), 0u) << "lowered once only";

  // An exclusive open and the index check both find the marks lowered.
  addRow(path, ntx, "D");
  { auto excl = engine::Table::open(path, engine::OpenMode::kExclusive); }
  EXPECT_EQ(writersOnDisk(ntx), 0u);
  addRow(path, ntx, "E");
  auto check = engine::checkIndex(path, ntx, "CODE");
  EXPECT_TRUE(check.current);
  EXPECT_FALSE(check.walked);
  EXPECT_EQ(writersOnDisk(ntx), 0u);
}
