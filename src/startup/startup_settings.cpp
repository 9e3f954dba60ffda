#include "startup/startup_settings.h"

#include <iostream>
#include <mutex>

#include "import/xpf.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process_launch.h"
#include "process/json.h"
#include "process/settings_defaults.h"
#include "process/stop.h"
#include "process/error.h"
#include "process/text.h"
#include "startup/startup_data.h"

namespace startup {

namespace {

std::mutex g_load_mutex;  // one settings load at a time (start-up, reloads)

process::Value readSettingsFile(const std::string& path) {
  std::optional<std::string> text = platform::readWholeFile(path);
  if (text) {
    std::optional<process::Value> v = process::jsonDecode(*text);
    if (v && v->isMap()) return *v;
  }
  return process::Value::map();
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

// The variables of the earlier product's settings file, names upper-cased:
// the legacy names compare without regard to case, and the system looks
// them up in upper case. A damaged file is reported and counts as empty.
process::Value readLegacyVars(const std::string& path) {
  process::Value read;
  try {
    read = import::READXPF(path);
  } catch (const process::Error& e) {
    // A read cut short by a stop request is no damaged file: the start ends.
    if (process::stopRequested()) throw;
    std::cout << path << ": " << e.description() << std::endl;
  }
  process::Value vars = process::Value::map();
  // The reader's names are unique without regard to case, so their
  // upper-case forms are unique too.
  if (const process::Map* m = read.tryMap())
    for (const auto& [name, value] : *m) vars.asMap().append(process::upperAscii(name), value);
  return vars;
}

}  // namespace

CommandLineAction PARSEARGS(int argc, char** argv) {
  process::CommandLine& cl = process::mutableCommandLine();
  auto next = [&](int& i) { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
  for (int i = 1; i < argc; ++i) {
    std::string opt = process::lowerAscii(argv[i]);
    if (opt == "-c") cl.configFile = next(i);
    else if (opt == "-b") cl.browser = next(i);
    else if (opt == "-local") cl.openLocal = true;
    else if (opt == "-sysinfo") cl.openSysinfo = true;
    else if (opt == "--help" || opt == "-h" || opt == "-help") return CommandLineAction::kHelp;
    else if (opt == "--version" || opt == "-version") return CommandLineAction::kVersion;
    // A mistyped option must not start a server in whatever directory the
    // user happens to be in.
    else if (opt.size() > 1 && opt[0] == '-') return CommandLineAction::kUsage;
  }
  return CommandLineAction::kRun;
}

const char* usageText() {
  return "Usage: corvane [-c FILE] [-b BROWSER] [-local] [-sysinfo]\n"
         "  -c FILE      settings file to read instead of config.json\n"
         "  -b BROWSER   browser program that opens the client\n"
         "  -local       open the browser on the running server and exit\n"
         "  -sysinfo     open the system information page and exit\n"
         "  --help       print this text and exit\n"
         "  --version    print the version and exit\n";
}

process::Value LOADVARS(const std::string& ac_path, const process::Value& current) {
  std::string path = ac_path + "/AC.XBS";
  bool legacy = platform::fileExists(path);
  process::Value vars = legacy ? readLegacyVars(path) : current.deepCopy();
  if (!vars.isMap()) vars = process::Value::map();
  process::addVarsDefaults(vars, legacy);
  return vars;
}

bool isServiceMode(const process::Settings& s) { return process::isServiceModeConfig(s.config); }

void LOADSETTINGS() {
  std::lock_guard lock(g_load_mutex);
  auto s = std::make_shared<process::Settings>();
  s->config = readSettingsFile(process::COMMANDLINE().configFile);
  process::fillSettingsDefaults(s->config, platform::currentDirectory());
  for (const char* key : {"acPath", "importPath", "backupPath", "lastBackupPath", "logPath", "tempPath"}) {
    std::string dir = s->text(key);
    if (!dir.empty()) platform::makeDirectories(dir);
  }
  s->vars = LOADVARS(s->text("acPath"), process::SETTINGS()->vars);
  const std::string* key = s->vars.get("USER_KEY").tryText();
  s->userKey = key ? *key : "";
  s->tenantId = process::computeTenantId(s->config, s->userKey);
  s->instanceId = platform::newUuid();
  process::publishSettings(s);
  prepareData();
}

void writeVarsJs(const std::string& www_path) {
  if (www_path.empty()) return;
  platform::makeDirectories(www_path);
  if (platform::writeWholeFile(www_path + "/vars.js", process::varsJsText()))
    std::cout << "Cannot write " << www_path << "/vars.js" << std::endl;
}

void OPENBROWSER(const std::string& url) {
  const std::string& browser = process::COMMANDLINE().browser;
  if (!browser.empty()) {
    platform::shellOpen(browser, {url});
    return;
  }
  const std::string* configured = process::SETTINGS()->config.get("browser").tryText();
  if (configured && !configured->empty()) {
    // The command line comes from the settings file; the URL replaces "%1"
    // inside single arguments, so it can never become a second command.
    std::vector<std::string> args = platform::splitCommandLine(*configured);
    for (std::string& a : args) a = replaceAll(a, "%1", url);
    if (!args.empty()) platform::startDetached(args[0], {args.begin() + 1, args.end()});
    return;
  }
  platform::shellOpen(url);
}

bool ISALREADYRUNNING() {
  auto s = process::SETTINGS();
  std::optional<std::string> body =
      platform::httpGetLocal(static_cast<int>(s->number("port", 0)), s->text("apiRootUrl") + "/ping");
  if (!body) return false;
  std::optional<process::Value> v = process::jsonDecode(*body);
  if (!v) return false;
  auto ok = v->get("ok").tryBool();
  return ok && *ok;
}

}  // namespace startup
