// Reading list requests and forming fixed-width code keys.
#include "masterdata/list_walk.h"

#include <gtest/gtest.h>

#include "process/json.h"

namespace {

using masterdata::ListRequest;
using masterdata::readListRequest;
using process::Value;

// Decodes a test case's JSON text and throws on malformed input, so a typo in a case fails loudly
// instead of handing the reader some fallback value.
Value J(const std::string& json) {
  auto v = process::jsonDecode(json);
  if (!v) throw std::runtime_error("bad test JSON: " + json);
  return *v;
}

TEST(ListRequestReading, DefaultsApplyToMissingOrUnusableMembers) {
  struct Case {
    const char* body;
    const char* by;
    const char* start;
    bool backward;
    bool includes_deleted;
    size_t limit;
  } cases[] = {
      {"null", "code", "", false, false, 0},
      {"[1,2]", "code", "", false, false, 0},
      {"{}", "code", "", false, false, 0},
      {R"({"by":"","start":5,"limit":"3"})", "", "5", false, false, 3},
      {R"({"by":"_recordNo","start":"7","limit":2.9})", "_recordNo", "7", false, false, 2},
      {R"({"limit":-4,"backward":"y","includesDeleted":true})", "code", "", true, true, 0},
      {R"({"limit":"x","backward":"no","includesDeleted":"N"})", "code", "", false, false, 0},
      {R"({"start":12.50})", "code", "12.50", false, false, 0},
  };
  for (const Case& c : cases) {
    ListRequest r = readListRequest(J(c.body), "code");
    EXPECT_EQ(r.by, c.by) << c.body;
    EXPECT_EQ(r.start, c.start) << c.body;
    EXPECT_EQ(r.backward, c.backward) << c.body;
    EXPECT_EQ(r.includes_deleted, c.includes_deleted) << c.body;
    EXPECT_EQ(r.limit, c.limit) << c.body;
    // Filters are a map even when the body gives none, so filterText can be asked of any result.
    EXPECT_TRUE(r.filters.isMap()) << c.body;
  }
}

// A string filter reads as itself, a number as its digits and true as "Y". False, an array, null
// and an absent key all read as "". A filters member that is not an object behaves as having no
// filters.
TEST(ListRequestReading, FilterValuesReadAsTextOrNothing) {
  ListRequest r = readListRequest(J(R"({"filters":{"a":"x","b":10,"c":true,"d":false,"e":[1],"f":null}})"), "");
  EXPECT_EQ(r.filterText("a"), "x");
  EXPECT_EQ(r.filterText("b"), "10");
  EXPECT_EQ(r.filterText("c"), "Y");
  for (const char* key : {"d", "e", "f", "missing"}) EXPECT_EQ(r.filterText(key), "") << key;
  EXPECT_EQ(readListRequest(J(R"({"filters":"x"})"), "").filterText("a"), "");
}

// keyText cuts text to the width and pads it with blanks. It never keeps part of a UTF-8 sequence:
// "ABCD" plus a two-byte character at width 5 keeps "ABCD" and adds one blank. A three-byte
// character fills width 3 exactly, so the X after it is dropped.
TEST(CodeKeys, AreCutWithoutSplittingACharacterAndPaddedToTheWidth) {
  struct Case {
    std::string text;
    size_t width;
    std::string key;
  } cases[] = {
      {"AB", 5, "AB   "},
      {"ABCDEFG", 5, "ABCDE"},
      {"", 3, "   "},
      {"ABCD\xC3\xA9", 5, "ABCD "},  // a two-byte character does not fit the last byte
      {"\xE4\xB8\xADX", 3, "\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(masterdata::keyText(c.text, c.width), c.key) << c.text;
}

}  // namespace
