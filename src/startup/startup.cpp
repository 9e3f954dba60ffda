#include "startup/startup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "api/login.h"
#include "api/routes.h"
#include "datastore/upgrade.h"
#include "http/error_handler.h"
#include "http/static_files.h"
#include "http/uhttpd.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http_client.h"
#include "platform/process_launch.h"
#include "process/clock.h"
#include "process/json.h"
#include "process/settings.h"
#include "process/settings_defaults.h"
#include "process/stop.h"
#include "process/tasks.h"
#include "process/version.h"
#include "reporting/script_host.h"
#include "startup/startup_data.h"
#include "startup/startup_settings.h"
#include "startup/stop_watch.h"

namespace startup {

namespace {

// The stop signal: a one-slot queue that the supervisor posts true to once and
// the HTTP thread's idle callback takes without waiting.
std::atomic<bool> g_stop_posted{false};

bool ISSTOPPING() { return g_stop_posted.exchange(false); }

void HTTPMAIN() {
  try {
    auto s = process::SETTINGS();
    http::Config cfg;
    cfg.set("FirewallFilter", "");
    cfg.set("BindAddress", http::ConfigValue(s->text("binding")));
    cfg.set("Port", http::ConfigValue(static_cast<double>(s->number("port", 0))));
    cfg.set("SocketReuse", http::ConfigValue(true));
    cfg.set("Idle", http::IdleCallback([](http::UHttpd& server) {
              if (ISSTOPPING()) server.Stop();
            }));
    cfg.set("PostProcessRequest", http::PostProcessCallback(closeThreadTables));
    cfg.set("SupportedMethods", http::ConfigValue(std::vector<std::string>{"GET", "POST", "OPTIONS"}));
    for (auto [key, setting] : {std::pair{"MaxHeaderBytes", "maxHeaderBytes"},
                                {"MaxBodyBytes", "maxBodyBytes"},
                                {"MaxUploadBytes", "maxUploadBytes"},
                                {"MinBodyBytesPerSecond", "minBodyBytesPerSecond"},
                                {"MaxConnections", "maxConnections"},
                                {"MaxConnectionsPerAddress", "maxConnectionsPerAddress"}}) {
      cfg.set(key, http::ConfigValue(static_cast<double>(s->number(setting, 0))));
    }
    cfg.set("TempPath", http::ConfigValue(s->text("tempPath")));

    http::MountTable mounts;
    for (auto& [path, handler] : api::ROUTETABLE(s->text("apiRootUrl")))
      mounts.add(path, [h = handler](http::RequestContext& ctx, const std::string&) { h(ctx); },
                 api::isUploadRoute(s->text("apiRootUrl"), path) ? http::BodyDelivery::kTempFile
                                                                 : http::BodyDelivery::kInMemory);
    if (!s->text("wwwPath").empty()) {
      // wwwPath is read afresh at every request, so a reload that moves it takes effect.
      mounts.add(s->text("wwwRootUrl") + "/*", [](http::RequestContext& ctx, const std::string& rest) {
        http::serveStaticFile(ctx, process::SETTINGS()->text("wwwPath"), rest);
      });
    }
    cfg.set("Mount", http::ConfigValue(std::move(mounts)));

    http::UHttpd server;
    if (!server.Run(cfg)) std::cout << server.cError << std::endl;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
}

// One supervisor step, about a second; true when the process must stop.
bool supervisorShouldStop(bool service_mode) {
  for (int i = 0; i < 10 && !process::stopRequested(); ++i) std::this_thread::sleep_for(kStopPoll);
  // Writer marks kept raised for sessions that have ended are lowered once
  // the tables have been quiet for a second.
  datastore::lowerIdleWriterMarks(1.0);
  if (process::stopRequested()) return true;
  if (service_mode) return false;
  int64_t now = process::NOW().wallMillis();
  if (now - process::LASTPING.load() > 15000) {
    std::cout << "No Ping " << process::NOW().toDisplay() << std::endl;
    process::requestStop();
    return true;
  }
  return false;
}

// A server reachable from the network with a credential anyone can look up
// is open to anyone: say so at every start until the settings change.
void warnAboutBuiltInCredentials(const process::Settings& s) {
  const std::string& file = process::COMMANDLINE().configFile;
  for (const std::string& key : process::builtInCredentials(s.config)) {
    if (key == "secret")
      std::cout << "Warning: the setting \"secret\" still has its built-in value: anyone can make login tokens "
                   "for this server. Set a long random \"secret\" in "
                << file << "." << std::endl;
    else
      std::cout << "Warning: the setting \"adminPassword\" still has its built-in value: an administrator "
                   "created with it can be logged into by anyone. Set a random \"adminPassword\" in "
                << file << " and change the administrator's password." << std::endl;
  }
}

// Loads the settings and prepares the data folder and the web client's
// variables. A failure here (a data folder that cannot be made, tables that
// cannot be opened) is reported with the error's details, and the process
// ends with a failure status instead of an abort.
bool prepareStart() {
  try {
    LOADSETTINGS();
    writeVarsJs(process::SETTINGS()->text("wwwPath"));
    return true;
  } catch (...) {
    // A stop request cuts the start short; that is no failure.
    if (process::stopRequested()) {
      std::cout << "Start-up stopped." << std::endl;
      return false;
    }
    std::cout << "The server cannot start.\n" << http::errorDescription(std::current_exception()) << std::flush;
    return false;
  }
}

}  // namespace

int MAIN(int argc, char** argv) {
  // A script host reads its request and answers it, nothing more.
  if (argc == 2 && std::string(argv[1]) == reporting::kScriptHostOption) return reporting::runScriptHost();
  switch (PARSEARGS(argc, argv)) {
    case CommandLineAction::kRun: break;
    case CommandLineAction::kHelp: std::cout << usageText(); return 0;
    case CommandLineAction::kVersion: std::cout << "corvane " << process::kVersionText << std::endl; return 0;
    case CommandLineAction::kUsage: std::cerr << usageText(); return 2;
  }
  api::setReloadFunction(LOADSETTINGS);
  platform::watchStopRequests();
  StopWatch stop_watch;
  if (!prepareStart()) return process::stopRequested() ? 0 : 1;
  if (process::stopRequested()) return 0;
  auto s = process::SETTINGS();

  if (process::COMMANDLINE().openSysinfo) {
    OPENBROWSER(s->text("url") + "/#/sysinfo");
    return 0;
  }
  if (process::COMMANDLINE().openLocal) {
    OPENBROWSER(s->text("url"));
    return 0;
  }

  bool service = isServiceMode(*s);
  bool started = false;
  std::thread http_thread;
  if (!service && ISALREADYRUNNING()) {
    std::cout << "HTTP server already running (" << process::COMMANDLINE().configFile << ")." << std::endl;
  } else {
    if (service) warnAboutBuiltInCredentials(*s);
    std::cout << "HTTP server listening on " << s->text("binding") << ":" << s->number("port", 0)
              << " (" << process::COMMANDLINE().configFile << "). Press Ctrl-C to stop." << std::endl;
    process::LASTPING = process::NOW().wallMillis();
    http_thread = std::thread(HTTPMAIN);
    started = true;
  }
  if (!service) OPENBROWSER(s->text("url"));
  if (!started) return 0;

  while (!supervisorShouldStop(service)) {
  }
  g_stop_posted = true;
  http_thread.join();
  process::joinAllTasks();
  datastore::lowerIdleWriterMarks(0);
  std::cout << "API server stopped." << std::endl;
  return 0;
}

}  // namespace startup
