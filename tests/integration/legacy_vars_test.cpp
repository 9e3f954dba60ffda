// The earlier product's settings file "AC.XBS" in the data root decides which
// password form of the earlier product logs in; such a form is replaced by
// the salted one at the first login.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datastore/table_access.h"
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

// Puts a stored password form onto the administrator's record, as the
// earlier product left it.
void storeAdminPassword(const std::string& root, const std::string& form) {
  datastore::TableGuard guard(datastore::DBMUSE(root + "/UAMAST.dbf"));
  datastore::Table& t = guard.table();
  t.goTop();
  ASSERT_FALSE(t.eof());
  datastore::RecordLock lock(t);
  t.putString("UPSWD", form);
  t.commit();
}

std::string storedAdminPassword(const std::string& root) {
  return itest::EnvTables{root}.rows("UAMAST", {"UPSWD"}).at(0);
}

TEST(LegacyVariables, AcXbsDecidesWhichEarlierPasswordFormLogsInAndALoginUpgradesIt) {
  struct Case {
    const char* what;
    XpfBuilder file;
    PasswordMode stored_as;
    PasswordMode other;
    const char* console;
  } cases[] = {
      {"names in any case", XpfBuilder().name("crypt_sha256").logicalValue(1).name("USER_KEY").textValue("K1"),
       PasswordMode::Sha256, PasswordMode::Scrambled, ""},
      {"file without the switch", XpfBuilder().name("USER_KEY").textValue("K1"), PasswordMode::Scrambled,
       PasswordMode::Sha256, ""},
      {"damaged file", XpfBuilder().name("CRYPT_SHA256").type(0x1F).pad(8), PasswordMode::Scrambled,
       PasswordMode::Sha256, "CRYPT_SHA256 Unknown type: 0x1F"},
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
      EXPECT_EQ(storedAdminPassword(root).substr(0, 5), "$pb2$") << c.what << ": a new administrator is salted";

      // The form of the other mode is not this installation's.
      storeAdminPassword(root, process::GSBCRYPTPASSWORD("tulvo", c.other));
      EXPECT_TRUE(server.login("admin", "tulvo").empty()) << c.what;

      std::string legacy = process::trimBlanks(process::GSBCRYPTPASSWORD("tulvo", c.stored_as));
      storeAdminPassword(root, legacy);
      EXPECT_TRUE(server.login("admin", "wrong").empty()) << c.what;
      EXPECT_EQ(storedAdminPassword(root), legacy) << c.what << ": a failed login changes nothing";
      EXPECT_FALSE(server.login("admin", "tulvo").empty()) << c.what;
      std::string upgraded = storedAdminPassword(root);
      EXPECT_EQ(upgraded.substr(0, 5), "$pb2$") << c.what;
      EXPECT_LE(upgraded.size(), 64u);
      EXPECT_FALSE(server.login("admin", "tulvo").empty()) << c.what;
      EXPECT_TRUE(server.login("admin", "tulvo ").empty()) << c.what;
    }
  }
}

}  // namespace
