/*
 * Holds the current settings snapshot behind a shared pointer, with the command line and LASTPING.
 * Readers copy the pointer under the mutex and then read the snapshot without it.
 */
#include "process/settings.h"

#include <mutex>

namespace process {

namespace {
std::mutex g_settings_mutex;  // guards the g_settings pointer swap
std::shared_ptr<const Settings> g_settings = std::make_shared<Settings>();
CommandLine g_command_line;
}  // namespace

std::atomic<int64_t> LASTPING{0};

std::string Settings::text(const std::string& key) const {
  Value v = config.get(key);
  // A value of another kind, a number included, gives "" rather than its JSON text.
  if (const std::string* s = v.tryText()) return *s;
  return "";
}

long Settings::number(const std::string& key, long fallback) const {
  Value v = config.get(key);
  // The cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
  if (auto n = v.tryNumber()) return static_cast<long>(n->value);
  return fallback;
}

std::shared_ptr<const Settings> SETTINGS() {
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void publishSettings(std::shared_ptr<const Settings> s) {
  std::lock_guard lock(g_settings_mutex);
  // A snapshot that is still held keeps living until its last reader drops it.
  g_settings = std::move(s);
}

const CommandLine& COMMANDLINE() { return g_command_line; }
CommandLine& mutableCommandLine() { return g_command_line; }

}  // namespace process
