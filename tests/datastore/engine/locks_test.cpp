// Record and file locks between threads of this process and between processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "datastore/engine/index_check.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"
#include "support/child_process.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string makeTable(const TempDir& dir) {
  std::string path = dir.file("L.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(t->append());
    t->putString("CODE", "R" + std::to_string(i + 1));
  }
  return path;
}

// A child process holding record 2 (or the whole file) of a table, until
// the parent lets it go or `hold` seconds pass. It writes "ready" ("y" when
// it got the lock) once it holds the lock and waits for "release" to appear
// beside it; with `die` it then ends without unlocking or closing anything.
class LockHolder {
 public:
  LockHolder(const TempDir& dir, const std::string& table, bool file_lock, double hold, bool die = false)
      : ready_(dir.file("ready")), release_(dir.file("release")) {
    platform::deleteFile(ready_);
    platform::deleteFile(release_);
    child_ = std::thread([=, this] {
      result_ = testsupport::runChild("LockHolder.DISABLED_Holds",
                                      {table, file_lock ? "file" : "record", std::to_string(hold), die ? "die" : "",
                                       ready_, release_});
    });
  }
  ~LockHolder() { end(); }
  // Whether the child took its lock (false also when it never got so far).
  bool holds() {
    if (!testsupport::waitForFile(ready_)) return false;
    return platform::readWholeFile(ready_).value_or("") == "y";
  }
  // Lets the child go and waits for it to end.
  platform::RunResult end() {
    if (child_.joinable()) {
      platform::writeWholeFile(release_, "");
      child_.join();
    }
    return result_;
  }

 private:
  std::string ready_, release_;
  std::thread child_;
  platform::RunResult result_;
};

}  // namespace

TEST(Locks, RetryingRecordLockGivesUpAfterAboutASecondWhileAnotherThreadHoldsIt) {
  TempDir dir;
  std::string path = makeTable(dir);
  auto holder = engine::Table::open(path, engine::OpenMode::kShared);
  holder->goTo(2);
  ASSERT_TRUE(holder->lockRecord());
  bool got = true;
  double took = 0;
  std::thread([&] {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    t->goTo(2);
    auto start = Clock::now();
    got = engine::lockRecordRetry(*t);
    took = secondsSince(start);
    t->goTo(3);
    EXPECT_TRUE(t->lockRecord()) << "another record stays free";
    EXPECT_FALSE(t->lockFile()) << "the file lock conflicts with the held record";
  }).join();
  EXPECT_FALSE(got);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1.6);
}

TEST(Locks, RetryingRecordLockSucceedsWhenAnotherThreadReleasesAfterHalfASecond) {
  TempDir dir;
  std::string path = makeTable(dir);
  auto holder = engine::Table::open(path, engine::OpenMode::kShared);
  holder->goTo(2);
  ASSERT_TRUE(holder->lockRecord());
  bool got = false;
  double took = 0;
  std::thread waiter([&] {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    t->goTo(2);
    auto start = Clock::now();
    got = engine::lockRecordRetry(*t);
    took = secondsSince(start);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  holder->unlock();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_GE(took, 0.45);
  EXPECT_LT(took, 0.9);
}

TEST(Locks, TakingARecordLockReleasesTheSlotsEarlierOne) {
  TempDir dir;
  std::string path = makeTable(dir);
  auto a = engine::Table::open(path, engine::OpenMode::kShared);
  auto b = engine::Table::open(path, engine::OpenMode::kShared);
  a->goTo(1);
  ASSERT_TRUE(a->lockRecord());
  b->goTo(1);
  EXPECT_FALSE(b->lockRecord());
  a->goTo(2);
  ASSERT_TRUE(a->lockRecord());
  EXPECT_FALSE(a->isLocked(1));
  b->goTo(1);
  EXPECT_TRUE(b->lockRecord());
}

TEST(Locks, RecordAndFileLocksHoldAgainstAnotherProcess) {
  TempDir dir;
  std::string path = makeTable(dir);
  struct Case {
    bool file_lock;
    double hold;
    bool expect_got;
    double min_s, max_s;
  };
  // A lock that must hold is held until the parent lets the child go, so a slow,
  // loaded machine cannot let the append's own wait outlast it; the upper
  // bounds only say that the waits end.
  const Case cases[] = {{false, 60.0, false, 0.95, 5.0}, {false, 0.5, true, 0.35, 1.6}, {true, 60.0, false, 0.95, 5.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file_lock ? "file lock" : "record lock") + " held " + std::to_string(c.hold));
    LockHolder holder(dir, path, c.file_lock, c.hold);
    ASSERT_TRUE(holder.holds());
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    t->goTo(2);
    auto start = Clock::now();
    bool got = engine::lockRecordRetry(*t);
    double took = secondsSince(start);
    EXPECT_EQ(got, c.expect_got);
    EXPECT_GE(took, c.min_s);
    EXPECT_LT(took, c.max_s);
    EXPECT_FALSE(t->append() && c.file_lock) << "append waits for and fails against a file lock";
    t.reset();
    EXPECT_EQ(holder.end().exitCode, 0);
  }
}

TEST(Locks, ALockDiesWithTheProcessThatHeldIt) {
  TempDir dir;
  std::string path = makeTable(dir);
  LockHolder holder(dir, path, false, 60.0, true);
  ASSERT_TRUE(holder.holds());
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  t->goTo(2);
  EXPECT_FALSE(t->lockRecord());
  holder.end();
  // Windows frees the locks of an ended process soon after it ends, not
  // as part of its end: the retry allows for that.
  EXPECT_TRUE(engine::lockRecordRetry(*t));
}

// The child side of LockHolder: table, "file" or "record", seconds to hold,
// "die" or "", the ready file, the release file.
TEST(LockHolder, DISABLED_Holds) {
  std::vector<std::string> args = testsupport::childArgs();
  ASSERT_EQ(args.size(), 6u);
  auto t = engine::Table::open(args[0], engine::OpenMode::kShared);
  t->goTo(2);
  bool ok = args[1] == "file" ? t->lockFile() : t->lockRecord();
  ASSERT_FALSE(platform::writeWholeFile(args[4] + ".part", ok ? "y" : "n"));
  ASSERT_FALSE(platform::renameFile(args[4] + ".part", args[4]));
  auto until = Clock::now() + std::chrono::duration<double>(std::stod(args[2]));
  while (Clock::now() < until && !platform::fileExists(args[5]))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (args[3] == "die") std::_Exit(0);
  t->unlock();
}

// With flushes to the device on, commits of several threads share flushes;
// every commit must still return and every row be there.
class ConcurrentAppenders : public ::testing::TestWithParam<bool> {};

TEST_P(ConcurrentAppenders, InSeveralThreadsGetDistinctRecords) {
  TempDir dir;
  std::string path = dir.file("A.dbf");
  engine::setSyncOnCommit(GetParam());
  engine::createTable(path, {{"WHO", 'C', 2, 0}, {"N", 'N', 5, 0}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
    t->createIndex(dir.file("A.ntx"), "WHO+STR(N,5)", false);
  }
  constexpr int kThreads = 4, kEach = 150;
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      auto t = engine::Table::open(path, engine::OpenMode::kShared);
      t->openIndex(dir.file("A.ntx"));
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(t->append());
        t->putString("WHO", "W" + std::to_string(w));
        t->putNumber("N", i);
        t->commit();
      }
    });
  }
  for (auto& th : threads) th.join();
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_EQ(t->recCount(), static_cast<uint32_t>(kThreads * kEach));
  t->openIndex(dir.file("A.ntx"));
  for (int w = 0; w < kThreads; ++w) {
    for (int i = 0; i < kEach; i += 37) {
      char key[16];
      snprintf(key, sizeof key, "W%d%5d", w, i);
      EXPECT_TRUE(t->seek(key)) << key;
    }
  }
  t->close();
  // Every writer lowered its own mark: the start-up check needs no walk.
  auto check = engine::checkIndex(path, dir.file("A.ntx"), "WHO+STR(N,5)");
  EXPECT_TRUE(check.current);
  EXPECT_FALSE(check.walked);
  engine::setSyncOnCommit(true);
}

INSTANTIATE_TEST_SUITE_P(Locks, ConcurrentAppenders, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Flushed" : "Unflushed"; });

TEST(Locks, ReadersWalkingWhileAnotherThreadSplitsPagesSeeAnOrderedIndex) {
  TempDir dir;
  engine::setSyncOnCommit(false);
  std::string path = dir.file("W.dbf"), ntx = dir.file("W.ntx");
  engine::createTable(path, {{"K", 'C', 30, 0}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
    t->createIndex(ntx, "K", false);
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    t->openIndex(ntx);
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE(t->append());
      t->putString("K", std::to_string((i * 7919) % 3001));
      t->commit();
    }
    done = true;
  });
  int walks = 0;
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  t->openIndex(ntx);
  while (!done) {
    std::string last;
    uint32_t n = 0;
    for (t->goTop(); !t->eof(); t->skip()) {
      std::string k = t->getString("K");
      ASSERT_LE(last, k) << "walk " << walks << " entry " << n;
      last = k;
      ++n;
    }
    ++walks;
  }
  writer.join();
  EXPECT_GT(walks, 0);
  t->close();
  EXPECT_TRUE(engine::verifyIndex(path, ntx).current);
  engine::setSyncOnCommit(true);
}

namespace {

TEST(Locks, AnAppendUnderTheFileLockFollowsRecordsAnotherOpenAppendedMeanwhile) {
  TempDir dir;
  std::string path = makeTable(dir);
  auto mine = engine::Table::open(path, engine::OpenMode::kShared);
  auto other = engine::Table::open(path, engine::OpenMode::kShared);
  ASSERT_EQ(mine->recCount(), 3u);
  ASSERT_TRUE(other->append());
  other->putString("CODE", "R4");
  other->commit();
  other->unlock();
  ASSERT_TRUE(mine->lockFile());
  ASSERT_TRUE(mine->append());
  mine->putString("CODE", "R5");
  mine->commit();
  mine->unlock();
  auto check = engine::Table::open(path, engine::OpenMode::kShared);
  std::vector<std::string> codes;
  for (check->goTop(); !check->eof(); check->skip()) codes.push_back(check->getString("CODE"));
  EXPECT_EQ(codes, (std::vector<std::string>{"R1 ", "R2 ", "R3 ", "R4 ", "R5 "}));
}

}  // namespace
