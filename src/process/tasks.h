#pragma once
// Background tasks: a process-wide registry of task records and a pool of 100
// stop signals. Long operations (index rebuilds, backups, restores, imports,
// conversions) run as tasks on threads of their own; the request that starts
// one answers at once with the task record.
//
// A task record is an ordered map {"id", "ref", "description", "userId",
// "pMtx", "pThreadID", "startTime", "endTime", "progressValue",
// "progressMax", "status", "message", "logFile"}. The record handed out is the
// registered record itself; every read or change of a registered record goes
// through the functions below, which hold the registry lock.
#include <functional>
#include <string>
#include <vector>

#include "process/value.h"

namespace process {

inline constexpr int kTaskRunning = 0;
inline constexpr int kTaskCompleted = 1;
inline constexpr int kTaskCancelled = 2;
inline constexpr int kTaskFailed = 3;

// A task function runs on the task's own thread with the task record. It must
// end its task with TASKEND (runTaskBody below does that for it).
using TaskFunction = std::function<void(const Value& task)>;

// Registers a task, takes a stop signal and starts its thread. With the pool
// exhausted the task is registered as failed ("Failed to allocate mutex") and
// no thread starts. Returns the registered record.
Value TASKCREATE(const std::string& ref, const std::string& description,
                 const std::string& user_id, TaskFunction fn);

// Ends a registered task: end time, status and message; gives its stop
// signal back. Unknown ids are ignored (likewise for the next two).
void TASKEND(const std::string& id, int status = kTaskCompleted,
             const std::string& message = "Completed");
bool TASKUPDATEPROGRESS(const std::string& id, double value, double maximum);
void TASKSETLOG(const std::string& id, const std::string& log_name);
// Posts true to the stop signal of a running task.
void TASKSTOP(const std::string& id);
// Takes the task's pending stop request without waiting: true when one was posted.
bool TASKSTOPREQUESTED(const std::string& id);
// The registered record, or null.
Value TASKGET(const std::string& id);
// Waits until one (or all) of the tasks' threads has ended; an empty list returns at once.
void TASKWAIT(const std::vector<Value>& tasks, bool wait_all = false);
// Waits for all the listed tasks, then runs fn with the task record.
void TASKWAITSTART(const Value& task, const std::vector<Value>& after, const TaskFunction& fn);
// Records of that user (exact match) in registry order; only the given ids when not empty.
Value TASKLISTBYUSER(const std::string& user_id, const std::vector<std::string>& ids = {});
// Removes that user's ended tasks and returns them.
Value TASKPURGEBYUSER(const std::string& user_id);
// A copy of the record, safe to encode while the task goes on changing it.
Value taskSnapshot(const Value& task);
// Waits for every task thread of the process to end (used when stopping).
void joinAllTasks();

// The contract every task function follows: opens the log through
// `open_log` (which returns the log name relative to logPath, "" for none),
// runs `body`, and ends the task with "Completed", "Cancelled" or
// "Error: " + description, logging the same, closing the log in every case.
// `body` receives the log handle.
struct TaskLog;
void runTaskBody(const Value& task, const std::string& log_name,
                 const std::function<void(TaskLog& log)>& body);

}  // namespace process
