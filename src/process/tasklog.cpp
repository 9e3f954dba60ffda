#include "process/tasklog.h"

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "process/clock.h"

namespace process {

namespace {

std::string twoDigits(int n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", n % 100);
  return buf;
}

// A line break inside a message would forge a line of its own.
std::string withoutLineBreaks(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

void writeLine(TaskLog& log, const char* tag, const std::string& message) {
  if (!log.file) return;
  DateTime now = NOW();
  std::string line = twoDigits(now.hour) + ":" + twoDigits(now.minute) + ":" +
                     twoDigits(now.second) + " " + tag + " " + withoutLineBreaks(message) + "\r\n";
  std::fwrite(line.data(), 1, line.size(), log.file);
  // Flushed at once so that the log download shows a running task's progress.
  std::fflush(log.file);
}

// Parts of a log name come from user ids and environment names: a separator
// in them must not move the file to another directory.
std::string safePart(const std::string& part) {
  std::string out = part;
  for (char& c : out)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') c = '_';
  return out;
}

}  // namespace

TaskLog::~TaskLog() { LOGCLOSE(*this); }

void LOGOPEN(TaskLog& log, const std::string& path) {
  LOGCLOSE(log);
  std::filesystem::path dir = platform::fsPath(path).parent_path();
  if (!dir.empty() && platform::makeDirectories(platform::utf8Path(dir))) return;
  log.file = platform::openSharedReadWrite(path);
}

void LOGINFO(TaskLog& log, const std::string& message) { writeLine(log, "[Info]", message); }

void LOGWARNING(TaskLog& log, const std::string& message) { writeLine(log, "[Warning]", message); }

void LOGERROR(TaskLog& log, const std::string& message) { writeLine(log, "[Error]", message); }

void LOGCLOSE(TaskLog& log) {
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
}

std::string taskLogName(const std::string& kind, const std::string& user_id,
                        const std::string& env_name) {
  DateTime now = NOW();
  std::string name = now.date.toDigits() + platform::kPathSeparator + safePart(kind) + "." +
                     now.toDigits() + "." + safePart(user_id);
  if (!env_name.empty()) name += "." + safePart(env_name);
  return name + ".log";
}

}  // namespace process
