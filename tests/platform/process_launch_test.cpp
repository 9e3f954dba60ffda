// Starting programs from platform/: arguments arrive verbatim, no shell runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/process_launch.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class LaunchTest : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return tmp_.file(rel); }
  testsupport::TempDir tmp_{"launch"};
};

TEST_F(LaunchTest, ProgramsReceiveTheirArgumentsVerbatimAndNoShellRuns) {
  const std::string marker = at("marker");
  const std::string out = at("args");
  // printf writes each argument on a line of its own; a shell would run the touch.
  RunResult r = runAndWait("sh", {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "; touch " + marker,
                                  "$(touch " + marker + ")"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(readWholeFile(out).value_or(""),
            "a b\n; touch " + marker + "\n$(touch " + marker + ")\n");
  EXPECT_FALSE(fs::exists(marker));

  EXPECT_EQ(runAndWait("false", {}).exitCode, 1);
  EXPECT_FALSE(runAndWait("corvane-no-such-program", {}).started);
  RunResult slow = runAndWait("sleep", {"5"}, 100);
  EXPECT_TRUE(slow.timedOut);
}

TEST_F(LaunchTest, DetachedProgramsRunOnTheirOwn) {
  const std::string done = at("done");
  ASSERT_TRUE(startDetached("touch", {done}));
  for (int i = 0; i < 100 && !fs::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(startDetached("corvane-no-such-program", {}));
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
