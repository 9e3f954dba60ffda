/*
 * Tests the table-opening layer. ENVOPENDB and DBMUSE open a table into a work-area slot and
 * return a TableHandle recording what the caller had before: whether the alias was open or
 * exclusive, the record number, order, index files and slot. DBMCLOSE and ENVCLOSEDB use that
 * handle to put everything back. Other tests cover index-list handling, checks on environment ids,
 * the timing of RLOCKEX's retry, DeletedRecordsScope, and the keys and orders the catalogue's
 * index expressions produce. Contention comes from other threads opening the same file shared,
 * since those openings are outside the test thread's own workspace.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "data_dir_fixture.h"
#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/envpath.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "process/error.h"
#include "process/errors.h"
#include "process/json.h"

namespace datastore {
namespace {

using process::Value;

class TablesTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    env_dir_ = makeEnv("acme");
    ASSERT_TRUE(UPGRADEALLDB(env_dir_));
  }

  // Appends one GLMAST record per (account, name) pair and builds the
  // table's four index files.
  void fillAccounts(const std::vector<std::pair<std::string, std::string>>& rows) {
    TableGuard g(ENVOPENDB("acme", table::GLMAST, "GLMAST", false));
    for (const auto& [code, name] : rows) {
      ASSERT_TRUE(engine::currentTable().append());
      engine::currentTable().putString(field::MACCT, code);
      engine::currentTable().putString(field::MNAME, name);
    }
    // Builds each tag the catalogue lists for GLMAST; the first test below expects four index
    // files from this.
    for (const TagDef& t : findTable(table::GLMAST)->tags)
      ENVCREATEINDEX("acme", t.name, t.expression, t.unique);
  }

  // Whether another thread can open the file at `path` shared right now.
  static bool otherThreadCanOpenShared(const std::string& path) {
    // launch::async forces a real second thread, and get() waits for its answer; any
    // process::Error from the open counts as refused.
    return std::async(std::launch::async, [path] {
             try {
               engine::Table::open(path, engine::OpenMode::kShared)->close();
               return true;
             } catch (const process::Error&) {
               return false;
             }
           }).get();
  }

  std::string glmastPath() const { return env_dir_ + "/GLMAST.dbf"; }

  std::string env_dir_;
};

TEST_F(TablesTest, ReopeningAnOpenAliasExclusivelyAndClosingRestoresTheCallersState) {
  fillAccounts({{"1000", "Cash"}, {"2000", "Bank"}, {"3000", "Sales"}});
  TableHandle outer = ENVOPENDB("acme", table::GLMAST, "GLMAST", true);
  ENVOPENALLINDEX("acme", table::GLMAST);
  engine::currentTable().setOrder(2);
  engine::currentTable().goTo(2);
  int outer_slot = engine::currentSlot();

  // Reopens the alias the outer handle already has, asking for exclusive use. The handle records
  // the outer state: open, not exclusive, record 2, order 2, four indexes, same slot. That is what
  // DBMCLOSE restores.
  TableHandle inner = DBMUSE(glmastPath(), "", true);
  EXPECT_TRUE(inner.was_open);
  EXPECT_FALSE(inner.was_exclusive);
  EXPECT_EQ(inner.recno, 2u);
  EXPECT_EQ(inner.order, 2);
  EXPECT_EQ(inner.indexes.size(), 4u);
  EXPECT_EQ(inner.slot, outer_slot);
  EXPECT_TRUE(N_ISEXCL());
  EXPECT_FALSE(otherThreadCanOpenShared(glmastPath()));
  // Returns the position GLNAME takes in the open index list. Here it is 1; in
  // SetIndexKeepsMatchingLists it is 2, where GLNAME is already second.
  EXPECT_EQ(DBMSETSINGLEINDEX(tag::GLNAME, env_dir_), 1);
  // Moves away from record 2, so the restored record number below proves DBMCLOSE repositions.
  engine::currentTable().goTop();

  DBMCLOSE(inner);
  EXPECT_FALSE(N_ISEXCL());
  EXPECT_EQ(engine::currentSlot(), outer_slot);
  EXPECT_EQ(ORDBAGLIST(),
            (std::vector<std::string>{"GLMAST.ntx", "GLCURCY.ntx", "GLGROUP.ntx", "GLNAME.ntx"}));
  EXPECT_EQ(engine::currentTable().order(), 2);
  EXPECT_EQ(engine::currentTable().recNo(), 2u);
  EXPECT_TRUE(otherThreadCanOpenShared(glmastPath()));
  ENVCLOSEDB(outer);
  // A slot number of 0 means the alias is no longer open anywhere.
  EXPECT_EQ(engine::slotOfAlias("GLMAST"), 0);
}

TEST_F(TablesTest, AFailedExclusiveReopenLeavesTheSharedOpeningAsItWas) {
  fillAccounts({{"1000", "Cash"}, {"2000", "Bank"}});
  TableGuard outer(ENVOPENDB("acme", table::GLMAST, "GLMAST", true));
  ENVOPENALLINDEX("acme", table::GLMAST);
  engine::currentTable().setOrder(4);
  engine::currentTable().goTo(2);

  std::promise<void> opened, release;
  // The two promises order the threads. The holder opens first, the exclusive reopen is tried
  // while that opening exists, and only then is the holder let go.
  std::thread holder([&] {
    auto t = engine::Table::open(glmastPath(), engine::OpenMode::kShared);
    opened.set_value();
    release.get_future().wait();
  });
  opened.get_future().wait();
  // A failed exclusive reopen must leave the outer shared opening untouched, as the checks below
  // show.
  EXPECT_THROW(DBMUSE(glmastPath(), "GLMAST", true), process::Error);
  release.set_value();
  holder.join();

  EXPECT_FALSE(N_ISEXCL());
  EXPECT_EQ(ORDBAGLIST().size(), 4u);
  EXPECT_EQ(engine::currentTable().order(), 4);
  EXPECT_EQ(engine::currentTable().recNo(), 2u);
}

TEST_F(TablesTest, ANewAliasIsClosedByItsHandleAndIncompleteHandlesAreIgnored) {
  fillAccounts({{"1000", "Cash"}});
  // With no alias given, the alias is taken from the file name, and a fresh alias gets its own
  // slot.
  TableHandle first = DBMUSE(glmastPath());
  EXPECT_EQ(first.alias, "GLMAST");
  EXPECT_FALSE(first.was_open);
  TableHandle second = DBMUSE(glmastPath(), "COPY");
  EXPECT_NE(second.slot, first.slot);
  // A failed open leaves the previously current slot selected.
  EXPECT_THROW(DBMUSE(env_dir_ + "/MISSING.dbf"), process::Error);
  EXPECT_EQ(engine::currentSlot(), second.slot);
  // A default-built handle names no table, and closing it has no effect.
  DBMCLOSE(TableHandle{});
  DBMCLOSE(second);
  EXPECT_EQ(engine::slotOfAlias("COPY"), 0);
  EXPECT_EQ(engine::slotOfAlias("GLMAST"), first.slot);
  {
    TableGuard guard(DBMUSE(glmastPath(), "GUARDED"));
    EXPECT_GT(engine::slotOfAlias("GUARDED"), 0);
  }
  EXPECT_EQ(engine::slotOfAlias("GUARDED"), 0);
}

TEST_F(TablesTest, SetIndexKeepsMatchingListsAndReplacesOthers) {
  fillAccounts({{"1000", "Cash"}});
  TableGuard g(ENVOPENDB("acme", table::GLMAST, "GLMAST", true));
  // Index names may omit the extension; both forms open the same files.
  DBMSETINDEX({"GLMAST", "GLNAME.ntx"}, env_dir_);
  EXPECT_EQ(ORDBAGLIST(), (std::vector<std::string>{"GLMAST.ntx", "GLNAME.ntx"}));
  engine::currentTable().setOrder(2);
  // The same files given in different letter case and without extensions count as matching, so the
  // order set below survives.
  DBMSETINDEX({"glmast", "glname"}, env_dir_);  // same files: nothing happens
  EXPECT_EQ(engine::currentTable().order(), 2);
  EXPECT_EQ(DBMSETSINGLEINDEX(tag::GLNAME, env_dir_), 2);
  EXPECT_EQ(engine::currentTable().order(), 2);
  // GLCURCY is not in the open list, so the list is replaced by it alone and its position is 1.
  EXPECT_EQ(ENVSETINDEX("acme", tag::GLCURCY), 1);
  EXPECT_EQ(ORDBAGLIST(), std::vector<std::string>{"GLCURCY.ntx"});
  // The current table is still GLMAST, and opening ZEPX's indexes leaves it with no index files
  // open.
  ENVOPENALLINDEX("acme", table::ZEPX);
  EXPECT_TRUE(ORDBAGLIST().empty());
}

TEST_F(TablesTest, EnvironmentIdsCannotLeaveTheDataDirectory) {
  // Empty, dot, parent and separator-bearing ids are all refused as not found, so no path outside
  // the data directory is built from an id.
  for (const char* id : {"", ".", "..", "../acme", "a/b", "a\\b"}) {
    try {
      ENVOPENDB(id, table::GLMAST, "X", true);
      ADD_FAILURE() << "opened through id '" << id << "'";
    } catch (const process::Error& e) {
      EXPECT_EQ(e.description(), process::kNotFound.description) << id;
    }
  }
  // An installed resolver maps any id to a directory; the empty function given afterwards clears
  // it again.
  setEnvPathResolver([this](const std::string&) { return env_dir_; });
  TableGuard g(ENVOPENDB("any id", table::GLMAST, "X", true));
  setEnvPathResolver({});
  EXPECT_EQ(engine::currentTable().path(), glmastPath());
}

TEST_F(TablesTest, RecordLockRetriesForAboutOneSecondAndTakesALockReleasedMeanwhile) {
  fillAccounts({{"1000", "Cash"}});
  TableGuard g(ENVOPENDB("acme", table::GLMAST, "GLMAST", true));
  engine::currentTable().goTop();
  // A lock held for 2 seconds makes RLOCKEX give up after about one second and return false; a
  // lock held for 0.5 seconds is taken once freed.
  for (int hold_ms : {2000, 500}) {
    std::promise<void> locked;
    std::thread holder([&] {
      auto t = engine::Table::open(glmastPath(), engine::OpenMode::kShared);
      t->goTop();
      ASSERT_TRUE(t->lockRecord());
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      t->unlock();
    });
    locked.get_future().wait();
    auto start = std::chrono::steady_clock::now();
    bool got = RLOCKEX();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    holder.join();
    if (hold_ms > 1000) {
      EXPECT_FALSE(got);
      EXPECT_GE(seconds, 0.9);
    } else {
      EXPECT_TRUE(got);
      EXPECT_LT(seconds, 1.0);
    }
    // Releases whatever RLOCKEX took, so the next round starts with the record free.
    engine::currentTable().unlock();
  }
}

TEST_F(TablesTest, DeletedRecordsScopeRestoresTheSwitchAlsoAfterAnError) {
  // Deleted records are hidden by default, and the scope must restore that even after
  // process::raise throws.
  ASSERT_TRUE(engine::deletedHidden());
  try {
    DeletedRecordsScope show(false);
    EXPECT_FALSE(engine::deletedHidden());
    process::raise(process::kInvalidRequest);
  } catch (const process::Error&) {
  }
  EXPECT_TRUE(engine::deletedHidden());
}

// --- keys the catalogue's expressions give -----------------------------------

TEST_F(TablesTest, GlcuseqKeyIsJournalVoucherAndRightAlignedSequence) {
  TableGuard g(ENVOPENDB("acme", table::GLCUTRN, "GLCUTRN", false));
  ASSERT_TRUE(engine::currentTable().append());
  HASHTORECORD(process::jsonDecode(R"({"journalCode":"GL","voucherCode":"0000000001","seq":2})").value(),
               defaultFieldMap(table::GLCUTRN));
  ENVCREATEINDEX("acme", tag::GLCUSEQ, "JJRNCODE+JVOUCHER+STR(JSEQ,3)", false);
  engine::currentTable().goTop();
  std::string key = engine::currentTable().indexKey(1);
  // Journal code padded to its field width of 15, voucher 10, then STR(JSEQ,3) right-aligned as "
  // 2": 15 + 10 + 3 = 28.
  EXPECT_EQ(key, "GL" + std::string(13, ' ') + "0000000001" + "  2");
  EXPECT_EQ(key.size(), 28u);
}

TEST_F(TablesTest, OrdersOfTheCatalogueSortAsTheBooksExpect) {
  {
    TableGuard g(ENVOPENDB("acme", table::EXRATE, "EXRATE", false));
    Value map = defaultFieldMap(table::EXRATE);
    for (const char* row : {R"({"ccyCode":"USD","date":"2024-01-01"})", R"({"ccyCode":"EUR","date":""})",
                            R"({"ccyCode":"AUD","date":"1999-12-31"})"}) {
      ASSERT_TRUE(engine::currentTable().append());
      HASHTORECORD(process::jsonDecode(row).value(), map);
    }
    ENVCREATEINDEX("acme", tag::EXRATE, "DTOS(DATE)+CURCY", false);
    engine::currentTable().goTop();
    // DTOS of the empty date gives eight blanks, which sort before any digit, so EUR comes first
    // and the 1999 AUD row next.
    EXPECT_EQ(engine::currentTable().indexKey(1), std::string(8, ' ') + "EUR");
    engine::currentTable().skip();
    EXPECT_EQ(engine::currentTable().getString(field::CURCY), "AUD");
  }
  fillAccounts({{"1", "bank"}, {"2", "Cash"}, {"3", "Bank"}});
  {
    TableGuard g(ENVOPENDB("acme", table::GLMAST, "GLMAST", true));
    ENVSETINDEX("acme", tag::GLNAME);
    std::vector<uint32_t> order;
    for (engine::currentTable().goTop(); !engine::currentTable().eof(); engine::currentTable().skip())
      order.push_back(engine::currentTable().recNo());
    // "bank" and "Bank" both sort before "Cash", so this order ignores letter case, and the equal
    // names stay in record order, 1 before 3.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 3, 2}));
  }
  {
    TableGuard g(ENVOPENDB("acme", table::GLCUTRN, "GLCUTRN", false));
    for (int seq : {1, 2}) {
      ASSERT_TRUE(engine::currentTable().append());
      Value row = Value::map();
      row.set("journalCode", Value("GL"));
      row.set("voucherCode", Value("0000000001"));
      row.set("seq", Value::integer(seq));
      HASHTORECORD(row, defaultFieldMap(table::GLCUTRN));
    }
    // Both rows share journal and voucher, so the unique order lists only one of them when skipped
    // through.
    ENVCREATEINDEX("acme", tag::GLCUUNQ, "JJRNCODE+JVOUCHER", true);
    int entries = 0;
    for (engine::currentTable().goTop(); !engine::currentTable().eof(); engine::currentTable().skip())
      ++entries;
    EXPECT_EQ(entries, 1);
  }
}

}  // namespace
}  // namespace datastore
