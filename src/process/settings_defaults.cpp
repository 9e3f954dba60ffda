#include "process/settings_defaults.h"

#include <cstdio>
#include <utility>

#include "platform/digest.h"

namespace process {

namespace {
void setDefault(Value& map, const char* key, Value v) {
  if (!map.has(key)) map.set(key, std::move(v));
}
}  // namespace

int desktopPort(const std::string& cwd) {
  std::string path = cwd;
  if (path.empty() || (path.back() != '\\' && path.back() != '/' && path.back() != ':')) path += '\\';
  std::string md5 = platform::md5Hex(path);
  return 10000 + static_cast<int>(std::stoul(md5.substr(md5.size() - 3), nullptr, 16));
}

bool isServiceModeConfig(const Value& config) {
  const std::string* mode = config.get("mode").tryText();
  return mode && *mode == "service";
}

void fillSettingsDefaults(Value& c, const std::string& cwd) {
  setDefault(c, "secret", kBuiltInSecret);
  setDefault(c, "acPath", "db");
  setDefault(c, "importPath", "imports");
  setDefault(c, "backupPath", "backups");
  setDefault(c, "lastBackupPath", "lastbackup");
  setDefault(c, "logPath", "logs");
  setDefault(c, "tempPath", "tmp");
  setDefault(c, "wwwPath", "www");
  setDefault(c, "wwwRootUrl", "");
  setDefault(c, "codePage", "UTF8");
  setDefault(c, "mode", "");
  bool service = isServiceModeConfig(c);
  setDefault(c, "port", Value::integer(service ? 8818 : desktopPort(cwd)));
  setDefault(c, "binding", service ? "0.0.0.0" : "127.0.0.1");
  setDefault(c, "apiRootUrl", "/api");
  auto port = c.get("port").tryNumber();
  char url[64];
  std::snprintf(url, sizeof url, "http://localhost:%d", port ? static_cast<int>(port->value) : 0);
  setDefault(c, "url", url);
  // Limits the HTTP server applies before reading further.
  setDefault(c, "maxHeaderBytes", Value::integer(65536));
  setDefault(c, "maxBodyBytes", Value::integer(16LL * 1024 * 1024));
  setDefault(c, "maxUploadBytes", Value::integer(512LL * 1024 * 1024));
  setDefault(c, "minBodyBytesPerSecond", Value::integer(16 * 1024));
  setDefault(c, "maxConnections", Value::integer(10000));
  setDefault(c, "maxConnectionsPerAddress", Value::integer(4000));
  // What a restore takes from one archive at most.
  setDefault(c, "maxRestoreEntries", Value::integer(kDefaultMaxRestoreEntries));
  setDefault(c, "maxRestoreEntryBytes", Value::integer(kDefaultMaxRestoreEntryBytes));
  setDefault(c, "maxRestoreBytes", Value::integer(kDefaultMaxRestoreBytes));
  setDefault(c, "maxRestoreRatio", Value::integer(kDefaultMaxRestoreRatio));
  // Whether a committed write also waits for the device, not only the operating system.
  setDefault(c, "syncOnCommit", Value::boolean(true));
  // Seconds a writer may wait for a lock while reports run or other writes
  // are under way, before it answers "Lock failed".
  setDefault(c, "busyLockWait", Value::integer(30));
  // Seconds a login token stays valid; 0: until the secret or the tenant changes.
  setDefault(c, "tokenLifetime", Value::integer(0));
  // The initial administrator's password, used only when the users table is created.
  setDefault(c, "adminPassword", kBuiltInAdminPassword);
}

std::vector<std::string> builtInCredentials(const Value& config) {
  std::vector<std::string> out;
  for (auto [key, builtin] : {std::pair{"secret", kBuiltInSecret}, {"adminPassword", kBuiltInAdminPassword}}) {
    const std::string* v = config.get(key).tryText();
    if (v && *v == builtin) out.push_back(key);
  }
  return out;
}

std::string computeTenantId(const Value& config, const std::string& user_key) {
  std::string message;
  if (config.has("tenantId")) {
    const std::string* t = config.get("tenantId").tryText();
    message = t ? *t : "";
  } else {
    const std::string* ac = config.get("acPath").tryText();
    message = user_key + "." + (ac ? *ac : "");
  }
  const std::string* secret = config.get("secret").tryText();
  return platform::toHex(platform::hmacSha256(secret ? *secret : "", message));
}

void addVarsDefaults(Value& vars, bool legacy_file_exists) {
  setDefault(vars, "CRYPT_SHA256", Value::boolean(!legacy_file_exists));
  setDefault(vars, "CRYPT_PSWD", Value::boolean(true));
  setDefault(vars, "USER_KEY", "");
}

std::string varsJsText() {
  return "const brandingText = \"Corvane\"\r\n"
         "const productName = \"Corvane Accounting\"\r\n"
         "const isZepx = false\r\n"
         "const supportMultiCurrency = true\r\n";
}

}  // namespace process
