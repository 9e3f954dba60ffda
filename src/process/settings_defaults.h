#pragma once
// The settings file's defaults and the values derived from the settings:
// the desktop port, the tenant id, the legacy variables' defaults and the
// web client's vars.js.
#include <cstdint>
#include <string>
#include <vector>

#include "process/value.h"

namespace process {

// The bounds of what a restore takes from one archive (maxRestoreEntries,
// maxRestoreEntryBytes, maxRestoreBytes, maxRestoreRatio): an environment
// holds about fifty files; a table past 1,000,000,000 bytes would reach the
// table engine's lock offsets, so 2 GiB is beyond any real one; deflate
// shrinks blank-padded tables some tens of times, a bomb about a thousand.
inline constexpr int64_t kDefaultMaxRestoreEntries = 1000;
inline constexpr int64_t kDefaultMaxRestoreEntryBytes = 2LL << 30;
inline constexpr int64_t kDefaultMaxRestoreBytes = 4LL << 30;
inline constexpr int64_t kDefaultMaxRestoreRatio = 200;

// Fills every missing key of the settings map in the order of the settings
// table, in place. `cwd` is the working directory (for the desktop port).
void fillSettingsDefaults(Value& config, const std::string& cwd);

// 10000 plus the last three hex digits of the MD5 of the working directory
// with a trailing backslash (added unless it ends in "\", "/" or ":").
int desktopPort(const std::string& cwd);

bool isServiceModeConfig(const Value& config);

// The built-in values of the two credentials among the settings. Anyone can
// read them here, so an installation that keeps them is open to anyone who
// reaches its port.
inline constexpr const char* kBuiltInSecret = "KIV-RT8";
inline constexpr const char* kBuiltInAdminPassword = "tulvo";
// The names of the settings ("secret", "adminPassword") that still hold
// their built-in values, in that order.
std::vector<std::string> builtInCredentials(const Value& config);

// Lowercase hex HMAC-SHA256 of CONFIG["tenantId"] (when present) or of
// USERKEY + "." + acPath, keyed with the secret.
std::string computeTenantId(const Value& config, const std::string& user_key);

// Adds the legacy variables' defaults without overwriting present keys.
void addVarsDefaults(Value& vars, bool legacy_file_exists);

// The four lines of vars.js, each ended by CR LF.
std::string varsJsText();

}  // namespace process
