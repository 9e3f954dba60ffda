#pragma once
// A fresh data directory per test: the table engine's default directory and
// the settings' acPath and logPath point into it, and every table of the
// thread is closed and the directory removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "datastore/engine/table.h"
#include "datastore/tables.h"
#include "process/settings.h"
#include "support/temp_dir.h"

namespace datastore::testing {

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("store");
    root_ = dir_->str();
    previous_default_ = engine::defaultDirectory();
    engine::setDefaultDirectory(root_);
    // Nothing here needs to survive a power cut: skip the device flushes.
    previous_sync_ = engine::syncOnCommit();
    engine::setSyncOnCommit(false);
    auto s = std::make_shared<process::Settings>();
    s->config.set("acPath", process::Value(root_));
    s->config.set("logPath", process::Value(root_ + "/logs"));
    previous_settings_ = process::SETTINGS();
    process::publishSettings(s);
  }

  void TearDown() override {
    try {
      closeAllTables();
    } catch (...) {
    }
    engine::setDefaultDirectory(previous_default_);
    engine::setSyncOnCommit(previous_sync_);
    process::publishSettings(previous_settings_);
    dir_.reset();
  }

  // A new environment directory below the data directory.
  std::string makeEnv(const std::string& name) {
    std::string dir = root_ + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
  }

  // File names in `dir` whose name ends with `suffix`.
  static std::vector<std::string> filesEndingWith(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(n);
    }
    return out;
  }

  std::string root_;

 private:
  std::optional<::testsupport::TempDir> dir_;
  std::string previous_default_;
  bool previous_sync_ = true;
  std::shared_ptr<const process::Settings> previous_settings_;
};

}  // namespace datastore::testing
