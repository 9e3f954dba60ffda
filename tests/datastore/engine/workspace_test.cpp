// The calling thread's slots and aliases.
#include <gtest/gtest.h>

#include <thread>

#include "datastore/engine/errors.h"
#include "datastore/engine/workspace.h"
#include "engine_test_support.h"
#include "process/error.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

TEST(Workspace, SlotsAreOpenedSelectedByAliasAndClosedPerThread) {
  TempDir dir;
  engine::createTable(dir.file("GLMAST.dbf"), {{"MACCT", 'C', 10, 0}});
  engine::createTable(dir.file("CCY.dbf"), {{"CURCY", 'C', 3, 0}});
  // The empty alias takes the file's name without its extension, in upper case. The returned
  // number is the slot used.
  EXPECT_EQ(engine::useTable(dir.file("GLMAST.dbf"), "", engine::OpenMode::kShared), 1);
  // A path given without ".dbf" is also opened. The alias is stored in upper case and the new slot
  // becomes current.
  EXPECT_EQ(engine::useTable(dir.file("CCY"), "cur", engine::OpenMode::kExclusive), 2);
  EXPECT_EQ(engine::currentAlias(), "CUR");
  EXPECT_FALSE(engine::currentTable().isShared());
  // Aliases are matched in any case, and a successful select returns the slot it made current.
  EXPECT_EQ(engine::selectAlias("glmast"), 1);
  EXPECT_TRUE(engine::currentTable().isShared());
  EXPECT_EQ(engine::selectAlias("NONE"), 0);
  EXPECT_EQ(engine::currentSlot(), 1) << "a failed select changes nothing";
  try {
    engine::useTable(dir.file("CCY.dbf"), "GLMAST", engine::OpenMode::kShared);
    ADD_FAILURE() << "an alias open twice in one thread";
  } catch (const process::Error& e) {
    EXPECT_EQ(e.subCode(), engine::kErrAlias);
  }
  // Another thread has its own slots and sees none of ours.
  std::thread([&] {
    EXPECT_TRUE(engine::openAliases().empty());
    EXPECT_EQ(engine::useTable(dir.file("GLMAST.dbf"), "", engine::OpenMode::kShared), 1);
    engine::closeAll();
  }).join();
  // Only the current slot, slot 1, is closed; slot 2 stays open.
  engine::closeCurrent();
  EXPECT_EQ(engine::openAliases(), std::vector<std::string>{"CUR"});
  EXPECT_EQ(engine::useTable(dir.file("GLMAST.dbf"), "", engine::OpenMode::kShared), 1) << "the lowest free slot";
  engine::closeAll();
  EXPECT_TRUE(engine::openAliases().empty());
  // After closeAll, slots report no table, and asking for the current one throws kErrNoTable
  // instead of returning null.
  EXPECT_EQ(engine::tableInSlot(1), nullptr);
  try {
    engine::currentTable();
    ADD_FAILURE() << "an empty slot has no table";
  } catch (const process::Error& e) {
    EXPECT_EQ(e.subCode(), engine::kErrNoTable);
  }
}
