#pragma once
// Process-wide settings: CONFIG (the settings file with its defaults), VARS
// (the legacy variables), TENANTID and INSTANCEID. A settings load replaces
// them as a whole: readers take one snapshot and never see a mixture of an
// old and a new load.
#include <atomic>
#include <memory>
#include <string>

#include "process/value.h"

namespace process {

struct Settings {
  Value config = Value::map();  // CONFIG: ordered map, never changed after publication
  Value vars = Value::map();    // VARS: ordered map, never changed after publication
  std::string userKey;          // USERKEY
  std::string tenantId;         // TENANTID: 64 lowercase hex digits
  std::string instanceId;       // INSTANCEID: a UUID

  // CONFIG[key] as text; "" when absent or not text.
  std::string text(const std::string& key) const;
  // CONFIG[key] as a whole number; the default when absent or not a number.
  long number(const std::string& key, long fallback) const;
};

// The current snapshot (never null: an empty Settings before the first load).
std::shared_ptr<const Settings> SETTINGS();
// Publishes a new snapshot as a whole.
void publishSettings(std::shared_ptr<const Settings> s);

// Command-line values, fixed by PARSEARGS before any thread starts.
struct CommandLine {
  std::string configFile = "config.json";  // CONFIGFILE
  std::string browser;                     // BROWSER
  bool openLocal = false;                  // OPENLOCAL
  bool openSysinfo = false;                // OPENSYSINFO
};
const CommandLine& COMMANDLINE();
CommandLine& mutableCommandLine();

// LASTPING as wall-clock milliseconds (DateTime::wallMillis of local time).
extern std::atomic<int64_t> LASTPING;

}  // namespace process
