/*
 * Checks TaskLog, written through the LOG macros, and the taskLogName helper, against a clock
 * fixed by setClockForTesting. Each line is the clock's time, the level in brackets and the
 * message, ended by CR LF. Opening creates missing parent directories and does not truncate. A log
 * that cannot be opened silently drops every line.
 */
#include "process/tasklog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process/clock.h"
#include "support/temp_dir.h"

namespace process {
namespace {

namespace fs = std::filesystem;

// The file is read in binary mode so that CR LF reaches the comparison unchanged.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch directory and a clock fixed at 2024-03-05 09:07:03.042.
class TaskLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setClockForTesting([] { return DateTime{Date{2024, 3, 5}, 9, 7, 3, 42}; });
  }
  // Clearing the clock here keeps the fixed time from leaking into later tests.
  void TearDown() override { setClockForTesting({}); }
  testsupport::TempDir tmp_{"tasklog"};
  const fs::path& dir_ = tmp_.path();
};

TEST_F(TaskLogTest, LinesCarryTimeLevelAndMessageEndedByCrLf) {
  fs::path file = dir_ / "20240305" / "nested" / "task.log";
  TaskLog log;
  LOGOPEN(log, file.string());  // creates the missing directories
  LOGINFO(log, "Rebuilding indexes for environment default");
  LOGWARNING(log, "Skipped 2 rows");
  LOGERROR(log, "Error: Lock failed.");
  LOGCLOSE(log);
  EXPECT_EQ(readAll(file),
            "09:07:03 [Info] Rebuilding indexes for environment default\r\n"
            "09:07:03 [Warning] Skipped 2 rows\r\n"
            "09:07:03 [Error] Error: Lock failed.\r\n");
}

TEST_F(TaskLogTest, AMessageCannotBreakIntoASecondLine) {
  fs::path file = dir_ / "t.log";
  TaskLog log;
  LOGOPEN(log, file.string());
  LOGINFO(log, "first\r\n09:00:00 [Info] forged");
  LOGCLOSE(log);
  // CR and LF are removed rather than replaced, so the forged text runs on within the first line.
  EXPECT_EQ(readAll(file), "09:07:03 [Info] first09:00:00 [Info] forged\r\n");
}

TEST_F(TaskLogTest, ReopeningAnExistingLogWritesFromItsStartWithoutTruncating) {
  fs::path file = dir_ / "t.log";
  {
    TaskLog log;
    LOGOPEN(log, file.string());
    LOGINFO(log, "a long first line that stays partly visible");
  }  // the destructor closes the file
  TaskLog log;
  LOGOPEN(log, file.string());
  LOGINFO(log, "short");
  LOGCLOSE(log);
  // The new 23-byte line "09:07:03 [Info] short\r\n" overwrites exactly "09:07:03 [Info] a long "
  // from offset 0. The rest of the old line stays.
  EXPECT_EQ(readAll(file),
            "09:07:03 [Info] short\r\n"
            "first line that stays partly visible\r\n");
}

TEST_F(TaskLogTest, AnOpenLogCanBeReadWhileItIsWritten) {
  fs::path file = dir_ / "t.log";
  TaskLog log;
  LOGOPEN(log, file.string());
  LOGINFO(log, "step 1");
  // The line is readable through another stream before close, so each line reaches the file as it
  // is logged.
  EXPECT_EQ(readAll(file), "09:07:03 [Info] step 1\r\n");
  LOGCLOSE(log);
}

TEST_F(TaskLogTest, ALogThatCannotBeOpenedSwallowsEveryLineSilently) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "blocker") << "a file where a directory should be";
  TaskLog log;
  LOGOPEN(log, (dir_ / "blocker" / "sub" / "t.log").string());
  // The file stays null, so lines and even a second LOGCLOSE do nothing. Nothing is created under
  // the blocking file.
  EXPECT_EQ(log.file, nullptr);
  LOGINFO(log, "lost");
  LOGERROR(log, "lost");
  LOGCLOSE(log);
  LOGCLOSE(log);
  EXPECT_FALSE(fs::exists(dir_ / "blocker" / "sub"));
}

TEST_F(TaskLogTest, LogNamesFollowTheDayDirectoryPattern) {
  // The day directory and the 17-digit stamp come from the clock, followed by the task, the user
  // and an optional environment. '/' becomes '_', so "../x" becomes ".._x", and with its
  // separating dot that reads "..._x".
  EXPECT_EQ(taskLogName("rebuildindexes", "admin", "default"),
            "20240305/rebuildindexes.20240305090703042.admin.default.log");
  EXPECT_EQ(taskLogName("backupdatafiles", "sys"), "20240305/backupdatafiles.20240305090703042.sys.log");
  // A separator in a user id or environment name cannot lead into another directory.
  EXPECT_EQ(taskLogName("importfiles", "../x", "a/b"),
            "20240305/importfiles.20240305090703042..._x.a_b.log");
}

}  // namespace
}  // namespace process
