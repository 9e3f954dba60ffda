/*
 * Checks the task table. TASKCREATE starts a body and returns the task's record, and taskSnapshot
 * reads its status and message. TASKWAIT waits for listed tasks, and TASKLISTBYUSER and
 * TASKPURGEBYUSER act on one owner's tasks only. Bodies either end themselves with TASKEND or run
 * through runTaskBody, which turns a raised catalogue error into a failed status and a stop
 * request into cancellation. Each test purges its users at the end so that later tests start with
 * none of their tasks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "process/error.h"
#include "process/errors.h"
#include "process/tasklog.h"
#include "process/tasks.h"

using process::Value;

namespace {

// The status is read from a snapshot rather than from the record TASKCREATE returned.
int64_t statusOf(const Value& task) { return process::taskSnapshot(task).get("status").asInt(); }

std::string messageOf(const Value& task) {
  Value snap = process::taskSnapshot(task);
  return snap.get("message").asText();
}

TEST(Tasks, TheHundredAndFirstRunningTaskFailsAtOnceAndAnEndedTaskFreesItsSignal) {
  std::atomic<bool> release{false};
  // This body does not use runTaskBody, so once released it calls TASKEND with its own id to mark
  // itself ended.
  auto blocker = [&](const Value& task) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    process::TASKEND(task.get("id").asText());
  };
  std::vector<Value> running;
  for (int i = 0; i < 100; ++i) running.push_back(process::TASKCREATE("t", "block", "u1", blocker));
  // With 100 tasks running, the 101st is created already failed with this message; it does not
  // wait for a free slot.
  Value extra = process::TASKCREATE("t", "one too many", "u1", blocker);
  EXPECT_EQ(statusOf(extra), process::kTaskFailed);
  EXPECT_EQ(messageOf(extra), "Failed to allocate mutex");
  release = true;
  process::TASKWAIT(running, true);
  // Once the 100 tasks have ended, a new task fits again and completes.
  Value again = process::TASKCREATE("t", "fits again", "u1", [](const Value&) {});
  process::TASKWAIT({again}, true);
  EXPECT_EQ(statusOf(again), process::kTaskCompleted);
  process::TASKPURGEBYUSER("u1");
}

TEST(Tasks, ListAndPurgeSeeOnlyTheOwnersTasksAndNeverPurgeRunningOnes) {
  std::atomic<bool> release{false};
  Value running = process::TASKCREATE("r", "running", "u2", [&](const Value&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  Value done = process::TASKCREATE("d", "done", "u2", [](const Value&) {});
  Value other = process::TASKCREATE("o", "other user", "u3", [](const Value&) {});
  process::TASKWAIT({done, other}, true);

  Value all = process::TASKLISTBYUSER("u2");
  EXPECT_EQ(all.asList().size(), 2u);
  // The id filter keeps only ids that u2 owns; the id of u3's task is ignored.
  Value only = process::TASKLISTBYUSER("u2", {done.get("id").asText(), other.get("id").asText()});
  ASSERT_EQ(only.asList().size(), 1u);
  EXPECT_EQ(only.asList()[0].get("ref").asText(), "d");

  // The purge returns the records it removed. The running task is kept, as the listing below
  // shows.
  Value purged = process::TASKPURGEBYUSER("u2");
  ASSERT_EQ(purged.asList().size(), 1u);
  EXPECT_EQ(purged.asList()[0].get("ref").asText(), "d");
  Value left = process::TASKLISTBYUSER("u2");
  ASSERT_EQ(left.asList().size(), 1u);
  EXPECT_EQ(left.asList()[0].get("message").asText(), "Running");
  Value others = process::TASKLISTBYUSER("u3");
  EXPECT_EQ(others.asList().size(), 1u);

  release = true;
  process::TASKWAIT({running}, true);
  process::TASKPURGEBYUSER("u2");
  process::TASKPURGEBYUSER("u3");
}

TEST(Tasks, ATaskBodyThatFailsEndsWithTheErrorAndAStopRequestCancels) {
  Value failing = process::TASKCREATE("f", "fails", "u4", [](const Value& task) {
    // The raised kNotFound becomes a failed status with its description behind "Error: ".
    process::runTaskBody(task, "", [](process::TaskLog&) { process::raise(process::kNotFound); });
  });
  process::TASKWAIT({failing}, true);
  EXPECT_EQ(statusOf(failing), process::kTaskFailed);
  EXPECT_EQ(messageOf(failing), "Error: Not found");

  std::atomic<bool> stop_posted{false};
  Value cancelled = process::TASKCREATE("c", "cancelled", "u4", [&](const Value& task) {
    process::runTaskBody(task, "", [&](process::TaskLog&) {
      while (!stop_posted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  });
  // The stop is posted before the body is allowed to return. The body never checks for it, yet the
  // task ends cancelled with an endTime set.
  process::TASKSTOP(cancelled.get("id").asText());
  stop_posted = true;
  process::TASKWAIT({cancelled}, true);
  EXPECT_EQ(statusOf(cancelled), process::kTaskCancelled);
  EXPECT_EQ(messageOf(cancelled), "Cancelled");
  Value ended = process::taskSnapshot(cancelled);
  EXPECT_TRUE(ended.get("endTime").isDateTime());
  process::TASKPURGEBYUSER("u4");
}

}  // namespace
