/*
 * Tests the scope-bound helpers for table access: TableGuard owns an opened table and hands it
 * out, RecordLock and FileLock take a lock and release it on every exit from their scope, and
 * SlotScope restores the selected slot. The fixture upgrades "acme", appends two NUM records and
 * unlocks, so each test starts with records 1 and 2 and no lock held. Contention comes from
 * otherOpen, a second shared opening of the same NUM file in the same thread, whose lock attempts
 * show what the guarded opening still holds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "data_dir_fixture.h"
#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/table_access.h"
#include "datastore/upgrade.h"
#include "process/error.h"

namespace datastore {
namespace {

class TableAccessTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ASSERT_TRUE(UPGRADEALLDB(makeEnv("acme")));
    TableGuard g(ENVOPENDB("acme", table::NUM, table::NUM, false));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(g.table().append());
    // append leaves its new record locked, as the adopt_lock case below relies on, so the lock is
    // dropped before the tests take their own.
    g.table().unlock();
  }

  // A second open of NUM, as another request would hold it.
  std::unique_ptr<Table> otherOpen() { return Table::open(root_ + "/acme/NUM.dbf", engine::OpenMode::kShared); }

  // Runs a lock-taking callable and requires exactly API error 5 "Lock failed"; returning normally
  // records a failure.
  static void expectLockFailed(const std::function<void()>& take) {
    try {
      take();
      ADD_FAILURE() << "no error raised";
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), "API");
      EXPECT_EQ(e.subCode(), 5);
      EXPECT_EQ(e.description(), "Lock failed");
    }
  }
};

TEST_F(TableAccessTest, TheGuardHandsOutItsOwnTableWhicheverSlotIsCurrent) {
  TableGuard num(ENVOPENDB("acme", table::NUM, table::NUM));
  TableGuard glmast(ENVOPENDB("acme", table::GLMAST, table::GLMAST));
  ASSERT_EQ(engine::currentAlias(), "GLMAST");
  // The lowercase alias finds the same Table object the guard holds, and the lookup leaves GLMAST
  // current.
  EXPECT_EQ(&num.table(), &tableOfAlias("num"));
  EXPECT_EQ(num.table().recCount(), 2u);
  EXPECT_EQ(engine::currentAlias(), "GLMAST") << "handing out a table selects nothing";
  num.close();
  // After close, both the guard and the alias lookup raise instead of returning a stale table.
  EXPECT_THROW(num.table(), process::Error);
  EXPECT_THROW(tableOfAlias("NUM"), process::Error);
}

TEST_F(TableAccessTest, LocksAreReleasedOnEveryWayOutOfTheScope) {
  TableGuard num(ENVOPENDB("acme", table::NUM, table::NUM));
  Table& t = num.table();
  std::unique_ptr<Table> other = otherOpen();
  t.goTo(1);
  other->goTo(1);
  {
    RecordLock lock(t);
    EXPECT_FALSE(other->lockRecord());
  }
  EXPECT_TRUE(other->lockRecord()) << "released when the scope ends";
  other->unlock();
  try {
    // While the file lock is held, the other opening cannot lock even a single record.
    FileLock lock(t);
    EXPECT_FALSE(other->lockRecord());
    throw std::runtime_error("failure half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(other->lockFile()) << "released when an error leaves the scope";
  other->unlock();
  {
    ASSERT_TRUE(t.append());
    // Takes over the lock that append already holds on record 3, the record after the fixture's
    // two, instead of locking again.
    RecordLock adopted(t, std::adopt_lock);
  }
  other->goTo(3);
  EXPECT_TRUE(other->lockRecord()) << "an adopted append lock is released too";
}

TEST_F(TableAccessTest, ALockHeldElsewhereRaisesLockFailedAfterTheBoundedRetry) {
  TableGuard num(ENVOPENDB("acme", table::NUM, table::NUM));
  Table& t = num.table();
  std::unique_ptr<Table> other = otherOpen();
  other->goTo(2);
  ASSERT_TRUE(other->lockRecord());
  t.goTo(2);
  // The other opening holds record 2. The record lock is refused, and so is the file lock, because
  // a whole-file lock needs every record free.
  expectLockFailed([&] { RecordLock lock(t, 2, 0.01); });
  expectLockFailed([&] { FileLock lock(t, 2, 0.01); });
}

TEST_F(TableAccessTest, ASlotScopePutsTheCallersSlotBackAlsoOnAnError) {
  TableGuard num(ENVOPENDB("acme", table::NUM, table::NUM));
  int caller = engine::currentSlot();
  try {
    // Remembers the slot current at construction and selects it again on destruction, here reached
    // through the exception.
    SlotScope keep;
    TableGuard glmast(ENVOPENDB("acme", table::GLMAST, table::GLMAST));
    ASSERT_NE(engine::currentSlot(), caller);
    throw std::runtime_error("failure half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(engine::currentSlot(), caller);
  EXPECT_EQ(engine::currentAlias(), "NUM");
}

}  // namespace
}  // namespace datastore
