// A fresh install made with the run script gets credentials of its own; an
// install that keeps the built-in ones is warned about at every start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "integration/env_tables.h"
#include "integration/server.h"
#include "process/json.h"

using itest::J;
using itest::Server;
using process::Value;

namespace {

// Runs the first-start step of the run script on `dir`; what it printed.
std::string firstStart(const std::string& dir) {
  // The folder is wrapped in single quotes so it reaches the script as one argument, and stderr is
  // folded into stdout so the test captures both the script's messages and the password it prints.
  std::string command = "bash " CORVANE_SOURCE_DIR "/scripts/first-start '" + dir + "' 2>&1";
  // pclose closes the pipe on every way out of the function; if popen fails, the pointer is null,
  // the loop reads nothing and the result is an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  // fgets reads at most 255 characters plus the terminator per call, so a longer line arrives in
  // several pieces that are appended in order.
  std::array<char, 256> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

// A file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Each search restarts one character past the last match, so overlapping matches all count: "aa"
  // occurs twice in "aaa".
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// The test below requires each warning to appear exactly once per start, so these strings must
// match the server's text exactly.
const std::string kSecretWarning = "Warning: the setting \"secret\" still has its built-in value";
const std::string kPasswordWarning = "Warning: the setting \"adminPassword\" still has its built-in value";

TEST(FirstStart, TheRunScriptGivesAFreshFolderRandomCredentialsAndShowsThePasswordOnce) {
  // mkdtemp fills in the six X's in place, so tmpl then names the created folder; both installs go
  // below it and it is removed at the end.
  char tmpl[] = "/tmp/corvane-first-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The data folder does not exist yet, so the script has to create it.
  std::string dir = std::string(tmpl) + "/data";
  std::string printed = firstStart(dir);
  Value config = J(readFile(dir + "/config.json"));
  std::string secret = config.get("secret").asText();
  std::string password = config.get("adminPassword").asText();
  EXPECT_EQ(config.get("mode").asText(), "service");
  EXPECT_GE(secret.size(), 43u);
  EXPECT_GE(password.size(), 16u);
  // Exactly one occurrence means the password is shown once and not echoed a second time.
  EXPECT_EQ(occurrences(printed, password), 1u) << printed;
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/config.json").c_str(), &st), 0);
  // The mask 0077 keeps the group and other permission bits; any one of them set fails the check.
  EXPECT_EQ(st.st_mode & 0077, 0u) << "only the owner reads the settings file";

  // A second install gets other values; a folder with settings keeps them.
  std::string other = std::string(tmpl) + "/other";
  firstStart(other);
  EXPECT_NE(J(readFile(other + "/config.json")).get("secret").asText(), secret);
  // On a folder that already has settings the script prints nothing, and the secret stays as it
  // was.
  EXPECT_EQ(firstStart(dir), "");
  EXPECT_EQ(J(readFile(dir + "/config.json")).get("secret").asText(), secret);

  Server server(config);
  // An empty token means the login was refused: the built-in password no longer works.
  EXPECT_TRUE(server.login("admin", "tulvo").empty());
  std::string admin = server.login("admin", password);
  EXPECT_FALSE(admin.empty());
  EXPECT_EQ(server.output().find("Warning"), std::string::npos) << server.output();
  EXPECT_EQ(server.output().find(password), std::string::npos) << "the server never prints the password";
  // An empty list for an administrator means no setting still has its built-in value.
  EXPECT_EQ(process::jsonEncode(server.post("/sysinfo", Value(), admin).json().get("data").get("builtInCredentials")),
            "[]");
  // Removing tmpl also removes both the "data" and "other" installs below it.
  std::filesystem::remove_all(tmpl);
}

TEST(FirstStart, BuiltInCredentialsAreWarnedAboutInServiceModeAndShownToAnAdministrator) {
  Server server;  // service mode with every default
  std::string out = server.output();
  EXPECT_EQ(occurrences(out, kSecretWarning), 1u) << out;
  EXPECT_EQ(occurrences(out, kPasswordWarning), 1u) << out;
  // The warnings name the settings but never print the built-in password itself.
  EXPECT_EQ(out.find("tulvo"), std::string::npos) << out;

  std::string admin = server.login("admin", "tulvo");
  Value info = server.post("/sysinfo", Value(), admin).json().get("data");
  // The administrator sees both names, in this order.
  EXPECT_EQ(process::jsonEncode(info.get("builtInCredentials")), R"(["secret","adminPassword"])");
  // Nobody else is told.
  ASSERT_EQ(server.post("/useradd", J(R"({"userId":"clerk","password":"pw"})"), admin).status, 200);
  // The loop covers an anonymous caller (empty token) and a user without admin rights; both get
  // the system info but without the credentials list.
  for (const std::string& token : {std::string(), server.login("clerk", "pw")}) {
    Value data = server.post("/sysinfo", Value(), token).json().get("data");
    EXPECT_EQ(data.get("edition").asText(), "network");
    EXPECT_FALSE(data.has("builtInCredentials")) << token;
  }

  Server desktop = Server::desktop();
  EXPECT_EQ(desktop.output().find("Warning"), std::string::npos) << "desktop mode listens on 127.0.0.1 only";
}

}  // namespace

TEST(FirstStart, ADataFolderThatCannotBeMadeEndsTheStartWithItsErrorNotAnAbort) {
  // The data root below a regular file cannot be created.
  try {
    // The Server constructor is expected to throw, with the process output in its message, when
    // the child process does not come up.
    Server server(J(R"({"acPath": "config.json/db"})"));
    FAIL() << "the server started";
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("(exit status 1)"), std::string::npos) << what;
    EXPECT_NE(what.find("The server cannot start."), std::string::npos) << what;
    EXPECT_NE(what.find("Description: "), std::string::npos) << what;
    // The start must end with its own error text and exit status 1, not with an uncaught-exception
    // abort.
    EXPECT_EQ(what.find("terminate called"), std::string::npos) << what;
  }
}
