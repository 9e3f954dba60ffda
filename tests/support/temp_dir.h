#pragma once
// A fresh, empty directory under the system's temporary directory for one
// test (or one suite), removed with everything below it afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace testsupport {

class TempDir {
 public:
  // The directory is named "corvane-<prefix>-" and six random letters and
  // digits, so one left behind by a killed run shows where it came from.
  // Making a directory fails when the name exists, so no two tests (or test
  // processes) ever share one.
  explicit TempDir(const std::string& prefix = "test") {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 rng(seed());
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = "corvane-" + prefix + "-";
      for (int i = 0; i < 6; ++i) name += kChars[pick(rng)];
      path_ = std::filesystem::temp_directory_path(ec) / name;
      if (std::filesystem::create_directory(path_, ec)) return;
    }
    ADD_FAILURE() << "cannot create a directory like " << path_ << ": " << ec.message();
  }
  ~TempDir() {
    // What a test made read-only must not keep the tree from going (Windows
    // refuses to delete a read-only file, too).
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of `rel` inside the directory.
  std::string file(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
