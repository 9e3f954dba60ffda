// A stop request ends the server within seconds whatever it is doing: a
// report script that would run for minutes, a large legacy settings file
// being read at start-up.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "import/xpf_builder.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "process/json.h"
#include "support/temp_dir.h"

using itest::J;
using itest::Response;

namespace {

// Whether the process ends within `ms`; it is killed when it does not.
bool endsWithin(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

TEST(Stop, AStopRequestEndsTheServerWhileAReportScriptRuns) {
  struct Case {
    const char* what;
    bool signal;  // else the stop file
  } cases[] = {{"terminate signal", true}, {"stop file", false}};
  for (const Case& c : cases) {
    itest::Server server(J(R"({"scriptMaxSeconds":600})"));
    std::string token = server.login("admin", "tulvo");
    std::string env = server.post("/environmentlist", J("{}"), token).json().get("data").asList().items.at(0).get("envId").asText();
    // A pattern search that backtracks for minutes inside one call.
    std::ofstream(server.path("db/default/FRR.hb"))
        << "function FRRFill(v) v.X = string.rep('a', 800):find('.-.-.-b') end";
    std::thread client([&] {
      server.raw("GET /api/downloadfrrsdt?env=" + env + "&from=2024-01-01&to=2024-03-31 HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " + token + "\r\n\r\n",
                 30000);
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (c.signal)
      server.terminate();
    else
      std::ofstream(server.path(".uhttpd.stop")) << "";
    EXPECT_TRUE(server.waitExit(5000)) << c.what << ": " << server.output();
    client.join();
  }
}

TEST(Stop, ATerminateSignalEndsTheServerWhileItReadsALargeLegacySettingsFile) {
  testsupport::TempDir tmp("stopstart");
  std::string dir = tmp.str();
  std::filesystem::create_directories(dir + "/db");
  import::testing::XpfBuilder b;
  for (int i = 0; i < 200000; ++i) b.name("VAR_" + std::to_string(i)).textValue("value " + std::to_string(i));
  b.writeTo(dir + "/db/AC.XBS");
  std::ofstream(dir + "/config.json") << process::jsonEncode(
      J(R"({"mode":"service","binding":"127.0.0.1","port":)" + std::to_string(itest::freePort()) + "}"));
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int fd = open("server.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    execl(CORVANE_BINARY, CORVANE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Into the start-up, which reads the file before anything else.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(pid, SIGTERM);
  EXPECT_TRUE(endsWithin(pid, 5000));
}

}  // namespace
