/*
 * Keeps every task's state in one map guarded by a single mutex, with creation order kept in a
 * separate list. TASKCREATE registers a record, claims a stop-signal slot and starts a thread
 * running taskThread. That thread calls the task function, ends the task if it is still running,
 * marks its thread done and queues its own std::thread for TASKCREATE or joinAllTasks to join.
 * TASKSTOP and TASKSTOPREQUESTED talk through the slot's posted flag, and TASKWAIT and
 * joinAllTasks sleep on a condition variable that is woken as each thread finishes.
 */
#include "process/tasks.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "process/clock.h"
#include "process/error.h"
#include "process/settings.h"
#include "process/tasklog.h"
#include "platform/digest.h"

namespace process {

namespace {

// Size of the slot pool; while 100 tasks hold a slot, the next TASKCREATE registers its task as
// failed.
constexpr int kStopSignals = 100;

struct TaskState {
  Value record;
  int signal = -1;            // index into the stop-signal pool while running
  bool thread_done = true;    // no thread, or its thread has finished
  std::thread thread;
};

// One lock for the registry, the task states and the stop-signal pool: they
// change together (a task takes a signal when created and gives it back when
// it ends), and request threads and task threads both touch them.
std::mutex g_mutex;
std::condition_variable g_thread_ended;  // notified under g_mutex when a task thread finishes
std::vector<std::string> g_order;        // task ids in creation order
std::unordered_map<std::string, TaskState> g_tasks;
bool g_signal_in_use[kStopSignals] = {};
bool g_signal_posted[kStopSignals] = {};  // the one-slot queue of each stop signal
std::vector<std::thread> g_finished_threads;  // ended threads still to be joined

// Task threads still running when the process ends are waited for: a
// std::thread destroyed while joinable would abort the process.
struct JoinTasksAtExit {
  // Defined after the globals above, so it is destroyed before them and joinAllTasks still finds
  // them alive.
  ~JoinTasksAtExit() { joinAllTasks(); }
} g_join_tasks_at_exit;

// Hands out the lowest free slot and clears its posted flag, so a stop posted to the slot's
// previous owner does not reach the new task; returns -1 when all 100 are in use.
int takeSignal() {
  for (int i = 0; i < kStopSignals; ++i)
    if (!g_signal_in_use[i]) {
      g_signal_in_use[i] = true;
      g_signal_posted[i] = false;
      return i;
    }
  return -1;
}

// Caller holds g_mutex. Freeing the slot and setting signal to -1 is what marks the task as ended
// for TASKSTOP, TASKSTOPREQUESTED and taskThread; a second call rewrites the end fields but frees
// nothing.
void endLocked(TaskState& st, int status, const std::string& message) {
  st.record.set("endTime", Value::dateTime(NOW()));
  st.record.set("status", Value::integer(status));
  st.record.set("message", Value(message));
  if (st.signal >= 0) {
    g_signal_in_use[st.signal] = false;
    st.signal = -1;
  }
}

// A running record: status kTaskRunning, message "Running", progress 0 of 1, no end time and an
// empty log name.
Value newRecord(const std::string& ref, const std::string& description, const std::string& user_id) {
  Value r = Value::map();
  r.set("id", Value(platform::newUuid()));
  r.set("ref", Value(ref));
  r.set("description", Value(description));
  r.set("userId", Value(user_id));
  r.set("pMtx", Value());
  r.set("pThreadID", Value());
  r.set("startTime", Value::dateTime(NOW()));
  r.set("endTime", Value());
  r.set("progressValue", Value::integer(0));
  r.set("progressMax", Value::integer(1));
  r.set("status", Value::integer(kTaskRunning));
  r.set("message", Value("Running"));
  r.set("logFile", Value(""));
  return r;
}

std::string idOf(const Value& task) { return task.get("id").tryText() ? task.get("id").asText() : ""; }

// Runs on the task's own thread: nothing may escape it, and a task function
// that returns without ending its task still ends it.
void taskThread(std::string id, Value record, TaskFunction fn) {
  try {
    fn(record);
  } catch (const Error& e) {
    TASKEND(id, kTaskFailed, "Error: " + e.description());
  } catch (const std::exception& e) {
    TASKEND(id, kTaskFailed, std::string("Error: ") + e.what());
  } catch (...) {
    TASKEND(id, kTaskFailed, "Error: Unknown error");
  }
  // Taken only after fn returns; TASKCREATE assigns st.thread while holding this lock, so the
  // std::thread is in place before it is moved out below.
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it == g_tasks.end()) return;
  TaskState& st = it->second;
  // A slot still held means the function never called TASKEND, so the task is completed here.
  if (st.signal >= 0) endLocked(st, kTaskCompleted, "Completed");
  st.thread_done = true;
  // A thread cannot join itself, so its handle is queued to be joined by another thread. This line
  // and the one above run under the lock, so TASKPURGEBYUSER never sees thread_done while the
  // state still owns a joinable std::thread, whose destruction would end the process.
  if (st.thread.joinable()) g_finished_threads.push_back(std::move(st.thread));
  g_thread_ended.notify_all();
}

// Caller holds g_mutex; the threads swapped out are joined only after the lock is released.
void reapFinishedLocked(std::vector<std::thread>& out) {
  out.swap(g_finished_threads);
}

}  // namespace

Value TASKCREATE(const std::string& ref, const std::string& description, const std::string& user_id,
                 TaskFunction fn) {
  std::vector<std::thread> finished;
  Value record = newRecord(ref, description, user_id);
  std::string id = record.get("id").asText();
  {
    std::lock_guard lock(g_mutex);
    reapFinishedLocked(finished);
    g_order.push_back(id);
    TaskState& st = g_tasks[id];
    st.record = record;
    st.signal = takeSignal();
    // With no free slot the task is recorded as failed; thread_done stays true, so waits on it
    // return at once.
    if (st.signal < 0) {
      endLocked(st, kTaskFailed, "Failed to allocate mutex");
    } else {
      st.thread_done = false;
      st.thread = std::thread(taskThread, id, record, std::move(fn));
    }
  }
  // Joining outside the lock keeps other callers from blocking on it; joining the calling thread's
  // own handle would throw, so such a handle is detached instead.
  for (auto& t : finished)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
  return record;
}

void TASKEND(const std::string& id, int status, const std::string& message) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it != g_tasks.end()) endLocked(it->second, status, message);
}

// Returns true whether or not the id is known.
bool TASKUPDATEPROGRESS(const std::string& id, double value, double maximum) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it != g_tasks.end()) {
    it->second.record.set("progressValue", Value::number(value));
    it->second.record.set("progressMax", Value::number(maximum));
  }
  return true;
}

void TASKSETLOG(const std::string& id, const std::string& log_name) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it != g_tasks.end()) it->second.record.set("logFile", Value(log_name));
}

// Only sets the slot's posted flag, which the task sees when it next calls TASKSTOPREQUESTED; an
// ended task has no slot, so the call does nothing.
void TASKSTOP(const std::string& id) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it != g_tasks.end() && it->second.signal >= 0) g_signal_posted[it->second.signal] = true;
}

// Reading clears the flag: of two calls after one TASKSTOP, only the first returns true.
bool TASKSTOPREQUESTED(const std::string& id) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  if (it == g_tasks.end() || it->second.signal < 0) return false;
  bool posted = g_signal_posted[it->second.signal];
  g_signal_posted[it->second.signal] = false;
  return posted;
}

Value TASKGET(const std::string& id) {
  std::lock_guard lock(g_mutex);
  auto it = g_tasks.find(id);
  return it == g_tasks.end() ? Value() : it->second.record;
}

// A listed task counts as done when its id finds no task or its thread has finished, not when its
// status changes. With three tasks of which one thread has ended, wait_all false returns and
// wait_all true keeps waiting. The predicate is rechecked on each notify from taskThread.
void TASKWAIT(const std::vector<Value>& tasks, bool wait_all) {
  if (tasks.empty()) return;
  std::unique_lock lock(g_mutex);
  g_thread_ended.wait(lock, [&] {
    size_t done = 0;
    for (const Value& t : tasks) {
      auto it = g_tasks.find(idOf(t));
      if (it == g_tasks.end() || it->second.thread_done) ++done;
    }
    return wait_all ? done == tasks.size() : done > 0;
  });
}

// The caller's thread is blocked until every task in `after` has finished its thread.
void TASKWAITSTART(const Value& task, const std::vector<Value>& after, const TaskFunction& fn) {
  TASKWAIT(after, true);
  fn(task);
}

Value TASKLISTBYUSER(const std::string& user_id, const std::vector<std::string>& ids) {
  Value out = Value::list();
  std::lock_guard lock(g_mutex);
  for (const std::string& id : g_order) {
    // Every id in g_order has a state, because only TASKPURGEBYUSER removes either and it removes
    // both together.
    const Value& r = g_tasks[id].record;
    if (r.get("userId").asText() != user_id) continue;
    if (!ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    out.asList().push(r.deepCopy());
  }
  return out;
}

// A task is purged only when it belongs to the user, its status is above kTaskRunning and its
// thread is done; every other task keeps its place in g_order.
Value TASKPURGEBYUSER(const std::string& user_id) {
  Value out = Value::list();
  std::vector<std::thread> finished;
  std::lock_guard lock(g_mutex);
  std::vector<std::string> kept;
  for (const std::string& id : g_order) {
    TaskState& st = g_tasks[id];
    bool ended = st.record.get("status").asInt() > kTaskRunning;
    // A task whose thread is still unwinding stays until the thread is gone.
    if (st.record.get("userId").asText() == user_id && ended && st.thread_done) {
      out.asList().push(st.record.deepCopy());
      g_tasks.erase(id);
    } else {
      kept.push_back(id);
    }
  }
  g_order.swap(kept);
  return out;
}

// The copy is taken under g_mutex, so it never interleaves with a change made through the
// functions here.
Value taskSnapshot(const Value& task) {
  std::lock_guard lock(g_mutex);
  return task.deepCopy();
}

// Works in two steps with the lock released between them: first it waits until no state has a
// running thread, then it joins the queued handles outside the lock.
void joinAllTasks() {
  {
    std::unique_lock lock(g_mutex);
    g_thread_ended.wait(lock, [] {
      for (const auto& [id, st] : g_tasks)
        if (!st.thread_done) return false;
      return true;
    });
  }
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(g_mutex);
    reapFinishedLocked(finished);
  }
  for (auto& t : finished)
    if (t.joinable()) t.join();
}

// Stores the log name on the record so the log can be found while the task runs. The stop check
// after body takes any pending request, so a body that has already taken it with TASKSTOPREQUESTED
// ends as Completed. Exceptions other than Error and std::exception pass on to taskThread, which
// ends the task as failed, and the log is then closed by TaskLog's destructor.
void runTaskBody(const Value& task, const std::string& log_name,
                 const std::function<void(TaskLog& log)>& body) {
  std::string id = idOf(task);
  TaskLog log;
  if (!log_name.empty()) {
    LOGOPEN(log, SETTINGS()->text("logPath") + "/" + log_name);
    TASKSETLOG(id, log_name);
  }
  try {
    body(log);
    if (TASKSTOPREQUESTED(id)) {
      LOGINFO(log, "Cancelled.");
      TASKEND(id, kTaskCancelled, "Cancelled");
    } else {
      LOGINFO(log, "Completed.");
      TASKEND(id, kTaskCompleted, "Completed");
    }
  } catch (const Error& e) {
    // Request errors are only logged and recorded; any other error is also printed to standard
    // output with its subsystem and code.
    if (!e.isRequestError())
      std::cout << "\n" << NOW().toDisplay() << "\nError: " << e.subsystem() << "/" << e.subCode()
                << " - " << e.description() << std::endl;
    LOGERROR(log, "Error: " + e.description() + ".");
    TASKEND(id, kTaskFailed, "Error: " + e.description());
  } catch (const std::exception& e) {
    LOGERROR(log, std::string("Error: ") + e.what() + ".");
    TASKEND(id, kTaskFailed, std::string("Error: ") + e.what());
  }
  LOGCLOSE(log);
}

}  // namespace process
