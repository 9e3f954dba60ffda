/*
 * Provides the process-wide current local time, which a test can replace with a function guarded
 * by a mutex. NOW reads that function and falls back to the system clock, and TODAY takes NOW's
 * date. Conversions go through std::tm: localtime_r for UTC seconds to local time, and mktime for
 * the reverse.
 */
#include "process/clock.h"

#include <chrono>
#include <ctime>
#include <mutex>

namespace process {

namespace {
std::mutex g_clock_mutex;  // guards g_clock
std::function<DateTime()> g_clock;

DateTime fromTm(const std::tm& tm, int ms) {
  DateTime t;
  // std::tm counts years from 1900 and months from 0.
  t.date = Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.millisecond = ms;
  return t;
}
}  // namespace

DateTime utcSecondsToLocal(int64_t utc_seconds, int millisecond) {
  std::time_t tt = static_cast<std::time_t>(utc_seconds);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fromTm(tm, millisecond);
}

int64_t localToUtcSeconds(const DateTime& local) {
  std::tm tm{};
  tm.tm_year = local.date.year - 1900;
  tm.tm_mon = local.date.month - 1;
  tm.tm_mday = local.date.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  // A value of -1 lets mktime decide whether daylight saving applies at that wall time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

DateTime NOW() {
  {
    std::lock_guard lock(g_clock_mutex);
    // The test clock runs while the lock is held, so it must not call setClockForTesting itself.
    if (g_clock) return g_clock();
  }
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The milliseconds split into seconds and a remainder: 5123 ms gives 5 s and 123 ms.
  return utcSecondsToLocal(ms / 1000, static_cast<int>(ms % 1000));
}

Date TODAY() { return NOW().date; }

void setClockForTesting(std::function<DateTime()> clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
}

}  // namespace process
