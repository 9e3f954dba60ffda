// The earlier product's settings file "AC.XBS" in the data root decides how
// the administrator's password is stored when the users table is created.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "import/xpf_builder.h"
#include "integration/env_tables.h"
#include "integration/server.h"
#include "support/temp_dir.h"
#include "process/text.h"
#include "process/utils.h"

using import::testing::XpfBuilder;
using itest::J;
using process::PasswordMode;
using process::Value;

namespace {

TEST(LegacyVariables, StartUpReadsAcXbsOfTheDataRootAndSurvivesADamagedOne) {
  struct Case {
    const char* what;
    XpfBuilder file;
    PasswordMode stored_as;
    const char* console;
  } cases[] = {
      {"names in any case", XpfBuilder().name("crypt_sha256").logicalValue(1).name("USER_KEY").textValue("K1"),
       PasswordMode::Sha256, ""},
      {"file without the switch", XpfBuilder().name("USER_KEY").textValue("K1"), PasswordMode::Scrambled, ""},
      {"damaged file", XpfBuilder().name("CRYPT_SHA256").type(0x1F).pad(8), PasswordMode::Scrambled,
       "CRYPT_SHA256 Unknown type: 0x1F"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir tmp("vars");
    std::string root = tmp.file("db");
    std::filesystem::create_directories(root);
    c.file.writeTo(root + "/AC.XBS");
    {
      itest::Server server(J(R"({"acPath":")" + root + "\"}"));
      EXPECT_FALSE(server.login("admin", "tulvo").empty()) << c.what;
      EXPECT_NE(server.output().find(c.console), std::string::npos) << c.what << ": " << server.output();
    }
    itest::EnvTables users{root};
    EXPECT_EQ(users.rows("UAMAST", {"UID", "UPSWD"}),
              std::vector<std::string>{"admin/" + process::trimBlanks(process::GSBCRYPTPASSWORD("tulvo", c.stored_as))})
        << c.what;
  }
}

}  // namespace
