#pragma once
// Runs a piece of a test in a second process, on every system: the child is
// this test program started again with a filter that selects one disabled
// test (an ordinary run never runs it) and the child's arguments. Parent and
// child signal each other through files in a directory both know, which
// works the same for a Linux process and a Windows one under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process_launch.h"

namespace testsupport {

inline constexpr const char* kChildArg = "--child-arg=";

// The program and arguments that start `test` ("Suite.DISABLED_Name") of
// this program with `args`.
struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
};
inline ChildCommand childCommand(const std::string& test, const std::vector<std::string>& args) {
  ChildCommand c{::testing::internal::GetArgvs().front(),
                 {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests", "--gtest_brief=1"}};
  for (const auto& a : args) c.args.push_back(kChildArg + a);
  return c;
}

// Starts `test` of this program with `args` and waits for it to end (or
// kills it after `timeout_ms`, when above zero).
inline platform::RunResult runChild(const std::string& test, const std::vector<std::string>& args,
                                    long timeout_ms = 0) {
  ChildCommand c = childCommand(test, args);
  return platform::runAndWait(c.program, c.args, timeout_ms);
}

// The arguments runChild() gave this process; empty in an ordinary run.
inline std::vector<std::string> childArgs() {
  std::vector<std::string> out;
  const std::string prefix = kChildArg;
  for (const auto& a : ::testing::internal::GetArgvs())
    if (a.rfind(prefix, 0) == 0) out.push_back(a.substr(prefix.size()));
  return out;
}

// Waits until the file exists; false after `seconds` (generous: a child
// program under Wine takes seconds to start on a loaded machine).
inline bool waitForFile(const std::string& path, double seconds = 120) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!platform::fileExists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
