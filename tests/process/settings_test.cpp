/*
 * Checks how fillSettingsDefaults completes a settings map for a working directory. Missing keys
 * are added in a fixed leading order. Desktop mode takes its port from an MD5 of the directory and
 * binds to loopback, and service mode defaults to port 8818 on every interface. The tests also pin
 * the tenant id that computeTenantId derives with HMAC-SHA256 and the exact text of varsJsText.
 */
#include <gtest/gtest.h>

#include "platform/digest.h"
#include "process/settings_defaults.h"

using process::Value;

namespace {

TEST(Settings, EmptyFileGetsEveryDefaultInTableOrder) {
  Value c = Value::map();
  process::fillSettingsDefaults(c, "/work/x");
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.asMap()) keys.push_back(k);
  std::vector<std::string> want = {"secret",  "acPath", "importPath", "backupPath", "lastBackupPath",
                                   "logPath", "tempPath", "wwwPath",  "wwwRootUrl", "codePage",
                                   "mode",    "port",     "binding",  "apiRootUrl", "url"};
  // Only the leading keys are pinned, so defaults may add more keys after them.
  ASSERT_GE(keys.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + want.size()), want);
  // The default url is built from the same desktopPort value, so url always follows port.
  int port = process::desktopPort("/work/x");
  EXPECT_EQ(c.get("port").asInt(), port);
  EXPECT_EQ(c.get("binding").asText(), "127.0.0.1");
  EXPECT_EQ(c.get("url").asText(), "http://localhost:" + std::to_string(port));
}

TEST(Settings, DesktopPortHashesTheDirectoryWithATrailingBackslash) {
  std::string md5 = platform::md5Hex("/work/x\\");
  // The path gets a trailing backslash before hashing unless it already ends in '/' or, as the
  // third case shows, is a bare "C:". The port is 10000 plus the last three hex digits of the
  // 32-digit digest (substr(29)), so it lies in 10000..14095.
  EXPECT_EQ(process::desktopPort("/work/x"), 10000 + std::stoi(md5.substr(29), nullptr, 16));
  EXPECT_EQ(process::desktopPort("/work/x/"), 10000 + std::stoi(platform::md5Hex("/work/x/").substr(29), nullptr, 16));
  EXPECT_EQ(process::desktopPort("C:"), 10000 + std::stoi(platform::md5Hex("C:").substr(29), nullptr, 16));
}

TEST(Settings, ServiceModeBindsEverywhereOnPort8818UnlessTheFileSaysOtherwise) {
  Value c = Value::map();
  c.set("mode", "service");
  process::fillSettingsDefaults(c, "/x");
  // With mode service and no port given, the port is 8818 and the binding 0.0.0.0. An explicit
  // port is kept, and url is built from it.
  EXPECT_EQ(c.get("port").asInt(), 8818);
  EXPECT_EQ(c.get("binding").asText(), "0.0.0.0");
  Value d = Value::map();
  d.set("mode", "service");
  d.set("port", Value::integer(9000));
  process::fillSettingsDefaults(d, "/x");
  EXPECT_EQ(d.get("url").asText(), "http://localhost:9000");
}

TEST(Settings, TenantIdFollowsTenantIdSettingOrUserKeyAndDataPath) {
  Value c = Value::map();
  process::fillSettingsDefaults(c, "/x");
  // Without tenantId, the HMAC message here is the user key followed by ".db", so key "K" gives
  // "K.db". Once tenantId is set, that value becomes the message instead, with the same fixed
  // first argument.
  EXPECT_EQ(process::computeTenantId(c, "K"), platform::toHex(platform::hmacSha256("KIV-RT8", "K.db")));
  c.set("tenantId", "T1");
  EXPECT_EQ(process::computeTenantId(c, "K"), platform::toHex(platform::hmacSha256("KIV-RT8", "T1")));
}

TEST(Settings, VarsJsHasFourCrLfLines) {
  // Each of the four lines ends in CR LF, including the last.
  EXPECT_EQ(process::varsJsText(),
            "const brandingText = \"Corvane\"\r\nconst productName = \"Corvane Accounting\"\r\n"
            "const isZepx = false\r\nconst supportMultiCurrency = true\r\n");
}

}  // namespace
