/*
 * Tests how JSON-style process::Value objects move into and out of table records: HASHTORECORD
 * writes an object's keys into the current record through a field map, RECORDTOHASH reads the
 * record back as an object, and RecordJson writes the same object text straight from the table.
 * Each fixture test upgrades the "acme" environment first. It then opens a table with one appended
 * record through openWithRecord, applies an update, and reads a single key back as JSON text
 * through readKey. The table-driven tests zap the current table at the end of each case, so the
 * next case starts again from one fresh record. The tests of refused values check two things: that
 * the error is raised, and that the record keeps every value it had before.
 */
#include <gtest/gtest.h>

#include <string>

#include "data_dir_fixture.h"
#include "datastore/catalogue.h"
#include "datastore/engine/workspace.h"
#include "datastore/records.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "process/error.h"
#include "process/json.h"

namespace datastore {
namespace {

using process::Value;

// Decodes a JSON literal used by a test. Malformed text records a failure that names the text and
// yields an empty map, so the test goes on instead of stopping.
Value json(const std::string& text) {
  std::optional<Value> v = process::jsonDecode(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Value::map());
}

class RecordsTest : public testing::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    // Every test needs the environment's tables in their catalogue structure, so a failed upgrade
    // stops the test before any table is opened.
    ASSERT_TRUE(UPGRADEALLDB(makeEnv("acme")));
  }

  // Opens `table_name` exclusively with one record holding `initial`.
  TableHandle openWithRecord(const std::string& table_name, const std::string& initial) {
    // The false argument gives the exclusive opening that the comment above describes.
    TableHandle h = ENVOPENDB("acme", table_name, table_name, false);
    // HASHTORECORD writes to the current record of the current table, so the new record must exist
    // and be current first.
    EXPECT_TRUE(engine::currentTable().append());
    // The initial object uses the same default field map as the updates, so its keys are object
    // names such as acCode, not field names.
    HASHTORECORD(json(initial), defaultFieldMap(table_name));
    return h;
  }

  std::string readKey(const std::string& table_name, const std::string& key) {
    // Reads the whole record object and encodes just one key, so expected values are JSON text:
    // quoted strings, bare numbers, true, false or null.
    return process::jsonEncode(RECORDTOHASH(defaultFieldMap(table_name)).get(key));
  }
};

// One write case: the table, the record it starts with, the object written over it, and the key
// whose JSON text is compared afterwards.
struct StoreCase {
  const char* table_name;
  const char* initial;
  const char* update;
  const char* key;
  const char* expected;  // JSON of the key after the update
};

TEST_F(RecordsTest, StoringAnObjectFollowsTheFieldTypeRules) {
  const char* kAccount = R"({"acCode":"1000","acName1":"Cash","level":7})";
  const char* kRow = R"({"acCode":"1000","txDate":"2024-01-02","balance":1})";
  // The cases trace the per-type rules. A true logical stored in GLMAST's isGeneral reads back as
  // "Y", false as "". level takes the leading number of a text (" -2.4xyz" gives -2) and 0 for
  // text with no number, null, a list or a boolean. Text fields ignore non-text values, trim
  // blanks and cut to width (14 digits keep 10). A field name such as MACCT, or an unknown key,
  // writes nothing. Decimals are padded or rounded (-12.346 gives -12.35). Empty date text gives
  // the blank date, and non-text dates keep the old value.
  const StoreCase cases[] = {
      {"GLMAST", kAccount, R"({"isGeneral":true})", "isGeneral", R"("Y")"},
      {"GLMAST", kAccount, R"({"isGeneral":false})", "isGeneral", R"("")"},
      {"GLMAST", kAccount, R"({"level":"3"})", "level", "3"},
      {"GLMAST", kAccount, R"({"level":" -2.4xyz"})", "level", "-2"},
      {"GLMAST", kAccount, R"({"level":"abc"})", "level", "0"},
      {"GLMAST", kAccount, R"({"level":null})", "level", "0"},
      {"GLMAST", kAccount, R"({"level":[1]})", "level", "0"},
      {"GLMAST", kAccount, R"({"level":true})", "level", "0"},
      {"GLMAST", kAccount, R"({"acName1":5})", "acName1", R"("Cash")"},
      {"GLMAST", kAccount, R"({"acName1":null})", "acName1", R"("Cash")"},
      {"GLMAST", kAccount, R"({"acName1":"  Petty cash  "})", "acName1", R"("Petty cash")"},
      {"GLMAST", kAccount, R"({"acCode":"12345678901234"})", "acCode", R"("1234567890")"},
      {"GLMAST", kAccount, R"({"MACCT":"9999","unknown":"x"})", "acCode", R"("1000")"},
      {"GLCUTRN", kRow, R"({"balance":12.5})", "balance", "12.50"},
      {"GLCUTRN", kRow, R"({"balance":"-12.346"})", "balance", "-12.35"},
      {"GLCUTRN", kRow, R"({"exRate":1})", "exRate", "1.000000"},
      {"GLCUTRN", kRow, R"({"seq":2})", "seq", "2"},
      {"GLCUTRN", kRow, R"({"txDate":"2024-03-15"})", "txDate", R"("2024-03-15")"},
      {"GLCUTRN", kRow, R"({"txDate":""})", "txDate", R"("    -  -  ")"},
      {"GLCUTRN", kRow, R"({"txDate":"    -  -  "})", "txDate", R"("    -  -  ")"},
      {"GLCUTRN", kRow, R"({"txDate":5})", "txDate", R"("2024-01-02")"},
      {"GLCUTRN", kRow, R"({"txDate":null})", "txDate", R"("2024-01-02")"},
      {"ZEPX", R"({"companyName":"Acme"})", R"({"multiCurrency":true})", "multiCurrency", "true"},
      {"ZEPX", R"({"multiCurrency":true})", R"({"multiCurrency":false})", "multiCurrency", "false"},
  };
  for (const StoreCase& c : cases) {
    TableGuard g(openWithRecord(c.table_name, c.initial));
    Value update = json(c.update);
    // The returned reference is checked to be the very object passed in, not a copy.
    const Value& returned = HASHTORECORD(update, defaultFieldMap(c.table_name));
    EXPECT_TRUE(returned.sameObject(update));
    EXPECT_EQ(readKey(c.table_name, c.key), c.expected) << c.table_name << " " << c.update;
    // Empties the table before the next case appends its own single record.
    engine::currentTable().zap();
  }
}

TEST_F(RecordsTest, AValueThatCannotBeStoredWritesNothingAtAll) {
  // Each update puts a valid change first and an unstorable value after it: seq 1000 or balance
  // 1e300 for those numeric fields, "yes" or null for a logical. Because the first key still reads
  // its initial value, the whole object must be checked before any field is written.
  const StoreCase cases[] = {
      {"GLCUTRN", R"({"acCode":"1000"})", R"({"acCode":"2000","seq":1000})", "acCode", R"("1000")"},
      {"GLCUTRN", R"({"acCode":"1000"})", R"({"acCode":"2000","balance":1e300})", "acCode",
       R"("1000")"},
      {"ZEPX", R"({"companyName":"Acme"})", R"({"companyName":"Other","multiCurrency":"yes"})",
       "companyName", R"("Acme")"},
      {"ZEPX", R"({"companyName":"Acme"})", R"({"companyName":"Other","useSysExRate":null})",
       "companyName", R"("Acme")"},
  };
  for (const StoreCase& c : cases) {
    TableGuard g(openWithRecord(c.table_name, c.initial));
    try {
      HASHTORECORD(json(c.update), defaultFieldMap(c.table_name));
      // Reached only when HASHTORECORD returned without raising.
      ADD_FAILURE() << "stored " << c.update;
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), process::kSubsystemValue) << c.update;
    }
    EXPECT_EQ(readKey(c.table_name, c.key), c.expected) << c.update;
    engine::currentTable().zap();
  }
}

TEST_F(RecordsTest, ADateTextThatIsNoDateIsRefusedAndWritesNothing) {
  // These texts are refused: a one-digit month, no separators, a day that does not exist, and
  // day-first order. So only a real date in zero-padded year-month-day form passes.
  for (const char* text : {"2024-3-15", "20240315", "2024-02-30", "31/12/2024"}) {
    TableGuard g(openWithRecord("GLCUTRN", R"({"acCode":"1000","txDate":"2024-01-02"})"));
    Value update = Value::map();
    update.set("acCode", "2000");
    update.set("txDate", text);
    try {
      HASHTORECORD(update, defaultFieldMap("GLCUTRN"));
      ADD_FAILURE() << "stored " << text;
    } catch (const process::Error& e) {
      // Joins subsystem and subcode into one string, so a mismatch shows both in a single message.
      EXPECT_EQ(e.subsystem() + "/" + std::to_string(e.subCode()), "API/10002") << text;
    }
    EXPECT_EQ(readKey("GLCUTRN", "acCode"), R"("1000")") << text;
    EXPECT_EQ(readKey("GLCUTRN", "txDate"), R"("2024-01-02")") << text;
    engine::currentTable().zap();
  }
}

TEST_F(RecordsTest, RecordObjectStartsWithNumberAndDeletedMarkAndAnswersNullForMissingFields) {
  TableGuard g(openWithRecord("GLCUTRN", R"({"acCode":" 1000 ","balance":12.5,"base":1})"));
  // Here the map goes from field names to object keys, and the output follows its order after
  // _recordNo and _isDeleted. NOPE names no field, so its key reads null. The empty date reads as
  // the blank date pattern.
  Value map = json(R"({"JACCT":"acCode","JBAL":"balance","NOPE":"nope","JADATE":"txDate","JBASE":"base"})");
  EXPECT_EQ(process::jsonEncode(RECORDTOHASH(map)),
            R"({"_recordNo":1,"_isDeleted":false,"acCode":"1000","balance":12.50,"nope":null,)"
            R"("txDate":"    -  -  ","base":1})");
  // putDate takes compact year-month-day text, and the object reports it back in dashed form.
  engine::currentTable().putDate(field::JADATE, "20240315");
  // A deleted record stays readable; only _isDeleted changes to true.
  engine::currentTable().deleteRecord();
  Value obj = RECORDTOHASH(map);
  EXPECT_TRUE(obj.get(kIsDeletedKey).asBool());
  EXPECT_EQ(obj.get("txDate").asText(), "2024-03-15");
}

TEST_F(RecordsTest, DateValuesAreStoredAsTheyAre) {
  TableGuard g(openWithRecord("GLCUTRN", R"({"acCode":"1000"})"));
  Value data = Value::map();
  // A date Value goes in without text parsing, and reads back in the same dashed form.
  data.set("txDate", Value::date(process::Date{2023, 12, 31}));
  HASHTORECORD(data, defaultFieldMap("GLCUTRN"));
  EXPECT_EQ(readKey("GLCUTRN", "txDate"), R"("2023-12-31")");
}

// The record writer copies a stored number that is already in its written
// form and converts every other one; either way the text is the record
// object's. Fields: balance (16, 2 decimals), exRate (9, 6), seq (3, 0).
TEST_F(RecordsTest, TheRecordWriterWritesEveryStoredNumberAsTheRecordObjectHasIt) {
  TableGuard g(openWithRecord("GLCUTRN", R"({"acCode":"1000"})"));
  engine::Table& t = engine::currentTable();
  Value map = json(R"({"JBAL":"balance","JEXRATE":"exRate","JSEQ":"seq"})");
  // One writer serves every case, so each appendOpen must read the field's stored text as it is at
  // that moment, not as it was at construction.
  RecordJson writer(t, map);
  struct Case {
    const char* field;
    const char* stored;
  } cases[] = {
      {field::JBAL, "         1234.50"}, {field::JBAL, "           -0.05"}, {field::JBAL, "            0.00"},
      {field::JBAL, "           -0.00"}, {field::JBAL, "            -.50"}, {field::JBAL, "           12.5 "},
      {field::JBAL, "          007.00"}, {field::JBAL, "           +5.00"}, {field::JBAL, "1234567890123.45"},
      {field::JBAL, "-234567890123.45"}, {field::JBAL, "   12345.678    "}, {field::JBAL, "              12"},
      {field::JEXRATE, " 7.800000"},     {field::JEXRATE, "     7.80"},     {field::JEXRATE, "-0.000000"},
      {field::JSEQ, "  7"},              {field::JSEQ, " -0"},              {field::JSEQ, "007"},
      {field::JSEQ, "   "},
  };
  for (const Case& c : cases) {
    // putRaw stores the text byte for byte, without the conversion HASHTORECORD applies.
    t.putRaw(c.field, c.stored);
    std::string written;
    writer.appendOpen(written);
    // appendOpen leaves the object open for more keys, so the test closes it before comparing the
    // whole text.
    written += '}';
    EXPECT_EQ(written, process::jsonEncode(RECORDTOHASH(t, map))) << c.field << " \"" << c.stored << "\"";
  }
}

TEST(LeadingNumber, ReadsTheNumberAtTheStartOfText) {
  struct Case {
    const char* text;
    double expected;
  };
  // Leading blanks are skipped, and one sign, digits and one decimal point are read. Reading stops
  // at anything else: "1e5" gives 1 because no exponent is read, and "12 34" gives 12. Text with
  // no digits, including a lone "-", gives 0.
  const Case cases[] = {{"3", 3},       {"  12.5abc", 12.5}, {"-7", -7},  {"+4.", 4},
                        {"abc", 0},     {"", 0},             {"-", 0},    {".5", 0.5},
                        {"1e5", 1},     {"12 34", 12},       {"0.125", 0.125}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(leadingNumber(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace datastore
