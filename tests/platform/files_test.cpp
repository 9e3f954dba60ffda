// The file system helpers and open files of platform/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/open_file.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory. at() makes an absolute path inside it, and write()
// puts bytes in a file there. The parent directory must already exist.
class PlatformTest : public ::testing::Test {
 protected:
  std::string at(const std::string& rel) const { return tmp_.file(rel); }
  void write(const std::string& rel, const std::string& bytes) const {
    // Binary mode stops newline translation, so the file holds exactly the given bytes.
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
  }
  // A link to a directory; false where it cannot be made (links need a
  // privilege on Windows, and Wine makes links its own calls cannot follow).
  bool link(const std::string& target, const std::string& name) const {
    std::error_code ec;
    fs::create_directory_symlink(dir_ / target, dir_ / name, ec);
    // The link counts only if creating it succeeded and fileStatus also reports it as a link.
    // Otherwise callers skip their test.
    return !ec && fileStatus(at(name)).value_or(DirEntry{}).symlink;
  }
  // The names a listing gives, in its order.
  static std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    // A directory that cannot be listed gives an empty vector rather than failing the helper.
    auto list = listDirectory(dir);
    if (list)
      for (const auto& e : *list) out.push_back(e.name);
    return out;
  }
  testsupport::TempDir tmp_{"platform"};
  // Members start in declaration order, so tmp_ exists before dir_ is bound to its path.
  const fs::path& dir_ = tmp_.path();
};

// Paths are judged after resolving "..", and they need not exist. "root2" only shares a prefix
// with "root" and does not count as inside. An empty path is refused, and so is one with an
// embedded NUL, which is seven bytes long here.
TEST_F(PlatformTest, IsInsideRejectsPathsThatLeaveTheRoot) {
  fs::create_directories(dir_ / "root" / "sub");
  fs::create_directories(dir_ / "root2");
  fs::create_directories(dir_ / "outside");
  const std::string root = at("root");
  struct Case {
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {at("root/sub/file.txt"), true},
      {at("root/sub/../file.txt"), true},
      {at("root/missing/deeper/x"), true},
      {at("root"), true},
      {at("root/"), true},
      {at("root/../root2/x"), false},
      {at("root2/x"), false},  // shares the root's name as a prefix only
      {at("root/sub/../../outside"), false},
      {"/etc/passwd", false},
      {"", false},
      {std::string("root\0/x", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInside(root, c.path), c.inside) << c.path;
  // A trailing separator on the root is accepted too.
  EXPECT_TRUE(isInside(root + "/", at("root/sub")));
}

TEST_F(PlatformTest, IsInsideFollowsLinksOutOfTheRoot) {
  fs::create_directories(dir_ / "root" / "sub");
  fs::create_directories(dir_ / "outside");
  if (!link("outside", "root/link")) GTEST_SKIP() << "no directory links on this system";
  // The path is judged by where the link leads, not by how it is spelled.
  EXPECT_FALSE(isInside(at("root"), at("root/link/secret")));
}

// The attribute letters are D for a directory, H for a name starting with a dot, R for read-only
// and L for a link. The expected order is the listing's name order.
TEST_F(PlatformTest, ListingDescribesEntriesWithoutFollowingLinks) {
  fs::create_directories(dir_ / "env");
  fs::create_directories(dir_ / ".hidden");
  fs::create_directories(dir_ / "ro");
  write("a.txt", "12345");
  write("ro.txt", "");
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(dir_ / "ro.txt", fs::perms::owner_read);
  // Windows (and Wine) keep no read-only mark on a directory: the listing
  // says what the system recorded.
  bool ro_dir = (fs::status(dir_ / "ro").permissions() & fs::perms::owner_write) == fs::perms::none;
  // Returns false on success, as the other helpers here do. The time set is 1700000000 seconds and
  // 250000000 nanoseconds, and both parts are checked back below.
  ASSERT_FALSE(setModificationTime(at("a.txt"), 1700000000, 250000000));

  auto list = listDirectory(dir_.string());
  ASSERT_TRUE(list.has_value());
  std::vector<std::string> got;
  for (const auto& e : *list) got.push_back(e.name + ":" + e.attributes());
  EXPECT_EQ(got, (std::vector<std::string>{".hidden:DH", "a.txt:", "env:D", ro_dir ? "ro:DR" : "ro:D", "ro.txt:R"}));
  // Index 1 is a.txt, given the listing order checked just above.
  const DirEntry& file = (*list)[1];
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.modifiedSeconds, 1700000000);
  EXPECT_EQ(file.modifiedNanos, 250000000);
  EXPECT_FALSE(listDirectory(at("missing")).has_value());
}

// Listing reports the link itself as "L". removeTree deletes only the link, and the file it
// pointed to survives.
TEST_F(PlatformTest, ALinkIsListedAndRemovedAsALinkAndWhatItPointsToStays) {
  fs::create_directories(dir_ / "tree");
  fs::create_directories(dir_ / "other");
  write("other/keep", "x");
  if (!link("other", "tree/link")) GTEST_SKIP() << "no directory links on this system";
  auto list = listDirectory(at("tree"));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].attributes(), "L");
  EXPECT_FALSE(removeTree(at("tree")));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(fileExists(at("other/keep")));
}

// False means success. Making an existing tree succeeds, but making a directory under a plain file
// fails.
TEST_F(PlatformTest, DirectoriesAreCreatedMovedAndRemovedAsTrees) {
  EXPECT_FALSE(makeDirectories(at("a/b/c")));
  EXPECT_FALSE(makeDirectories(at("a/b/c")));  // existing is fine
  write("a/b/c/f", "x");
  write("plain", "x");
  EXPECT_TRUE(makeDirectories(at("plain/sub")));

  EXPECT_FALSE(moveDirectory(at("a"), at("moved")));
  EXPECT_TRUE(fileExists(at("moved/b/c/f")));
  EXPECT_FALSE(directoryExists(at("a")));
  fs::create_directories(dir_ / "other");
  // The move fails when the destination exists, and the source stays where it was.
  EXPECT_TRUE(moveDirectory(at("moved"), at("other")));  // never onto an existing path
  EXPECT_TRUE(fileExists(at("moved/b/c/f")));

  EXPECT_FALSE(removeTree(at("moved")));
  EXPECT_FALSE(fs::exists(dir_ / "moved"));
  EXPECT_FALSE(removeTree(at("moved")));  // missing is fine
}

TEST_F(PlatformTest, FilesAreCopiedRenamedDeletedAndOpenedWithoutTruncation) {
  write("a", "hello");
  EXPECT_FALSE(copyFile(at("a"), at("b")));
  write("c", "old content");
  // Renaming onto an existing file replaces it. A second delete fails because the file is gone,
  // and copying from a missing source fails.
  EXPECT_FALSE(renameFile(at("b"), at("c")));  // replaces c
  EXPECT_EQ(readWholeFile(at("c")).value_or(""), "hello");
  EXPECT_FALSE(deleteFile(at("c")));
  EXPECT_TRUE(deleteFile(at("c")));
  EXPECT_TRUE(copyFile(at("missing"), at("d")));

  // openSharedReadWrite opens at the start without truncating, so writing "J" changes only the
  // first byte: "hello" becomes "Jello". writeWholeFile then replaces everything.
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
  ASSERT_FALSE(a.open(at("t"), false));
  ASSERT_FALSE(b.open(at("t"), false));
  bool got = false;
  // tryLock returns an error code, while got says whether the lock was granted.
  ASSERT_FALSE(a.tryLock(LockType::kWrite, 5, 1, got));
  EXPECT_TRUE(got);
  ASSERT_FALSE(b.tryLock(LockType::kRead, 5, 1, got));
  EXPECT_FALSE(got) << "a second open of the same file in the same thread is excluded";
  ASSERT_FALSE(b.tryLock(LockType::kWrite, 6, 1, got));
  EXPECT_TRUE(got) << "the next byte is free";
  {
    OpenFile c;
    ASSERT_FALSE(c.open(at("t"), false));
  }
  ASSERT_FALSE(b.tryLock(LockType::kRead, 5, 1, got));
  EXPECT_FALSE(got) << "closing an unrelated open releases nothing";
  a.close();
  ASSERT_FALSE(b.tryLock(LockType::kWrite, 5, 1, got));
  EXPECT_TRUE(got) << "closing the holder releases its lock";
}

// Windows locks stack, and unlock only exactly what was locked; the open
// file makes them behave as Linux's do.
TEST_F(PlatformTest, ARangeLockedTwiceIsHeldOnceAndAnUnlockReleasesWhatItCovers) {
  write("t", "0123456789");
  OpenFile a, b;
  ASSERT_FALSE(a.open(at("t"), false));
  ASSERT_FALSE(b.open(at("t"), false));
  bool got = false;
  // Probes through b. If b gets the lock, it unlocks it at once so the probe leaves nothing
  // behind. The result is true when a holds a conflicting lock.
  auto holds = [&](LockType type, int64_t offset) {
    bool free = false;
    EXPECT_FALSE(b.tryLock(type, offset, 1, free));
    if (free) {
      EXPECT_FALSE(b.tryLock(LockType::kUnlock, offset, 1, free));
    }
    return !free;
  };
  ASSERT_FALSE(a.tryLock(LockType::kRead, 5, 1, got));
  ASSERT_FALSE(a.tryLock(LockType::kRead, 5, 1, got));
  EXPECT_TRUE(got);
  EXPECT_FALSE(holds(LockType::kRead, 5)) << "readers share";
  EXPECT_TRUE(holds(LockType::kWrite, 5));
  ASSERT_FALSE(a.tryLock(LockType::kUnlock, 5, 1, got));
  EXPECT_FALSE(holds(LockType::kWrite, 5)) << "one unlock releases a range locked twice";

  ASSERT_FALSE(a.tryLock(LockType::kRead, 5, 1, got));
  ASSERT_FALSE(a.tryLock(LockType::kWrite, 5, 1, got));
  // Locking a held read range for writing upgrades it in place.
  EXPECT_TRUE(got) << "a held read lock becomes a write lock";
  EXPECT_TRUE(holds(LockType::kRead, 5));

  EXPECT_FALSE(a.tryLock(LockType::kUnlock, 100, 1, got)) << "unlocking what is not held is no error";
  ASSERT_FALSE(a.tryLock(LockType::kWrite, 1000000002, 1, got));
  ASSERT_FALSE(a.tryLock(LockType::kWrite, 1000000007, 1, got));
  // One unlock from 0 over 2000000000 bytes covers offset 5 and both far offsets. Locks may lie
  // far beyond the file's ten bytes.
  ASSERT_FALSE(a.tryLock(LockType::kUnlock, 0, 2000000000, got));
  for (int64_t offset : {int64_t{5}, int64_t{1000000002}, int64_t{1000000007}})
    EXPECT_FALSE(holds(LockType::kWrite, offset)) << offset;
}

// UTF-8 names must survive creating, listing, renaming, opening, status and removal alike.
TEST_F(PlatformTest, NamesOutsideAsciiWork) {
  const std::string dir = at("\xe5\xb8\xb3\xe6\x9c\xac");             // 帳本
  const std::string file = dir + "/\xe5\x82\xb3\xe7\xa5\xa8.txt";  // 傳票.txt
  ASSERT_FALSE(makeDirectories(dir));
  ASSERT_FALSE(writeWholeFile(file, "x"));
  EXPECT_TRUE(fileExists(file));
  EXPECT_TRUE(isInside(dir, file));
  auto list = listDirectory(dir);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "\xe5\x82\xb3\xe7\xa5\xa8.txt");
  const std::string renamed = dir + "/\xe6\x96\xb0.txt";  // 新.txt
  ASSERT_FALSE(renameFile(file, renamed));
  OpenFile f;
  ASSERT_FALSE(f.open(renamed, false));
  EXPECT_EQ(readWholeFile(renamed).value_or(""), "x");
  f.close();
  // The directory shows only "D": it is not hidden and not read-only.
  EXPECT_EQ(fileStatus(dir).value_or(DirEntry{}).attributes(), "D");
  EXPECT_FALSE(removeTree(dir));
  EXPECT_FALSE(directoryExists(dir));
}

TEST_F(PlatformTest, ExchangedPathsSwapTheirContentsAndLeaveNothingBehind) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  write("a/x", "A");
  write("b/y", "B");
  ASSERT_FALSE(exchangePaths(at("a"), at("b")));
  EXPECT_TRUE(fileExists(at("a/y")));
  EXPECT_TRUE(fileExists(at("b/x")));
  // Exchanging with a missing path fails and leaves a as it was.
  EXPECT_TRUE(exchangePaths(at("a"), at("missing")));
  EXPECT_TRUE(fileExists(at("a/y")));
  // No temporary or marker names remain beside the two directories.
  EXPECT_EQ(names(tmp_.str()), (std::vector<std::string>{"a", "b"}));
}

// Where the swap takes renames (Windows), a marker beside the target names
// the other path; the next start finds it and finishes or undoes the swap,
// whichever step the end of the process came at.
TEST_F(PlatformTest, AnExchangeCutShortIsCompletedOrUndone) {
  // Each case sets up the state at one step of a swap. ".b.exchange-with" names a, and
  // ".b.exchange" is where b is parked. Before any rename, and after parking only, the swap is
  // undone. After a has taken b's place, it is completed, so the contents end up swapped.
  struct Case {
    const char* when;
    bool target_parked, source_moved;
    const char *in_a, *in_b;
  };
  const Case cases[] = {{"before any rename", false, false, "x", "y"},
                        {"after the target was parked", true, false, "x", "y"},
                        {"after the source took the target's place", true, true, "y", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    testsupport::TempDir root("exchange");
    const std::string a = root.file("a"), b = root.file("b"), parked = root.file(".b.exchange");
    ASSERT_FALSE(makeDirectories(a));
    ASSERT_FALSE(makeDirectories(b));
    ASSERT_FALSE(writeWholeFile(a + "/x", ""));
    ASSERT_FALSE(writeWholeFile(b + "/y", ""));
    ASSERT_FALSE(writeWholeFile(root.file(".b.exchange-with"), a));
    if (c.target_parked) {
      ASSERT_FALSE(renameFile(b, parked));
    }
    if (c.source_moved) {
      ASSERT_FALSE(renameFile(a, b));
    }
    // Recovery reports no error. Afterwards only a and b remain, with the markers gone.
    EXPECT_FALSE(finishInterruptedExchanges(root.str()));
    EXPECT_TRUE(fileExists(a + "/" + c.in_a));
    EXPECT_TRUE(fileExists(b + "/" + c.in_b));
    EXPECT_EQ(names(root.str()), (std::vector<std::string>{"a", "b"}));
  }
}

TEST_F(PlatformTest, OpenFilesReadShortAtTheEndAndReportAMissingFile) {
  OpenFile f;
  // Opening a missing file without create reports no_such_file_or_directory and leaves the object
  // closed.
  EXPECT_EQ(f.open(at("missing"), false), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(f.isOpen());
  ASSERT_FALSE(f.open(at("new"), true));
  // Writing six bytes at offset 2 leaves bytes 0 and 1 as zeros, giving a size of 8. A read of 16
  // bytes at offset 4 then returns only the 4 bytes left.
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
  // Truncating to 3 keeps the two zero bytes and the 'a'.
  EXPECT_EQ(std::string(buf, got), std::string("\0\0a", 3));
  EXPECT_FALSE(f.syncData());
}

}  // namespace
}  // namespace platform
