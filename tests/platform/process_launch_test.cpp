// Starting programs from platform/: arguments arrive verbatim, no shell runs.
// The programs started are this test program itself (the LaunchChild test
// below), so the tests need no other program and run alike on every system.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process_launch.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChild = "LaunchChild.DISABLED_Acts";

class LaunchTest : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return tmp_.file(rel); }
  testsupport::TempDir tmp_{"launch"};
};

TEST_F(LaunchTest, ProgramsReceiveTheirArgumentsVerbatimAndNoShellRuns) {
  const std::string marker = at("marker");
  const std::string out = at("args");
  // Blanks, quotes and backslashes before a quote or at the end are what a
  // Windows command line must escape; the rest would mean something to a shell.
  const std::vector<std::string> texts = {"a b", "", "say \"hi\"", "a\\\\\"b", "dir with blank\\", "tab\there",
                                          "; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                          "%PATH%", "*", "caf\xc3\xa9"};
  std::vector<std::string> args = {"write", out};
  args.insert(args.end(), texts.begin(), texts.end());
  RunResult r = testsupport::runChild(kChild, args);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  std::string expected;
  for (const auto& t : texts) expected += t + "\n";
  EXPECT_EQ(readWholeFile(out).value_or(""), expected);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(LaunchTest, ExitCodesMissingProgramsAndTimeLimitsAreReported) {
  EXPECT_EQ(testsupport::runChild(kChild, {"exit", "3"}).exitCode, 3);
  RunResult missing = runAndWait("corvane-no-such-program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.osError, 0);
  RunResult slow = testsupport::runChild(kChild, {"sleep", "60"}, 100);
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
}

TEST_F(LaunchTest, DetachedProgramsRunOnTheirOwn) {
  const std::string done = at("done");
  testsupport::ChildCommand c = testsupport::childCommand(kChild, {"write", done, "x"});
  ASSERT_TRUE(startDetached(c.program, c.args));
  // A program under Wine takes seconds to start on a loaded machine.
  EXPECT_TRUE(testsupport::waitForFile(done));
  EXPECT_FALSE(startDetached("corvane-no-such-program", {}));
}

TEST_F(LaunchTest, ContainedProgramsGetTheirInputAndAreKilledAtTheirLimits) {
  auto run = [](const std::vector<std::string>& args, std::string_view input, const IsolationLimits& limits,
                const std::function<bool()>& keep_going = nullptr) {
    testsupport::ChildCommand c = testsupport::childCommand(kChild, args);
    return runIsolated(c.program, c.args, input, limits, keep_going);
  };
  // More than a pipe holds in either direction: input and output must flow
  // at the same time.
  std::string input;
  for (int i = 0; input.size() < (3u << 20); ++i) input += std::to_string(i) + ",";
  IsolatedRun echo = run({"echo", "-"}, input, {.time_ms = 120000});
  ASSERT_TRUE(echo.started);
  EXPECT_EQ(echo.exitCode, 0);
  EXPECT_NE(echo.output.find("<<" + input + ">>"), std::string::npos) << echo.output.size();

  auto started = std::chrono::steady_clock::now();
  auto after = [started](int ms) {
    return [started, ms] { return std::chrono::steady_clock::now() - started < std::chrono::milliseconds(ms); };
  };
  IsolatedRun slow = run({"sleep", "60"}, "", {.time_ms = 300});
  EXPECT_TRUE(slow.timedOut);
  started = std::chrono::steady_clock::now();
  IsolatedRun stopped = run({"sleep", "60"}, "", {}, after(300));
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.timedOut);
  IsolatedRun flood = run({"flood", "-"}, "", {.time_ms = 120000, .max_output = 1u << 20});
  EXPECT_TRUE(flood.tooMuchOutput);
#ifndef _WIN32
  // On Windows the job object holds the limit; Wine, which runs these tests
  // there, does not enforce a job's memory limit.
  IsolatedRun greedy = run({"alloc", "2048"}, "", {.time_ms = 120000, .memory_bytes = 512ull << 20});
  EXPECT_FALSE(greedy.timedOut);
  EXPECT_NE(greedy.exitCode, 0) << "a program over its memory limit cannot have its memory";
#endif
  EXPECT_FALSE(run({"exit", "0"}, "", {}).timedOut);
}

// The child side of the tests above: "write FILE TEXT..." writes each text
// on a line of its own (through a temporary name, so the file appears
// whole); "exit N" ends with status N; "sleep SECONDS" waits; "echo -"
// writes its input between "<<" and ">>"; "flood -" writes without end;
// "alloc MB" fills that many megabytes.
TEST(LaunchChild, DISABLED_Acts) {
  std::vector<std::string> args = testsupport::childArgs();
  ASSERT_GE(args.size(), 2u);
  if (args[0] == "write") {
    std::string text;
    for (size_t i = 2; i < args.size(); ++i) text += args[i] + "\n";
    ASSERT_FALSE(writeWholeFile(args[1] + ".part", text));
    ASSERT_FALSE(renameFile(args[1] + ".part", args[1]));
  } else if (args[0] == "exit") {
    std::exit(std::stoi(args[1]));
  } else if (args[0] == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[1])));
  } else if (args[0] == "echo") {
    std::string in = readStandardInput();
    ASSERT_TRUE(writeStandardOutput("<<" + in + ">>"));
  } else if (args[0] == "flood") {
    std::string block(65536, 'f');
    while (writeStandardOutput(block)) {
    }
  } else if (args[0] == "alloc") {
    std::vector<char> block(static_cast<size_t>(std::stoi(args[1])) << 20);
    std::fill(block.begin(), block.end(), 'a');
    std::exit(block[block.size() / 2] == 'a' ? 0 : 1);
  }
}

TEST(CommandLineTest, SplitsLikeAWindowsCommandLine) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"firefox %1", {"firefox", "%1"}},
      {"  \"C:\\Program Files\\b.exe\"  -new \"x y\" ", {"C:\\Program Files\\b.exe", "-new", "x y"}},
      {"a \"\" b", {"a", "", "b"}},
      {"say \"he said \"\"hi\"\"\"", {"say", "he said \"hi\""}},
      {"a\\\"b", {"a\"b"}},
      {"   ", {}},
      {"x;rm -rf /", {"x;rm", "-rf", "/"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(splitCommandLine(line), expected) << line;
}

}  // namespace
}  // namespace platform
