#pragma once
// Test suites that share one server per test program: the administrator's
// token, and, for suites that need it, an environment of each test's own.
#include <gtest/gtest.h>

#include <string>

#include "integration/server.h"

namespace itest {

class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Server();
    admin_ = server_->login("admin", "tulvo");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static inline Server* server_ = nullptr;
  static inline std::string admin_;
};

// Each test works in an environment of its own, named after the test.
class EnvironmentPerTest : public ServerSuite {
 protected:
  void SetUp() override;
  // Posts the JSON body with this test's environment added, as the administrator.
  Response call(const std::string& path, const std::string& json) const;

  std::string env_name_;
  std::string env_id_;
};

}  // namespace itest
