// The directory write guard: writers in flight keep a backup out until they
// finish, writers that come while a backup holds the guard are refused, the
// holder itself may write, and opens made before a restore can no longer
// write once the directory was replaced.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "datastore/engine/table.h"
#include "datastore/engine/write_guard.h"
#include "engine_test_support.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

std::string makeTable(const TempDir& dir, const std::string& name) {
  std::string path = dir.file(name);
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
  EXPECT_TRUE(t->append());
  t->putString("CODE", "R1");
  t->close();
  return path;
}

// Runs `fn` on another thread (tables belong to the thread that uses them).
template <typename Fn>
auto onOtherThread(Fn fn) {
  return std::async(std::launch::async, fn).get();
}

TEST(WriteGuard, AWriterInFlightKeepsTheExclusiveHolderOutUntilItUnlocks) {
  TempDir dir;
  std::string path = makeTable(dir, "A.dbf");
  auto writer = engine::Table::open(path, engine::OpenMode::kShared);
  ASSERT_TRUE(writer->lockRecord());
  EXPECT_FALSE(onOtherThread([&] { return engine::ExclusiveWrites(dir.path().string(), 0.2).held(); }));
  writer->unlock();
  EXPECT_TRUE(onOtherThread([&] { return engine::ExclusiveWrites(dir.path().string(), 0.2).held(); }));
}

TEST(WriteGuard, WhileHeldOtherThreadsCannotLockAppendOrOpenExclusivelyButTheHolderCan) {
  TempDir dir;
  std::string path = makeTable(dir, "A.dbf");
  std::string other = makeTable(dir, "B.dbf");
  // Another spelling of the directory meets the same guard.
  engine::ExclusiveWrites held(dir.path().string() + "/./", 1);
  ASSERT_TRUE(held.held());
  onOtherThread([&] {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    EXPECT_FALSE(t->lockRecord());
    EXPECT_FALSE(t->lockFile());
    EXPECT_FALSE(t->append());
    EXPECT_EQ(t->recCount(), 1u);
    EXPECT_THROW(engine::Table::open(other, engine::OpenMode::kExclusive), std::exception);
    return 0;
  });
  auto own = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_TRUE(own->lockRecord());
  EXPECT_TRUE(own->append());
  own->putString("CODE", "R2");
  own->close();
}

TEST(WriteGuard, AThreadAlreadyWritingMayTakeMoreTablesWhileTheHolderWaits) {
  TempDir dir;
  std::string a = makeTable(dir, "A.dbf");
  std::string b = makeTable(dir, "B.dbf");
  auto first = engine::Table::open(a, engine::OpenMode::kShared);
  auto second = engine::Table::open(b, engine::OpenMode::kShared);
  ASSERT_TRUE(first->lockRecord());
  auto waiting = std::async(std::launch::async, [&] { return engine::ExclusiveWrites(dir.path().string(), 5).held(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Finishing a write of several tables does not deadlock against the waiting backup.
  EXPECT_TRUE(second->lockRecord());
  // A thread that is not writing yet waits behind the backup.
  EXPECT_FALSE(onOtherThread([&] {
    auto t = engine::Table::open(a, engine::OpenMode::kShared);
    t->goTo(1);
    return t->lockRecord();
  }));
  first->unlock();
  second->unlock();
  EXPECT_TRUE(waiting.get());
}

TEST(WriteGuard, OpensMadeBeforeARestoreCannotWriteAfterIt) {
  TempDir dir;
  std::string path = makeTable(dir, "A.dbf");
  auto before = engine::Table::open(path, engine::OpenMode::kShared);
  onOtherThread([&] {
    engine::ExclusiveWrites restore(dir.path().string(), 1);
    EXPECT_TRUE(restore.held());
    restore.advanceGeneration();
    return 0;
  });
  EXPECT_THROW(before->lockRecord(), std::exception);
  auto after = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_TRUE(after->lockRecord());
}

}  // namespace
