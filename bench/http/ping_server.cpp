// A stand-alone server that mounts only a ping handler shaped like the API's
// answer, so the HTTP layer can be measured without the rest of the system,
// and an upload route ("/upload", body streamed to a file under TEMP_DIR,
// answered with its size) to measure what a large upload costs in memory.
// Usage: ping_server <port> [TEMP_DIR]. Stops on SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "http/response.h"
#include "http/uhttpd.h"
#include "process/clock.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ping_server <port>\n";
    return 2;
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  http::MountTable mounts;
  mounts.add("/api/ping", [](http::RequestContext& ctx, const std::string&) {
    http::UADDHEADER(ctx, "Access-Control-Allow-Origin", "*");
    http::UADDHEADER(ctx, "Content-Type", "application/json");
    http::UWRITE(ctx, "{\"ok\":true,\"now\":\"" + process::NOW().toDisplay() + "\"}");
  });
  mounts.add("/upload", [](http::RequestContext& ctx, const std::string&) {
    std::error_code ec;
    auto size = ctx.UPLOAD_FILE.empty() ? 0 : std::filesystem::file_size(ctx.UPLOAD_FILE, ec);
    http::UWRITE(ctx, "{\"ok\":true,\"size\":" + std::to_string(size) + "}");
  }, http::BodyDelivery::kTempFile);
  http::Config config;
  if (argc > 2) config.set("TempPath", argv[2]);
  config.set("Port", std::atoi(argv[1]));
  config.set("BindAddress", "127.0.0.1");
  config.set("SocketReuse", true);
  config.set("FirewallFilter", "");
  config.set("SupportedMethods", std::vector<std::string>{"GET", "POST", "OPTIONS"});
  config.set("Mount", mounts);
  config.set("Idle", http::IdleCallback([](http::UHttpd& server) {
               if (g_stop) server.Stop();
             }));
  http::UHttpd server;
  if (!server.Run(config)) {
    std::cerr << server.cError << "\n";
    return 1;
  }
  return 0;
}
