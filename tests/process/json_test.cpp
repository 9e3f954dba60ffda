#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "process/error.h"
#include "process/json.h"

using process::Value;

namespace {

// Decoding and encoding again must give the system's canonical text.
TEST(Json, RoundTripKeepsDecimalsKeyOrderAndCompactForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"b":1,"a":12.50})", R"({"b":1,"a":12.50})"},
      {R"( { "x" : [ 1 , 2.0 , -3.125 ] } )", R"({"x":[1,2.0,-3.125]})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"(1.000000)", R"(1.000000)"},
      {R"(1.25e1)", R"(12.5)"},
      {R"(-0.00)", R"(0.00)"},
      {R"(12345678901234)", R"(12345678901234)"},
      {R"("tab\there \"q\" \\ \u0001 é")", "\"tab\\there \\\"q\\\" \\\\ \\u0001 \xc3\xa9\""},
      {R"([true,false,null,{}])", R"([true,false,null,{}])"},
  };
  for (const Case& c : cases) {
    auto v = process::jsonDecode(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(process::jsonEncode(*v), c.out) << c.in;
  }
}

TEST(Json, FailedComparisonsPrintValuesAsTheirJson) {
  auto v = process::jsonDecode(R"({"a":[1.50,"x"],"b":null})");
  ASSERT_TRUE(v);
  EXPECT_EQ(::testing::PrintToString(*v), R"({"a":[1.50,"x"],"b":null})");
}

TEST(Json, InvalidDocumentsDecodeToNothing) {
  for (const char* in : {"", "{", "{\"a\":}", "[1,]", "nul", "1 2", "{'a':1}"})
    EXPECT_FALSE(process::jsonDecode(in)) << in;
}

// Nesting is bounded so no later walk of the tree (encoding, copying) can
// exhaust the stack; a deep document is refused as too deep, not as bad syntax.
TEST(Json, NestingBeyondTheLimitIsRefusedAsTooDeep) {
  std::string at_limit = std::string(process::kJsonMaxDepth, '[') + std::string(process::kJsonMaxDepth, ']');
  process::JsonFailure failure = process::JsonFailure::kTooDeep;
  ASSERT_TRUE(process::jsonDecode(at_limit, &failure));
  EXPECT_EQ(failure, process::JsonFailure::kNone);
  for (const std::string& deep : {std::string(200000, '['), "{\"a\":" + std::string(100000, '[') + "1",
                                  "[" + std::string(process::kJsonMaxDepth, '[')}) {
    EXPECT_FALSE(process::jsonDecode(deep, &failure));
    EXPECT_EQ(failure, process::JsonFailure::kTooDeep);
  }
  EXPECT_FALSE(process::jsonDecode("[1,", &failure));
  EXPECT_EQ(failure, process::JsonFailure::kSyntax);
}

// A value tree is released one container at a time: a list nested a million
// deep (as a program could build it) must not overflow the stack when freed.
TEST(Value, ADeepTreeIsFreedWithoutRecursion) {
  for (bool maps : {false, true}) {
    Value root = maps ? Value::map() : Value::list();
    Value at = root;
    for (int i = 0; i < 1000000; ++i) {
      Value child = maps ? Value::map() : Value::list();
      if (maps) {
        at.set("k", child);
      } else {
        at.asList().push(child);
      }
      at = child;
    }
    at = Value();
    root = Value();  // would crash here with a recursive release
  }
  // A subtree still referenced elsewhere survives the release of its parent.
  Value parent = Value::list();
  Value kept = Value::list();
  kept.asList().push(Value::list());
  parent.asList().push(kept);
  parent = Value();
  ASSERT_EQ(kept.asList().size(), 1u);
  EXPECT_TRUE(kept.asList()[0].isList());
}

TEST(Json, DatesAndDateTimesAreWrittenAsDigitTexts) {
  Value m = Value::map();
  m.set("d", Value::date(process::Date{2025, 3, 1}));
  m.set("e", Value::date(process::Date{}));
  m.set("t", Value::dateTime(process::DateTime{{2025, 3, 1}, 14, 5, 9, 42}));
  EXPECT_EQ(process::jsonEncode(m), R"({"d":"20250301","e":"        ","t":"20250301140509042"})");
}

TEST(Json, InvalidUtf8TextIsWrittenByteForByte) {
  std::string bad = "a\xff\xfe" "b";
  EXPECT_EQ(process::jsonEncode(Value(bad)), "\"a\xff\xfe" "b\"");
}

TEST(Json, ComputedFractionWithoutDecimalsKeepsItsDigits) {
  EXPECT_EQ(process::jsonEncode(Value::number(0.1 + 0.2, 2)), "0.30");
  EXPECT_EQ(process::jsonEncode(Value::number(2.5, 0)), "2.5");
  EXPECT_EQ(process::jsonEncode(Value::number(3, 0)), "3");
}

// Numbers with decimals are written exactly as printf's "%.*f" writes them
// (the binary value rounded, halves included), whichever way the writer
// takes: amounts in whole cents, exact halves, sums that carry representation
// error, very large and tiny values; and texts escape only what JSON needs,
// whatever surrounds it.
TEST(Json, NumbersAndTextsAreWrittenAsPrintfAndTheEscapesRequire) {
  std::vector<std::pair<double, int>> numbers = {
      {0.125, 2},  {0.375, 2},          {1.005, 2}, {2.675, 2}, {-0.001, 2},          {-0.0, 2},
      {1e15, 2},   {-1234.5, 2},        {1e22, 0},  {123456.789, 6}, {0.5, 0},       {1.5, 0},
      {-2.5, 0},   {7, 30},             {1e300, 4}, {0.05, 2},  {-0.05, 2},          {99999999999999.99, 2},
      {35184372088832.01, 2},           {2251799813685248.0, 2}, {1e-7, 9},          {-4e-7, 6}};
  std::mt19937_64 random(15);
  for (int i = 0; i < 5000; ++i) {
    auto whole = static_cast<double>(static_cast<int64_t>(random() % 2000000000000ULL) - 1000000000000LL);
    for (double v : {whole / 100, whole / 8, whole / 100 + whole / 300, std::ldexp(whole, -static_cast<int>(random() % 60))})
      for (int decimals : {0, 2, 3, 6, 9, 12}) numbers.emplace_back(v, decimals);
  }
  for (const auto& [value, decimals] : numbers) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string expected = buf;
    if (expected.find_first_not_of("-0.") == std::string::npos && expected[0] == '-') expected.erase(0, 1);
    std::string out;
    if (decimals == 0 && value != static_cast<double>(static_cast<int64_t>(value))) continue;
    process::appendNumber(out, process::Number{value, decimals});
    ASSERT_EQ(out, expected) << value << " with " << decimals;
  }
  EXPECT_EQ(process::jsonEncode(Value(std::string("a\"b\\c\x01\x1f\n\t\r\b\fz\x7f\xc3\xa9"))),
            "\"a\\\"b\\\\c\\u0001\\u001f\\n\\t\\r\\b\\fz\x7f\xc3\xa9\"");
  EXPECT_EQ(process::jsonEncode(Value(std::string("\"\"", 2))), "\"\\\"\\\"\"");
  EXPECT_EQ(process::jsonEncode(Value(std::string())), "\"\"");
}

TEST(Value, MapsAndListsShareTheirContentAcrossCopies) {
  Value a = Value::map();
  Value b = a;
  b.set("k", Value("v"));
  EXPECT_EQ(a.get("k").asText(), "v");
  Value c = a.deepCopy();
  c.set("k", Value("w"));
  EXPECT_EQ(a.get("k").asText(), "v");
  Value text("x");
  EXPECT_THROW(text.asMap(), process::Error);
  EXPECT_TRUE(Value("x").get("k").isNull());
}

TEST(Value, DatesParseAndConvertExactly) {
  EXPECT_EQ(process::Date::parse("2024-02-29")->toDigits(), "20240229");
  EXPECT_FALSE(process::Date::parse("2023-02-29"));
  EXPECT_FALSE(process::Date::parse("2023-1-01"));
  process::Date d{2000, 3, 1};
  EXPECT_EQ(process::Date::fromDayNumber(d.dayNumber()), d);
  EXPECT_EQ(process::Date::fromDayNumber(0), (process::Date{1970, 1, 1}));
  EXPECT_EQ(process::Date{}.toIso(), "    -  -  ");
}

}  // namespace
