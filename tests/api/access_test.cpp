// Access-right encoding, user id keys and the containment of log names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/access.h"
#include "api/maintenance.h"
#include "api/users.h"
#include "process/error.h"
#include "process/json.h"
#include "support/temp_dir.h"

using process::Value;

namespace {

// Decodes JSON test text and dereferences the result directly, so each literal in these cases has
// to be valid JSON.
Value J(const std::string& json) { return *process::jsonDecode(json); }

// Each stored character gives one right, in key order from "users" to "clearData". Missing
// positions decode as a blank, so "" gives nine blanks. Characters past the ninth are ignored:
// twenty characters whose first nine are "N" decode as nine "N"s.
TEST(AccessRights, StoredTextDecodesPositionByPositionWithBlanksForUnsetRights) {
  struct Case {
    std::string stored, json;
  } cases[] = {
      {"YYN",
       R"({"users":"Y","env":"Y","db":"N","tx":" ","report":" ","import":" ","backup":" ","restore":" ","clearData":" "})"},
      {"", R"({"users":" ","env":" ","db":" ","tx":" ","report":" ","import":" ","backup":" ","restore":" ","clearData":" "})"},
      {"NNNNNNNNNYYYYYYYYYYY",
       R"({"users":"N","env":"N","db":"N","tx":"N","report":"N","import":"N","backup":"N","restore":"N","clearData":"N"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(process::jsonEncode(api::DECODEACCESS(c.stored)), c.json) << c.stored;
}

// Encoding always yields nine positions, one per right. A right that is absent, "" or null becomes
// a blank. A value that is not a single "Y", "N" or blank, or a body that is not an object or
// null, raises process::Error.
TEST(AccessRights, EncodingKeepsEveryRightOnItsOwnPosition) {
  struct Case {
    std::string json, stored;  // stored "!" : refused
  } cases[] = {
      {R"({"users":"Y","env":"Y","db":"N"})", "YYN      "},
      {R"({"clearData":"N","users":"Y"})", "Y       N"},
      {R"({"db":"","tx":null})", "         "},
      {"{}", "         "},
      {"null", "         "},
      {R"({"users":"YES"})", "!"},
      {R"({"users":true})", "!"},
      {R"({"users":"\u00e9"})", "!"},
      {R"({"users":"\n"})", "!"},
      {R"("YYN")", "!"},
      {R"(["Y"])", "!"},
  };
  for (const Case& c : cases) {
    if (c.stored == "!") {
      EXPECT_THROW(api::ENCODEACCESS(J(c.json)), process::Error) << c.json;
      continue;
    }
    EXPECT_EQ(api::ENCODEACCESS(J(c.json)), c.stored) << c.json;
    // Round trip: decoding the encoded text must give the same object as decoding the expected
    // stored text.
    EXPECT_EQ(process::jsonEncode(api::DECODEACCESS(api::ENCODEACCESS(J(c.json)))),
              process::jsonEncode(api::DECODEACCESS(c.stored)))
        << c.json;
  }
}

// Keys are upper-cased, then padded with blanks or cut to ten bytes. A cut never ends inside a
// UTF-8 character: three 3-byte characters fill nine bytes, the fourth would need bytes 10 to 12,
// so a single blank pads the key.
TEST(UserIds, SeekKeysAreUpperCasedAndFitTheFieldWithoutSplittingACharacter) {
  struct Case {
    std::string id, key;
  } cases[] = {
      {"admin", "ADMIN     "},
      {"TenCharsId", "TENCHARSID"},
      {"tencharsidXYZ", "TENCHARSID"},
      {"", "          "},
      // Four three-byte characters: the fourth would end past the tenth byte.
      {"\u4e00\u4e01\u4e02\u4e03", "\u4e00\u4e01\u4e02 "},
  };
  for (const Case& c : cases) EXPECT_EQ(api::userSeekKey(c.id), c.key) << c.id;
}

// Builds logs/day/task.log and outside.txt beside logs. Inside logs it also makes two links:
// out.log points outside the root and in.log points back into it.
class LogNames : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ + "/logs/day");
    std::ofstream(dir_ + "/logs/day/task.log") << "x";
    std::ofstream(dir_ + "/outside.txt") << "x";
    std::filesystem::create_symlink(dir_ + "/outside.txt", dir_ + "/logs/out.log");
    std::filesystem::create_symlink(dir_ + "/logs/day/task.log", dir_ + "/logs/in.log");
  }
  testsupport::TempDir tmp_{"lognames"};
  const std::string dir_ = tmp_.str();
};

// A name is offered only if it resolves to an existing regular file below the root. Backslashes
// act as separators, and "." and ".." segments are resolved first, so in.log passes. Links or
// paths that leave the root, absolute or drive paths, directories, empty or missing names and an
// embedded NUL are refused.
TEST_F(LogNames, OnlyRegularFilesThatResolveInsideTheRootAreOffered) {
  std::string root = dir_ + "/logs";
  struct Case {
    std::string name;
    bool offered;
  } cases[] = {
      {"day/task.log", true},    {"day\\task.log", true},        {"./day//task.log", true},
      {"day/../day/task.log", true}, {"in.log", true},           {"out.log", false},
      {"../outside.txt", false}, {"day/../../outside.txt", false}, {dir_ + "/outside.txt", false},
      {"\\outside.txt", false},  {"C:/outside.txt", false},      {"day", false},
      {".", false},              {"", false},                    {"missing.log", false},
      {std::string("day/task.log\0x", 14), false},
  };
  for (const Case& c : cases) EXPECT_EQ(api::fileBelow(root, c.name).has_value(), c.offered) << c.name;
  // An empty root offers nothing, even for a name that exists under the real root.
  EXPECT_FALSE(api::fileBelow("", "day/task.log"));
}

}  // namespace
