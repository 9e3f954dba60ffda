// The platform helpers the process frame builds on: file system, program
// launch and interface listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/open_file.h"
#include "platform/process_launch.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch directory from TempDir. at() turns a relative name into a full
// path string inside it, and write() stores bytes there in binary mode, so line ends are never
// translated. dir_ refers to the path owned by tmp_ and is declared after it, so tmp_ exists when
// dir_ is bound.
class PlatformTest : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return tmp_.file(rel); }
  void write(const std::string& rel, const std::string& bytes) const {
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
  }
  testsupport::TempDir tmp_{"platform"};
  const fs::path& dir_ = tmp_.path();
};

TEST_F(PlatformTest, IsInsideRejectsPathsThatLeaveTheRoot) {
  fs::create_directories(dir_ / "root" / "sub");
  fs::create_directories(dir_ / "root2");
  fs::create_directories(dir_ / "outside");
  // The link sits inside root but points outside it, so "root/link/secret" must count as outside
  // even though its text starts with the root.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root" / "link");
  const std::string root = at("root");
  struct Case {
    std::string path;
    bool inside;
  };
  // A ".." that stays under root and a tail that does not exist yet both count as inside. root2
  // merely shares root's text as a prefix and is outside, so the test is per path component. An
  // empty path and one with an embedded NUL are refused.
  const std::vector<Case> cases = {
      {at("root/sub/file.txt"), true},
      {at("root/sub/../file.txt"), true},
      {at("root/missing/deeper/x"), true},
      {at("root"), true},
      {at("root/"), true},
      {at("root/../root2/x"), false},
      {at("root2/x"), false},  // shares the root's name as a prefix only
      {at("root/link/secret"), false},
      {at("root/sub/../../outside"), false},
      {"/etc/passwd", false},
      {"", false},
      {std::string("root\0/x", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInside(root, c.path), c.inside) << c.path;
  // A trailing separator on the root does not change the answer.
  EXPECT_TRUE(isInside(root + "/", at("root/sub")));
}

TEST_F(PlatformTest, ListingDescribesEntriesWithoutFollowingLinks) {
  fs::create_directories(dir_ / "env");
  fs::create_directories(dir_ / ".hidden");
  fs::create_directories(dir_ / "ro");
  write("a.txt", "12345");
  fs::create_directory_symlink(dir_ / "env", dir_ / "zlink");
  // ro loses its write permission so that its attributes gain R.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  // These helpers return an error that tests false on success, so ASSERT_FALSE and EXPECT_FALSE
  // here mean the call worked.
  ASSERT_FALSE(setModificationTime(at("a.txt"), 1700000000, 250000000));

  auto list = listDirectory(dir_.string());
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> got;
  for (const auto& e : *list) got.push_back(e.name + ":" + e.attributes());
  // Entries come back sorted by name. D marks a directory, H a leading-dot name and R a read-only
  // entry. zlink shows only L, not D, which proves the listing did not follow the link.
  EXPECT_EQ(got, (std::vector<std::string>{".hidden:DH", "a.txt:", "env:D", "ro:DR", "zlink:L"}));
  // By the order above, index 1 is a.txt, with its 5 bytes and the time set earlier.
  const DirEntry& file = (*list)[1];
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modifiedSeconds, 1700000000);
  EXPECT_EQ(file.modifiedNanos, 250000000);
  // A missing directory gives no value at all rather than an empty list.
  EXPECT_FALSE(listDirectory(at("missing")).has_value());
}

TEST_F(PlatformTest, DirectoriesAreCreatedMovedAndRemovedAsTrees) {
  // Intermediate directories are created. The call fails when a component ("plain") is a regular
  // file.
  EXPECT_FALSE(makeDirectories(at("a/b/c")));
  EXPECT_FALSE(makeDirectories(at("a/b/c")));  // existing is fine
  write("a/b/c/f", "x");
  write("plain", "x");
  EXPECT_TRUE(makeDirectories(at("plain/sub")));

  EXPECT_FALSE(moveDirectory(at("a"), at("moved")));
  EXPECT_TRUE(fileExists(at("moved/b/c/f")));
  EXPECT_FALSE(directoryExists(at("a")));
  fs::create_directories(dir_ / "other");
  // Moving onto an existing directory fails and leaves the source where it was.
  EXPECT_TRUE(moveDirectory(at("moved"), at("other")));  // never onto an existing path
  EXPECT_TRUE(fileExists(at("moved/b/c/f")));

  // A link inside a removed tree goes; what it points to stays.
  fs::create_directory_symlink(dir_ / "other", dir_ / "moved" / "link");
  write("other/keep", "x");
  // removeTree deletes the link itself without descending into its target, so other/keep survives.
  EXPECT_FALSE(removeTree(at("moved")));
  EXPECT_FALSE(fs::exists(dir_ / "moved"));
  EXPECT_TRUE(fileExists(at("other/keep")));
  EXPECT_FALSE(removeTree(at("moved")));  // missing is fine
}

TEST_F(PlatformTest, FilesAreCopiedRenamedDeletedAndOpenedWithoutTruncation) {
  write("a", "hello");
  // renameFile replaces an existing destination. A second deleteFile fails because the file is
  // gone, and so does copying from a missing source.
  EXPECT_FALSE(copyFile(at("a"), at("b")));
  write("c", "old content");
  EXPECT_FALSE(renameFile(at("b"), at("c")));  // replaces c
  EXPECT_EQ(readWholeFile(at("c")).value_or(""), "hello");
  EXPECT_FALSE(deleteFile(at("c")));
  EXPECT_TRUE(deleteFile(at("c")));
  EXPECT_TRUE(copyFile(at("missing"), at("d")));

  // The file is opened at offset 0 without truncation, so writing "J" replaces only the first byte
  // of "hello".
  std::FILE* f = openSharedReadWrite(at("a"));
  ASSERT_NE(f, nullptr);
  std::fputs("J", f);
  std::fclose(f);
  EXPECT_EQ(readWholeFile(at("a")).value_or(""), "Jello");
  EXPECT_FALSE(writeWholeFile(at("a"), "new"));
  EXPECT_EQ(readWholeFile(at("a")).value_or(""), "new");
}

// The table engine relies on these: locks belong to the open file, so two
// opens in one thread exclude each other and closing one releases only its own.
TEST_F(PlatformTest, ByteRangeLocksBelongToTheOpenFile) {
  write("t", "0123456789");
  OpenFile a, b;
  // The second argument false opens an existing file without creating it. tryLock reports failure
  // of the call through its result and whether the lock was taken through got.
  ASSERT_FALSE(a.open(at("t"), false));
  ASSERT_FALSE(b.open(at("t"), false));
  bool got = false;
  ASSERT_FALSE(a.tryLock(LockType::kWrite, 5, 1, got));
  EXPECT_TRUE(got);
  ASSERT_FALSE(b.tryLock(LockType::kRead, 5, 1, got));
  EXPECT_FALSE(got) << "a second open of the same file in the same thread is excluded";
  ASSERT_FALSE(b.tryLock(LockType::kWrite, 6, 1, got));
  EXPECT_TRUE(got) << "the next byte is free";
  {
    // c opens and closes the same file while holding no locks. Classic fcntl record locks would
    // all be lost here, because a process loses them on closing any descriptor of the file.
    OpenFile c;
    ASSERT_FALSE(c.open(at("t"), false));
  }
  ASSERT_FALSE(b.tryLock(LockType::kRead, 5, 1, got));
  EXPECT_FALSE(got) << "closing an unrelated open releases nothing";
  a.close();
  ASSERT_FALSE(b.tryLock(LockType::kWrite, 5, 1, got));
  EXPECT_TRUE(got) << "closing the holder releases its lock";
}

TEST_F(PlatformTest, OpenFilesReadShortAtTheEndAndReportAMissingFile) {
  OpenFile f;
  // A missing file is reported as no_such_file_or_directory, and the object stays closed.
  EXPECT_EQ(f.open(at("missing"), false), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(f.isOpen());
  ASSERT_FALSE(f.open(at("new"), true));
  // Six bytes are written at offset 2, so bytes 0 and 1 are zero and the size is 8. A 16-byte read
  // at offset 4 returns just the 4 bytes left, "cdef", instead of failing. Truncating to 3 leaves
  // "\0\0a".
  ASSERT_FALSE(f.writeAt("abcdef", 6, 2));
  uint64_t size = 0;
  ASSERT_FALSE(f.size(size));
  EXPECT_EQ(size, 8u);
  char buf[16] = {};
  size_t got = 0;
  ASSERT_FALSE(f.readAt(buf, sizeof buf, 4, got));
  EXPECT_EQ(std::string(buf, got), "cdef");
  ASSERT_FALSE(f.truncate(3));
  ASSERT_FALSE(f.readAt(buf, sizeof buf, 0, got));
  EXPECT_EQ(std::string(buf, got), std::string("\0\0a", 3));
  EXPECT_FALSE(f.syncData());
}

TEST_F(PlatformTest, ProgramsReceiveTheirArgumentsVerbatimAndNoShellRuns) {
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

  // The program's exit status comes back as exitCode. A program that cannot be found gives started
  // false instead of an exit code. With the third argument at 100, the five-second sleep is
  // reported as timed out.
  EXPECT_EQ(runAndWait("false", {}).exitCode, 1);
  EXPECT_FALSE(runAndWait("corvane-no-such-program", {}).started);
  RunResult slow = runAndWait("sleep", {"5"}, 100);
  EXPECT_TRUE(slow.timedOut);
}

TEST_F(PlatformTest, DetachedProgramsRunOnTheirOwn) {
  const std::string done = at("done");
  // startDetached returns as soon as the program starts. The loop polls for up to 100 × 20 ms = 2
  // s for the file to appear.
  ASSERT_TRUE(startDetached("touch", {done}));
  for (int i = 0; i < 100 && !fs::exists(done); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(startDetached("corvane-no-such-program", {}));
}

TEST(CommandLineTest, SplitsLikeAWindowsCommandLine) {
  // Double quotes group blanks, and "" gives an empty argument. A doubled quote inside quotes
  // gives one literal quote, and a backslash before a quote escapes it. Other backslashes stay as
  // they are. A line of blanks gives no arguments, and ';' is an ordinary character.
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
