#pragma once
// Task log files: one file per background task below logPath, lines of
// "hh:mm:ss [Level] message" ended by CR LF.
#include <cstdio>
#include <string>

namespace process {

// A task log file. A log whose directory could not be created, or whose file
// could not be opened, swallows every line silently.
struct TaskLog {
  std::FILE* file = nullptr;
  TaskLog() = default;
  TaskLog(const TaskLog&) = delete;
  TaskLog& operator=(const TaskLog&) = delete;
  ~TaskLog();
};

// Creates the path's directory with all parents; opens an existing file for
// writing from its beginning (neither truncated nor appended to) or creates it.
void LOGOPEN(TaskLog& log, const std::string& path);
void LOGINFO(TaskLog& log, const std::string& message);
void LOGWARNING(TaskLog& log, const std::string& message);
void LOGERROR(TaskLog& log, const std::string& message);
void LOGCLOSE(TaskLog& log);

// The task log name pattern: "yyyymmdd/<kind>.<17-digit time>.<user>[.<env>].log",
// relative to logPath.
std::string taskLogName(const std::string& kind, const std::string& user_id,
                        const std::string& env_name = "");

}  // namespace process
