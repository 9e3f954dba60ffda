/*
 * Checks that the catalogue builds its table layouts and index definitions with fixed table, tag
 * and field orders, exact key expressions, and field widths and decimals. Each field encodes to
 * JSON as [name, type, width, decimals]. Each index tag is a list whose first entry is the key
 * expression, with an optional second entry holding the unique flag. Only the first test calls
 * GENINDEXMAPPING and GENDBSTRUCTS before reading STRUCTS() and INDEXES(). Separate tests cover
 * the system structure, which holds only the users table, and the default field-name map.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datastore/catalogue.h"
#include "process/json.h"

namespace datastore {
namespace {

// The expected key lists below are not alphabetical, so every order check built on this helper
// depends on asMap iterating in insertion order.
std::vector<std::string> keysOf(const process::Value& map) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.asMap()) keys.push_back(k);
  return keys;
}

TEST(Catalogue, TablesAreCreatedAndIndexedInTheirOwnOrders) {
  GENINDEXMAPPING();
  GENDBSTRUCTS();
  EXPECT_EQ(keysOf(STRUCTS()),
            (std::vector<std::string>{"ZEPX", "NUM", "GLCUTRN", "GLMAST", "GLYRTRN", "CCY",
                                      "EXRATE", "CUST", "VEND", "AR", "ARD", "AP", "APD", "CH",
                                      "CHD"}));
  // The index map has its own order, with GLMAST before GLCUTRN, and it has no ZEPX entry at all.
  EXPECT_EQ(keysOf(INDEXES()),
            (std::vector<std::string>{"GLMAST", "GLCUTRN", "GLYRTRN", "NUM", "CCY", "EXRATE",
                                      "CUST", "VEND", "AR", "ARD", "AP", "APD", "CH", "CHD"}));
}

TEST(Catalogue, IndexesHoldTwentySixTagsAndOnlyGlcuunqIsUnique) {
  size_t tags = 0;
  std::vector<std::string> unique;
  for (const auto& [table_name, tag_map] : INDEXES().asMap()) {
    for (const auto& [tag_name, def] : tag_map.asMap()) {
      ++tags;
      // A tag definition only has a second element when it carries the unique flag, and wherever
      // that flag is present it must be true.
      if (def.asList().size() > 1) {
        EXPECT_TRUE(def.asList()[1].asBool()) << tag_name;
        unique.push_back(tag_name);
      }
    }
  }
  // This total is summed over every tag of every table in INDEXES().
  EXPECT_EQ(tags, 26u);
  EXPECT_EQ(unique, std::vector<std::string>{"GLCUUNQ"});
}

TEST(Catalogue, KeyExpressionsAreStoredByteForByte) {
  struct Case {
    const char* table_name;
    const char* tag_name;
    const char* expression;
  };
  const Case cases[] = {
      {"GLMAST", "GLMAST", "MACCT+MCURCY"},
      {"GLMAST", "GLNAME", "UPPER(MNAME)"},
      {"GLMAST", "GLGROUP", "MGROUP+MACCT+MCURCY"},
      {"GLCUTRN", "GLCUSEQ", "JJRNCODE+JVOUCHER+STR(JSEQ,3)"},
      {"GLCUTRN", "GLCUUNQ", "JJRNCODE+JVOUCHER"},
      {"GLCUTRN", "GLCUACC", "JACCT+JCURCY+DTOS(JADATE)"},
      {"GLCUTRN", "GLCUDATE", "JACCT+DTOS(JADATE)"},
      {"GLYRTRN", "GLYRVCH", "JJRNCODE+JVOUCHER+STR(JSEQ,3)"},
      {"NUM", "NUM", "TYPE+GROUP"},
      {"EXRATE", "EXRATE", "DTOS(DATE)+CURCY"},
      {"AP", "APINV", "VENDCODE+INVNO"},
      {"CH", "CHPARTY", "PARTYTYPE+PARTYCODE+DTOS(TXDATE)"},
      {"CHD", "CHDINV", "PARTYTYPE+PARTYCODE+INVNO"},
  };
  for (const Case& c : cases) {
    // Looks up the tag through its table, so a tag name listed under the wrong table fails here.
    process::Value def = INDEXES().get(c.table_name).get(c.tag_name);
    ASSERT_TRUE(def.isList()) << c.table_name << "/" << c.tag_name;
    EXPECT_EQ(def.asList()[0].asText(), c.expression) << c.table_name << "/" << c.tag_name;
  }
  // The tag order inside one table is checked as well, not just which tags exist.
  EXPECT_EQ(keysOf(INDEXES().get("GLCUTRN")),
            (std::vector<std::string>{"GLCUSEQ", "GLCUUNQ", "GLCUACC", "GLCUDATE"}));
  // ZEPX has a layout but no index, and UAMAST belongs only to the system structure.
  EXPECT_FALSE(INDEXES().has("ZEPX"));
  EXPECT_FALSE(INDEXES().has("UAMAST"));
}

TEST(Catalogue, GlcutrnFieldsHaveTheirWidthsAndDecimals) {
  // Numeric fields carry their decimals, for example JBAL is N 16,2 and JEXRATE is N 9,6, while C,
  // D and L fields always have 0 decimals.
  const char* expected =
      "[[\"JACCT\",\"C\",10,0],[\"JCURCY\",\"C\",3,0],[\"JADATE\",\"D\",8,0],"
      "[\"JPDATE\",\"D\",8,0],[\"JJRNCODE\",\"C\",15,0],[\"JVOUCHER\",\"C\",10,0],"
      "[\"JDESC1\",\"C\",100,0],[\"JDESC2\",\"C\",30,0],[\"JJOURNAL\",\"C\",7,0],"
      "[\"JBAL\",\"N\",16,2],[\"JSEQ\",\"N\",3,0],[\"JBASE\",\"N\",5,0],"
      "[\"JEXRATE\",\"N\",9,6],[\"JFBAL\",\"N\",16,2],[\"JUSER\",\"C\",10,0],"
      "[\"JLUDATE\",\"D\",8,0],[\"JTYPE\",\"C\",2,0],[\"JREF\",\"C\",20,0]]";
  EXPECT_EQ(process::jsonEncode(STRUCTS().get("GLCUTRN")), expected);
}

TEST(Catalogue, TablesThatShareALayoutDifferOnlyWhereTheyShould) {
  struct Case {
    const char* table_name;
    size_t position;  // 0-based
    const char* json;
  };
  const Case cases[] = {
      {"GLYRTRN", 7, "[\"JJRNCODE\",\"C\",15,0]"},
      {"GLYRTRN", 11, "[\"JJCURCY\",\"C\",3,0]"},
      {"AR", 7, "[\"CUSTCODE\",\"C\",20,0]"},
      {"AP", 7, "[\"VENDCODE\",\"C\",20,0]"},
      {"AR", 11, "[\"REF\",\"C\",10,0]"},
      {"CH", 10, "[\"REF\",\"C\",20,0]"},
      {"CHD", 7, "[\"DISCOUNTED\",\"N\",16,2]"},
      {"EXRATE", 3, "[\"EXRATE\",\"N\",9,6]"},
      {"ZEPX", 10, "[\"MULTICCY\",\"L\",1,0]"},
      {"ZEPX", 13, "[\"KQFRRPATH\",\"C\",200,0]"},
      {"VEND", 2, "[\"ACAP\",\"C\",10,0]"},
  };
  for (const Case& c : cases) {
    const process::List& fields = STRUCTS().get(c.table_name).asList();
    // Guards the index into fields so a table that is too short fails cleanly instead of reading
    // past the end.
    ASSERT_LT(c.position, fields.size()) << c.table_name;
    EXPECT_EQ(process::jsonEncode(fields[c.position]), c.json) << c.table_name << " #" << c.position;
  }
  EXPECT_EQ(STRUCTS().get("GLYRTRN").asList().size(), 18u);
  EXPECT_EQ(STRUCTS().get("ZEPX").asList().size(), 14u);
  // The AP detail table and the AR detail table must have the same layout, checked by comparing
  // their full JSON encodings.
  EXPECT_EQ(process::jsonEncode(STRUCTS().get("APD")), process::jsonEncode(STRUCTS().get("ARD")));
}

TEST(Catalogue, SystemStructureHoldsOnlyTheUsersTable) {
  process::Value sys = GENSYSDBSTRUCTS();
  EXPECT_EQ(keysOf(sys), std::vector<std::string>{"UAMAST"});
  EXPECT_EQ(process::jsonEncode(sys),
            "{\"UAMAST\":[[\"UID\",\"C\",10,0],[\"UPSWD\",\"C\",64,0],[\"UNAME\",\"C\",40,0],"
            "[\"UENV\",\"C\",64,0],[\"ULNG\",\"C\",10,0],[\"UACCESS\",\"C\",20,0],[\"USTAMP\",\"C\",16,0]]}");
  // Each call builds a distinct object, so changing one result does not affect the next call.
  EXPECT_FALSE(sys.sameObject(GENSYSDBSTRUCTS()));
  EXPECT_FALSE(STRUCTS().has("UAMAST"));
  // The users tag expression is stored in mixed case, exactly as written.
  EXPECT_EQ(systemTable().tags.at(0).expression, "Upper(UID)");
}

TEST(Catalogue, DefaultFieldMapFollowsFieldOrderAndSkipsUnexposedFields) {
  // Keys follow GLMAST's field order, and fields with no exposed name are left out of the map.
  EXPECT_EQ(process::jsonEncode(defaultFieldMap("GLMAST")),
            "{\"MACCT\":\"acCode\",\"MCURCY\":\"ccyCode\",\"MNAME\":\"acName1\","
            "\"MNAME2\":\"acName2\",\"MBTYPE\":\"balType\",\"MPTYPE\":\"postType\","
            "\"MATYPE\":\"acType\",\"MGFLAG\":\"isGeneral\",\"MGENERAL\":\"general\","
            "\"MLEVEL\":\"level\",\"MCTYPE\":\"cashFlowType\"}");
  // An unknown table gives an empty map rather than an error.
  process::Value none = defaultFieldMap("NOSUCH");
  EXPECT_TRUE(none.asMap().empty());
}

}  // namespace
}  // namespace datastore
