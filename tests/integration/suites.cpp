/*
 * Gives each test of an EnvironmentPerTest suite its own environment on the suite's shared server,
 * named after the test, and a call helper that puts that environment's id into every posted body.
 */
#include "integration/suites.h"

#include "integration/env_tables.h"
#include "platform/digest.h"

namespace itest {

// An empty admin_ means the suite's login was refused, so nothing here could work. The id is
// computed locally as the SHA-256 hex of the name, the same derivation Books::envId uses.
void EnvironmentPerTest::SetUp() {
  ASSERT_FALSE(admin_.empty()) << "admin login refused";
  env_name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  Response r = server_->post("/environmentadd", J(R"({"envName":")" + env_name_ + "\"}"), admin_);
  ASSERT_EQ(r.status, 200) << r.body;
  env_id_ = platform::sha256Hex(env_name_);
}

// set replaces any "env" already present in the given JSON, so a test cannot aim at another
// environment by accident.
Response EnvironmentPerTest::call(const std::string& path, const std::string& json) const {
  process::Value body = J(json);
  body.set("env", process::Value(env_id_));
  return server_->post(path, body, admin_);
}

}  // namespace itest
