/*
 * Tests the upgrade layer. UPGRADEDB rebuilds a table to a wanted structure, keeping existing
 * fields in place, widening and adding fields and dropping deleted records, and it creates missing
 * tables but refuses ones in use or invalid structures. AEQUAL compares structure lists.
 * CHECKALLINDEX and CHECKDBINDEX report index files that are missing or don't match. The prepare
 * functions create data and return whether they changed anything. The rebuild task packs tables
 * and builds indexes on a background thread, writing a log. makeOldTable builds a small table
 * directly through the engine, giving the upgrades something to convert.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "data_dir_fixture.h"
#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "process/error.h"
#include "process/json.h"
#include "process/tasks.h"

namespace datastore {
namespace {

using process::Value;

// Unlike a checked decode, value() throws on bad JSON, so each literal here must be valid.
Value json(const std::string& text) { return process::jsonDecode(text).value(); }

class UpgradeTest : public testing::DataDirTest {
 protected:
  // A table T with CODE C 5 and NAME C 40 and three records, the second
  // marked deleted.
  std::string makeOldTable(const std::string& dir) {
    std::string path = dir + "/T.dbf";
    // Each field is given as name, type, length and decimals.
    engine::createTable(path, {{"CODE", 'C', 5, 0}, {"NAME", 'C', 40, 0}});
    auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(t->append());
      t->putString("CODE", std::to_string(i + 1));
      t->putString("NAME", names[i]);
      // Record 2 is marked deleted so the upgrade tests can see it dropped.
      if (i == 1) t->deleteRecord();
    }
    t->close();
    return path;
  }

  static Value widened() {
    return json(R"([["CODE","C",5,0],["NAME","C",60,0],["NEWF","N",5,0]])");
  }

  // Builds every index file of the environment directory from the catalogue.
  static void buildAllIndexes(const std::string& dir) {
    for (const TableDef* t : indexedTables()) {
      TableGuard g(DBMUSE(dir + "/" + t->name + ".dbf", t->name, true));
      // The index path is given without its extension, and the tag is built on the table DBMUSE
      // has just made current.
      for (const TagDef& tg : t->tags) CREATEINDEX(dir + "/" + tg.name, tg.expression, tg.unique);
    }
  }
};

TEST_F(UpgradeTest, WideningAFieldKeepsLiveRecordsDropsDeletedOnesAndLeavesNoCopies) {
  std::string path = makeOldTable(root_);
  // The lowercase name still finds T.dbf, and true reports that the table was rebuilt.
  EXPECT_TRUE(UPGRADEDB(root_, "t", widened()));

  engine::Structure s = engine::readStructure(path);
  EXPECT_EQ(s, (engine::Structure{{"CODE", 'C', 5, 0}, {"NAME", 'C', 60, 0}, {"NEWF", 'N', 5, 0}}));
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_EQ(t->recCount(), 2u);
  std::vector<std::string> names;
  for (t->goTop(); !t->eof(); t->skip()) {
    // NAME is now 60 wide and padded, so only the first five characters are compared.
    names.push_back(t->getString("NAME").substr(0, 5));
    EXPECT_EQ(t->getNumber("NEWF"), 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Gamma"}));
  t->close();
  EXPECT_TRUE(filesEndingWith(root_, ".TMP").empty());
  EXPECT_TRUE(filesEndingWith(root_, ".BAK").empty());
  // Once the structure already matches, nothing is done and false is returned.
  EXPECT_FALSE(UPGRADEDB(root_, "T", widened()));
}

TEST_F(UpgradeTest, ExistingFieldsKeepTheirPlaceAndABackupIsKeptOnRequest) {
  makeOldTable(root_);
  // Lists NEWF before NAME and leaves CODE out. The result keeps CODE, keeps the existing order,
  // widens NAME and appends NEWF last.
  Value wanted = json(R"([["NEWF","N",5,0],["NAME","C",60,0]])");
  EXPECT_TRUE(UPGRADEDB(root_, "T", wanted, true));
  EXPECT_EQ(engine::readStructure(root_ + "/T.dbf"),
            (engine::Structure{{"CODE", 'C', 5, 0}, {"NAME", 'C', 60, 0}, {"NEWF", 'N', 5, 0}}));
  std::vector<std::string> backups = filesEndingWith(root_, ".BAK");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].size(), std::string("T.").size() + 17 + std::string(".BAK").size());
}

TEST_F(UpgradeTest, AMissingTableIsCreatedAndATableInUseIsLeftAlone) {
  EXPECT_TRUE(UPGRADEDB(root_, "NEW", widened()));
  EXPECT_EQ(engine::readStructure(root_ + "/NEW.dbf").size(), 3u);

  std::string path = makeOldTable(root_);
  // The Table is returned out of the thread, so the shared opening outlives it and holds the file
  // until holder.reset().
  auto holder = std::async(std::launch::async, [path] {
    return engine::Table::open(path, engine::OpenMode::kShared);
  }).get();
  EXPECT_THROW(UPGRADEDB(root_, "T", widened()), process::Error);
  holder.reset();
  // The refused upgrade left NAME at its old length of 40 and left no temporary file.
  EXPECT_EQ(engine::readStructure(path)[1].len, 40);
  EXPECT_TRUE(filesEndingWith(root_, ".TMP").empty());
}

TEST_F(UpgradeTest, AnInvalidStructureIsRefusedBeforeAnyFileIsTouched) {
  // Refused inputs are an empty list, an entry without decimals, a non-text type and an object in
  // place of a list; none of them may create BAD.dbf.
  for (const char* bad : {R"([])", R"([["NAME","C",60]])", R"([["NAME",1,60,0]])", R"({"a":1})"}) {
    EXPECT_THROW(UPGRADEDB(root_, "BAD", json(bad)), process::Error) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(root_ + "/BAD.dbf"));
}

TEST(Aequal, ComparesListsElementByElementExactly) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  const Case cases[] = {
      {R"(["NAME","C",40,0])", R"(["NAME","C",40,0])", true},
      {R"(["NAME","C",40,0])", R"(["NAME","C",60,0])", false},
      {R"(["NAME","C",40,0])", R"(["NAME","C",40])", false},
      {R"(["NAME","C",40,0])", R"(["NAM","C",40,0])", false},
      {R"(["NAME","C",40,0])", R"(["NAME","C","40",0])", false},
      {R"(["A",true,null])", R"(["A",true,null])", true},
      {R"(["A",true])", R"(["A",false])", false},
      {R"([[1],{"x":1}])", R"([[2],{"y":2}])", true},
      {R"([])", R"([])", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AEQUAL(json(c.a), json(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST_F(UpgradeTest, IndexCheckPassesCurrentFilesAndFlagsMissingOrForeignOnes) {
  std::string dir = makeEnv("acme");
  // True here means the environment's tables were created; the second call returns false because
  // nothing was left to do.
  EXPECT_TRUE(prepareEnvironmentData(dir));
  buildAllIndexes(dir);
  // CHECKALLINDEX returns true when some index file needs rebuilding, and false once every file is
  // current.
  EXPECT_FALSE(CHECKALLINDEX(dir));
  EXPECT_FALSE(prepareEnvironmentData(dir));

  std::filesystem::remove(dir + "/CHDINV.ntx");
  EXPECT_TRUE(CHECKALLINDEX(dir));
  buildAllIndexes(dir);
  EXPECT_FALSE(CHECKALLINDEX(dir));

  {
    TableGuard g(DBMUSE(dir + "/GLMAST.dbf", "GLMAST", true));
    // Overwrites GLNAME with an index on MNAME, which the check below flags for GLMAST only;
    // GLCUTRN's files still pass.
    CREATEINDEX(dir + "/GLNAME", "MNAME", false);
  }
  EXPECT_TRUE(CHECKDBINDEX(dir, table::GLMAST, INDEXES().get(table::GLMAST)));
  EXPECT_FALSE(CHECKDBINDEX(dir, table::GLCUTRN, INDEXES().get(table::GLCUTRN)));

  // A file that holds no index at all is flagged too.
  std::ofstream(dir + "/GLNAME.ntx", std::ios::trunc) << "not an index";
  EXPECT_TRUE(CHECKDBINDEX(dir, table::GLMAST, INDEXES().get(table::GLMAST)));
}

TEST_F(UpgradeTest, SystemPreparationCreatesOnlyTheUsersTable) {
  EXPECT_TRUE(prepareSystemData(root_));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/UAMAST.dbf"));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/GLMAST.dbf"));
  EXPECT_FALSE(prepareSystemData(root_));
}

// --- index rebuild task ----------------------------------------------------------

class RebuildTest : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    // The system data is prepared as well, so the rebuild also finds the users table UAMAST in the
    // root.
    ASSERT_TRUE(prepareSystemData(root_));
    env_dir_ = makeEnv("acme");
    ASSERT_TRUE(prepareEnvironmentData(env_dir_));
    TableGuard g(DBMUSE(env_dir_ + "/GLMAST.dbf", "GLMAST", true));
    for (const char* code : {"1000", "2000", "3000"}) {
      ASSERT_TRUE(engine::currentTable().append());
      engine::currentTable().putString(field::MACCT, code);
    }
    // Deletes the current record, the last one appended ("3000"), so packing is expected to leave
    // two records.
    engine::currentTable().deleteRecord();
  }

  // Task threads are joined before the test ends, as the process does
  // before it exits.
  void TearDown() override {
    process::joinAllTasks();
    UpgradeTest::TearDown();
  }

  Value runRebuild() {
    // Starts the task for environment "acme" and user "tester". TASKWAIT blocks until it ends, and
    // the snapshot then carries status, message, progress and logFile.
    Value task = startRebuildIndexTask("acme", "tester");
    process::TASKWAIT({task}, true);
    return process::taskSnapshot(task);
  }

  std::string env_dir_;
};

TEST_F(RebuildTest, RebuildPacksTablesBuildsEveryIndexAndCompletes) {
  Value task = runRebuild();
  EXPECT_EQ(task.get("status").asInt(), process::kTaskCompleted);
  EXPECT_EQ(task.get("message").asText(), "Completed");
  EXPECT_EQ(task.get("progressValue").asDouble(), 100);
  EXPECT_EQ(task.get("progressMax").asDouble(), 100);
  EXPECT_FALSE(CHECKALLINDEX(env_dir_));
  EXPECT_EQ(engine::readStructure(env_dir_ + "/GLMAST.dbf").size(), 12u);
  auto t = engine::Table::open(env_dir_ + "/GLMAST.dbf", engine::OpenMode::kShared);
  EXPECT_EQ(t->recCount(), 2u);
  t->close();
  // The rebuild also indexes the users table in the data root, not just the environment's tables.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/UAMAST.ntx"));

  std::string log_name = task.get("logFile").asText();
  EXPECT_NE(log_name.find("rebuildindexes."), std::string::npos);
  EXPECT_NE(log_name.find(".tester.acme.log"), std::string::npos);
  std::ifstream in(root_ + "/logs/" + log_name);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* line : {"Rebuilding indexes for environment acme", "Packing table GLMAST",
                           "Rebuilding index GLCUTRN->GLCUUNQ", "Packing table UAMAST", "Completed."})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(RebuildTest, RebuildFailsWhileAnotherOpeningHoldsATable) {
  // This opening stays alive for the whole rebuild, so the task cannot get GLMAST for its own
  // work.
  TableGuard g(DBMUSE(env_dir_ + "/GLMAST.dbf", "GLMAST", false));
  Value task = runRebuild();
  EXPECT_EQ(task.get("status").asInt(), process::kTaskFailed);
  EXPECT_EQ(task.get("message").asText().rfind("Error: ", 0), 0u) << task.get("message").asText();
}

TEST_F(RebuildTest, UsersTableInUseSkipsOnlyItsPackWithAWarning) {
  // A busy users table only skips its pack: the task still completes and every environment index
  // is current.
  TableGuard g(DBMUSE(root_ + "/UAMAST.dbf", "UAMAST", false));
  Value task = runRebuild();
  EXPECT_EQ(task.get("status").asInt(), process::kTaskCompleted);
  EXPECT_FALSE(CHECKALLINDEX(env_dir_));
  std::ifstream in(root_ + "/logs/" + task.get("logFile").asText());
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("[Warning] Table UAMAST is in use; not packed"), std::string::npos) << log;
}

TEST_F(RebuildTest, RebuildOfAnUnknownEnvironmentEndsAsFailed) {
  // The id is refused inside the task, which ends as failed with "Error: Not found" instead of the
  // call itself raising.
  Value task = startRebuildIndexTask("../elsewhere", "tester");
  process::TASKWAIT({task}, true);
  Value snap = process::taskSnapshot(task);
  EXPECT_EQ(snap.get("status").asInt(), process::kTaskFailed);
  EXPECT_EQ(snap.get("message").asText(), "Error: Not found");
}

}  // namespace
}  // namespace datastore
