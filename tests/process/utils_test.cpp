/*
 * Checks the process utility functions case by case, mostly through tables of inputs and expected
 * results. The areas covered are rounding and reading numbers with the decimals a Number carries,
 * flag and digit tests, suffix trimming, list joining, debit/credit splitting, display-width
 * padding, password storage modes, URL-safe Base64, semantic-version parsing, code normalisation
 * and random base-36 strings. Table rows use EXPECT and print their input, so one bad row names
 * itself and the loop goes on. The width-settings test publishes its own Settings and puts the old
 * ones back, and the converter fixture prepends a temporary bin directory to PATH in SetUp and
 * restores PATH in TearDown.
 */
#include "process/utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "process/error.h"
#include "process/settings.h"
#include "support/temp_dir.h"

namespace process {
namespace {

// Turns bytes into lowercase hex, two digits per byte with the high nibble first, so messages show
// multi-byte or non-printable data plainly. Reading each byte as unsigned char keeps bytes above
// 0x7f from sign-extending before the shift.
std::string hexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Rounding acts on the stored double: the nearest doubles to 1.005 and 0.285 lie just below the
// half, so they round down to 1.00 and 0.28, while 2.345 rounds up. A negative d rounds to tens or
// hundreds, so 1250 at -2 gives 1300, and decimals is clamped to 0. The signbit check requires
// -0.004 at 2 places to give +0, not -0.
TEST(NroundTest, RoundsHalfAwayFromZeroOnTheBinaryValue) {
  struct Case {
    double n;
    int d;
    double expected;
  };
  const std::vector<Case> cases = {
      {2.345, 2, 2.35},  {-2.345, 2, -2.35}, {1.005, 2, 1.00},   {0.285, 2, 0.28},
      {2.5, 0, 3},       {-2.5, 0, -3},      {2.4999, 0, 2},     {-0.004, 2, 0},
      {123.456, 1, 123.5}, {1250, -2, 1300}, {0, 2, 0},
  };
  for (const auto& c : cases) {
    Number r = NROUND(c.n, c.d);
    EXPECT_DOUBLE_EQ(r.value, c.expected) << "NROUND(" << c.n << ", " << c.d << ")";
    EXPECT_EQ(r.decimals, std::max(c.d, 0)) << "NROUND(" << c.n << ", " << c.d << ")";
    EXPECT_FALSE(std::signbit(r.value) && r.value == 0) << "minus zero from NROUND(" << c.n << ")";
  }
}

// Only leading spaces are skipped, so a tab gives 0. Then a sign, digits and one point are read,
// and reading stops at the first other character: "1.2.3" gives 1.2, "1e5" gives 1 with no
// exponent and "00 12" stops at the blank. decimals counts the digits read after the point, so
// "12.50" keeps 2 although the value is 12.5.
TEST(TonumTest, ReadsTheLeadingNumberOfATextAndItsDecimals) {
  struct Case {
    std::string text;
    double value;
    int decimals;
  };
  const std::vector<Case> cases = {
      {"12.50", 12.5, 2}, {"  -3.1x", -3.1, 1}, {"+7", 7, 0},   {"abc", 0, 0},
      {"", 0, 0},         {"-", 0, 0},          {".5", 0.5, 1}, {"1.2.3", 1.2, 1},
      {"1e5", 1, 0},      {"00 12", 0, 0},      {"\t5", 0, 0},  {"-0", 0, 0},
  };
  for (const auto& c : cases) {
    Number n = TONUM(Value::text(c.text));
    EXPECT_DOUBLE_EQ(n.value, c.value) << "TONUM(\"" << c.text << "\")";
    EXPECT_EQ(n.decimals, c.decimals) << "TONUM(\"" << c.text << "\")";
  }
}

// A Number passes through with its decimals unchanged, and every other kind in the list reads as
// 0, so boolean true does not become 1.
TEST(TonumTest, KeepsNumbersAndGivesZeroForOtherKinds) {
  Number n = TONUM(Value::number(3.25, 3));
  EXPECT_DOUBLE_EQ(n.value, 3.25);
  EXPECT_EQ(n.decimals, 3);
  for (const Value& v : {Value::null(), Value::boolean(true), Value::list(), Value::map(),
                         Value::date(Date{2024, 1, 2})})
    EXPECT_EQ(TONUM(v).value, 0) << Value::kindName(v.kind());
}

// Values are compared exactly, not with DOUBLE_EQ: FIXNUM rounds to the Number's own decimals and
// reads the result back, so 0.1+0.2-0.3 at 2 places becomes exactly 0, 10.006 becomes 10.01 and
// 7.6 at 0 places becomes 8. Its negative must come back as +0.
TEST(FixnumTest, PrintsWithTheCarriedDecimalsAndReadsBack) {
  struct Case {
    Number n;
    double expected;
  };
  const double noisy_zero = 0.1 + 0.2 - 0.3;  // 5.55e-17, binary noise
  const std::vector<Case> cases = {
      {{noisy_zero, 2}, 0},     {{-noisy_zero, 2}, 0}, {{10.004, 2}, 10.0},
      {{10.006, 2}, 10.01},     {{2.5, 1}, 2.5},       {{7.6, 0}, 8},
      {{-1234.5678, 3}, -1234.568},
  };
  for (const auto& c : cases) {
    Number r = FIXNUM(c.n);
    EXPECT_EQ(r.value, c.expected) << "FIXNUM(" << c.n.value << " with " << c.n.decimals << ")";
    EXPECT_EQ(r.decimals, c.n.decimals);
    EXPECT_FALSE(std::signbit(r.value) && r.value == 0) << "minus zero from " << c.n.value;
  }
}

// Summing 0.1, 0.2 and -0.3 leaves binary noise, so the raw sum differs from zero. Only after
// FIXNUM at the carried 2 decimals does it compare equal; the start value's 0 decimals also shows
// numAdd keeps the larger count.
TEST(FixnumTest, MakesASumOfAmountsComparableWithZero) {
  Number sum{0, 0};
  for (double a : {0.1, 0.2, -0.3}) sum = numAdd(sum, Number{a, 2});
  EXPECT_NE(sum.value, 0.0);
  EXPECT_EQ(sum.decimals, 2);
  EXPECT_EQ(FIXNUM(sum).value, 0.0);
}

TEST(NumbersTest, SumsCarryTheLargerDecimalsAndNtrimPrintsThem) {
  EXPECT_EQ(numAdd({1.5, 1}, {2.25, 2}).decimals, 2);
  EXPECT_EQ(numSub({1, 0}, {0.125, 3}).decimals, 3);
  EXPECT_DOUBLE_EQ(numSub({1, 0}, {0.125, 3}).value, 0.875);
  EXPECT_EQ(NTRIM({12.5, 2}), "12.50");
  EXPECT_EQ(NTRIM({-3, 0}), "-3");
  EXPECT_EQ(NTRIM({-0.001, 2}), "0.00");
}

// True only for non-empty text made entirely of digits and spaces. Sign, point, newline and tab
// all fail, and "   " passes while "" fails.
TEST(IsnumTest, AcceptsOnlyDigitsAndBlanksOverTheWholeText) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"123", true}, {" 1 2 ", true}, {"   ", true}, {"", false},  {"12a", false},
      {"-1", false}, {"1.5", false},  {"12\n", false}, {"\t1", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ISNUM(text), expected) << "ISNUM(\"" << text << "\")";
}

// A boolean gives its own value; a text is true only when it is exactly "y" or "Y", with no
// trimming. Integer 1 and null are false.
TEST(IstrueTest, FlagsPassAndOnlyTheTextYIsTrue) {
  const std::vector<std::pair<Value, bool>> cases = {
      {Value::boolean(true), true}, {Value::boolean(false), false}, {Value::text("y"), true},
      {Value::text("Y"), true},     {Value::text("Yes"), false},    {Value::text(" Y"), false},
      {Value::integer(1), false},   {Value::null(), false},         {Value::text(""), false},
  };
  for (const auto& [v, expected] : cases)
    EXPECT_EQ(ISTRUE(v), expected) << Value::kindName(v.kind()) << " "
                                   << (v.isText() ? v.asText() : std::string());
}

// The suffix is removed again while the text still ends with it, so "abab" less "ab" is empty. An
// empty suffix, or one longer than the text, leaves the text as it is; the test returning shows
// the empty suffix does not loop.
TEST(RtrimstrTest, RemovesTheSuffixAsOftenAsItEndsTheText) {
  struct Case {
    std::string text, suffix, expected;
  };
  const std::vector<Case> cases = {
      {"abc;;", ";", "abc"}, {"abc", ";", "abc"},       {";;;", ";", ""},
      {"a, , ", ", ", "a"},  {"abab", "ab", ""},        {"abc", "", "abc"},
      {"x", "longer", "x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RTRIMSTR(c.text, c.suffix), c.expected) << "RTRIMSTR(\"" << c.text << "\", \"" << c.suffix << "\")";
}

// AJOIN appends b's elements to a in place and returns a itself, growing it from 1 to 3. Joining a
// with itself adds its three elements once, giving 6. A second argument that is not a list throws
// Error.
TEST(AjoinTest, AppendsInPlaceAndJoiningAListToItselfDoublesItOnce) {
  Value a = Value::list({Value::integer(1)});
  Value b = Value::list({Value::integer(2), Value::integer(3)});
  Value r = AJOIN(a, b);
  EXPECT_TRUE(r.sameObject(a));
  EXPECT_EQ(a.asList().size(), 3u);
  AJOIN(a, a);
  EXPECT_EQ(a.asList().size(), 6u);
  EXPECT_THROW(AJOIN(a, Value::text("x")), Error);
}

// The field is read through TONUM: a positive amount goes to dr, a negative one to cr as its
// magnitude, and text "-3" gives cr 3. null and 0 give both 0, and dr must not be -0.
TEST(AmountsTest, SignedAmountsBecomeDebitCreditPairsAndBack) {
  struct Case {
    Value amount;
    double dr, cr;
  };
  const std::vector<Case> cases = {
      {Value::number(0, 2), 0, 0},     {Value::number(-12.5, 1), 0, 12.5},
      {Value::number(7.25, 2), 7.25, 0}, {Value::text("-3"), 0, 3},
      {Value::null(), 0, 0},
  };
  for (const auto& c : cases) {
    Value m = Value::map();
    m.set("amount", c.amount);
    Value r = AMOUNTTODRCR(m, "amount");
    EXPECT_TRUE(r.sameObject(m));
    EXPECT_EQ(m.at("dr").asDouble(), c.dr) << "dr of " << TONUM(c.amount).value;
    EXPECT_EQ(m.at("cr").asDouble(), c.cr) << "cr of " << TONUM(c.amount).value;
    EXPECT_FALSE(std::signbit(m.at("dr").asDouble())) << "dr of " << TONUM(c.amount).value;
    // Nulling the field first makes sure the value read back is rebuilt from dr minus cr and not
    // left over from the original.
    m.set("amount", Value::null());
    DRCRTOAMOUNT(m, "amount");
    EXPECT_EQ(m.at("amount").asDouble(), TONUM(c.amount).value);
  }
  // Missing dr and cr rebuild to 0. For dr 10 (2 places) and text cr "2.125" (3 places read by
  // TONUM), the amount is 10 - 2.125 = 7.875, carries 3 decimals and goes under the field name
  // asked for.
  Value empty = Value::map();
  DRCRTOAMOUNT(empty, "amount");
  EXPECT_EQ(empty.at("amount").asDouble(), 0.0);
  Value mixed = Value::map();
  mixed.set("dr", Value::number(10, 2));
  mixed.set("cr", Value::text("2.125"));
  DRCRTOAMOUNT(mixed, "amt");
  EXPECT_DOUBLE_EQ(mixed.at("amt").asDouble(), 7.875);
  EXPECT_EQ(mixed.at("amt").asNumber().decimals, 3);
}

// The count is bytes minus display columns for ideographs: a three-byte ideograph takes two
// columns and adds 1, a four-byte one adds 2. So "abc" plus two ideographs is 9 bytes, 7 columns,
// result 2, and any text's width is its size minus this value.
TEST(TextWidthTest, CjkcharsCountsTheExtraBytesOfIdeographs) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"abc", 0},
      {"abc\u4e2d\u6587", 2},          // two ideographs of U+4E00..U+9FFF
      {"\u3400", 1},                  // extension A
      {"\U00020000x", 2},             // extension B: four bytes, two columns
      {"\U00030000", 2},
      {"\u00e9\u3042", 0},            // accented Latin and Hiragana are not counted
      {std::string("\xe4\xb8", 2), 0},  // a cut ideograph is two stray bytes
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(CJKCHARS(text), expected) << "CJKCHARS(" << hexOf(text) << ")";
}

// PADWR, PADWL and PADWC pad on the right, the left or both sides until width columns are filled,
// cutting longer text. The second check holds each result to exactly width bytes plus its extra
// ideograph bytes. Centering 7 columns in 10 puts 1 fill before and 2 after. An empty fill still
// pads with blanks, and a negative width gives "".
TEST(TextWidthTest, PaddingFillsToTheDisplayWidth) {
  struct Case {
    char side;
    std::string text;
    int width;
    std::string fill, expected;
  };
  const std::string zw = "abc\u4e2d\u6587";  // 9 bytes, 7 columns
  const std::vector<Case> cases = {
      {'R', zw, 10, " ", zw + "   "},
      {'L', zw, 10, "*", "***" + zw},
      {'C', zw, 10, ".", "." + zw + ".."},
      {'R', "abc", 5, "", "abc  "},
      {'R', "abcdef", 3, " ", "abc"},
      {'R', zw, 4, " ", "abc "},             // an ideograph that does not fit is not split
      {'R', zw, 5, " ", "abc\u4e2d"},
      {'L', "x", -2, " ", ""},
      {'R', "\u00e9", 3, " ", "\u00e9 "},   // other multi-byte characters count their bytes
  };
  for (const auto& c : cases) {
    std::string r = c.side == 'R' ? PADWR(c.text, c.width, c.fill)
                  : c.side == 'L' ? PADWL(c.text, c.width, c.fill)
                                  : PADWC(c.text, c.width, c.fill);
    EXPECT_EQ(r, c.expected) << "PADW" << c.side << "(" << c.text << ", " << c.width << ")";
    EXPECT_EQ(r.size(), static_cast<size_t>(std::max(c.width, 0) + CJKCHARS(r)))
        << "PADW" << c.side << "(" << c.text << ", " << c.width << ")";
  }
}

// The stored form is the SHA-256 digest written as uppercase hex, computed after the cut to 64
// characters.
TEST(PasswordTest, Sha256ModeHashesThePasswordPaddedTo64Characters) {
  // Worked out apart from this code: printf '%-64s' tulvo | sha256sum
  EXPECT_EQ(GSBCRYPTPASSWORD("tulvo", PasswordMode::Sha256),
            "BC83854BD012B0A49FACC8B1F3C40BC9ABE7210A22D3CA0A3F3FD12308422581");
  // Characters beyond 64 are cut, so they do not change the stored form.
  std::string long64(64, 'k');
  EXPECT_EQ(GSBCRYPTPASSWORD(long64 + "extra", PasswordMode::Sha256),
            GSBCRYPTPASSWORD(long64, PasswordMode::Sha256));
  // Padding counts characters: a two-byte character takes one of the 64
  // places (printf '\xc3\xa9%63s' '' | sha256sum).
  EXPECT_EQ(GSBCRYPTPASSWORD("\u00e9", PasswordMode::Sha256),
            "D43EDFD1A492EBF24BB12C1E74B0F8687F944E1A53ED3DD857C5F16F5DEC5392");
}

// Each scrambled character is one code point above 0x7f, so each of the 20 takes two UTF-8 bytes
// and the result is 40 bytes long.
TEST(PasswordTest, ScrambledModeXorsWithTheKeyAndStoresUtf8) {
  // "tulvo" padded to 20 characters. Position i uses key character number
  // (i mod 18), 0 meaning the first, of "MANGO_LANTERN_KEYS"; out = c ^ k ^ 0x80.
  //   1 't' 74 ^ 'M' 4d = 39 -> b9     11 ' ' 20 ^ 'E' 45 = 65 -> e5
  //   2 'u' 75 ^ 'A' 41 = 34 -> b4     12 ' ' 20 ^ 'R' 52 = 72 -> f2
  //   3 'l' 6c ^ 'N' 4e = 22 -> a2     13 ' ' 20 ^ 'N' 4e = 6e -> ee
  //   4 'v' 76 ^ 'G' 47 = 31 -> b1     14 ' ' 20 ^ '_' 5f = 7f -> ff
  //   5 'o' 6f ^ 'O' 4f = 20 -> a0     15 ' ' 20 ^ 'K' 4b = 6b -> eb
  //   6 ' ' 20 ^ '_' 5f = 7f -> ff     16 ' ' 20 ^ 'E' 45 = 65 -> e5
  //   7 ' ' 20 ^ 'L' 4c = 6c -> ec     17 ' ' 20 ^ 'Y' 59 = 79 -> f9
  //   8 ' ' 20 ^ 'A' 41 = 61 -> e1     18 ' ' 20 ^ 'M' 4d = 6d -> ed  (18 mod 18 = 0: first)
  //   9 ' ' 20 ^ 'N' 4e = 6e -> ee     19 ' ' 20 ^ 'M' 4d = 6d -> ed  (19 mod 18 = 1)
  //  10 ' ' 20 ^ 'T' 54 = 74 -> f4     20 ' ' 20 ^ 'A' 41 = 61 -> e1
  // Code points 80..bf are UTF-8 c2 xx, c0..ff are c3 (xx - 40).
  EXPECT_EQ(hexOf(GSBCRYPTPASSWORD("tulvo", PasswordMode::Scrambled)),
            "c2b9c2b4c2a2c2b1c2a0c3bfc3acc3a1c3aec3b4"
            "c3a5c3b2c3aec3bfc3abc3a5c3b9c3adc3adc3a1");
  // Plain mode stores the password unchanged and unpadded.
  EXPECT_EQ(GSBCRYPTPASSWORD("tulvo", PasswordMode::Plain), "tulvo");
}

// An absent or true CRYPT_SHA256 selects Sha256 whatever CRYPT_PSWD says. When it is false, an
// absent or true CRYPT_PSWD gives Scrambled and false gives Plain. Text flags count too, "N" as
// false and "y" as true. Null cells are left out of the map so those rows test missing variables.
TEST(PasswordTest, ModeComesFromTheLegacyVariables) {
  struct Case {
    Value sha, pswd;
    PasswordMode expected;
  };
  const std::vector<Case> cases = {
      {Value::null(), Value::null(), PasswordMode::Sha256},
      {Value::boolean(true), Value::boolean(false), PasswordMode::Sha256},
      {Value::boolean(false), Value::boolean(true), PasswordMode::Scrambled},
      {Value::boolean(false), Value::null(), PasswordMode::Scrambled},
      {Value::boolean(false), Value::boolean(false), PasswordMode::Plain},
      {Value::text("N"), Value::text("y"), PasswordMode::Scrambled},
  };
  int row = 0;
  for (const auto& c : cases) {
    Value vars = Value::map();
    if (!c.sha.isNull()) vars.set("CRYPT_SHA256", c.sha);
    if (!c.pswd.isNull()) vars.set("CRYPT_PSWD", c.pswd);
    EXPECT_EQ(passwordModeFromVars(vars), c.expected) << "row " << row;
    ++row;
  }
}

// Encoding uses - and _ in place of + and / and drops = padding, so 2 bytes give 3 characters and
// 1 byte gives 2. tryBase64UrlDecode fails on a lone leftover character, on characters outside the
// alphabet including a blank, on = inside the text and on padding that is not needed.
// BASE64URLDECODE gives "" for "Y" but reads correctly padded text.
TEST(Base64UrlTest, EncodesWithoutPaddingAndDecodesBack) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "YWJj"}, {"ab", "YWI"}, {"a", "YQ"}, {"", ""},
      {"\xfb\xff\xbf", "-_-_"},  // the two letters that differ from standard Base64
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(BASE64URLENCODE(bytes), text) << "encode " << hexOf(bytes);
    EXPECT_EQ(BASE64URLDECODE(text), bytes) << "decode " << text;
  }
  std::string out;
  for (const char* bad : {"Y", "YWJjZ", "YW!j", "YW=j", "YWJj==", "==", "YW J"})
    EXPECT_FALSE(tryBase64UrlDecode(bad, out)) << "decode " << bad;
  EXPECT_EQ(BASE64URLDECODE("Y"), "");
  EXPECT_EQ(BASE64URLDECODE("YWI="), "ab");  // padded text is read too
}

// The test expects a Linux host. Each interface map must hold ip and mask as text; an empty list
// also passes.
TEST(SystemInfoTest, ReportsTheRealOsAndIpv4Interfaces) {
  EXPECT_EQ(GETOS(), "linux");
  Value ips = GETMACHINEIPS();
  ASSERT_TRUE(ips.isList());
  for (const Value& m : ips.asList()) {
    EXPECT_TRUE(m.at("ip").isText());
    EXPECT_TRUE(m.at("mask").isText());
  }
}

// A match gives six texts: the whole text, major, minor, patch, pre-release and build, with "" for
// parts that are absent. No match gives an empty list. Leading zeros fail in numeric parts and
// numeric pre-release identifiers, but "0A" passes. A prefix or trailing blank fails, so the whole
// text must match. ASSERT on the size keeps the index loop inside the list.
TEST(SemverTest, MatchesTheOfficialPatternAndReturnsItsParts) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;  // empty: no match
  };
  const std::vector<Case> cases = {
      {"1.2.3", {"1.2.3", "1", "2", "3", "", ""}},
      {"10.20.30-alpha.1+build.5", {"10.20.30-alpha.1+build.5", "10", "20", "30", "alpha.1", "build.5"}},
      {"1.0.0+meta-data", {"1.0.0+meta-data", "1", "0", "0", "", "meta-data"}},
      {"1.0.0-0A.is.legal", {"1.0.0-0A.is.legal", "1", "0", "0", "0A.is.legal", ""}},
      {"01.2.3", {}},
      {"1.2", {}},
      {"1.2.3-01", {}},
      {"v1.2.3", {}},
      {"", {}},
      {"1.2.3 ", {}},
  };
  for (const auto& c : cases) {
    Value r = PARSESEMVER(c.text);
    ASSERT_EQ(r.asList().size(), c.expected.size()) << "PARSESEMVER(\"" << c.text << "\")";
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(r.asList()[i].asText(), c.expected[i]) << "PARSESEMVER(\"" << c.text << "\") part " << i;
  }
}

// Short digit codes are right-aligned without their blanks and leading zeros, so "00042" and " 7 "
// become "   42" and "    7". Codes with a leading zero of full or greater length keep or cut
// their characters as the rows show. A wider code without one keeps all its digits. Other text is
// left-aligned and cut to the width. Width 0 falls back to the width from the settings, 5 by
// default.
TEST(StrvalTest, NormalisesNumericCodesToTheWidth) {
  struct Case {
    std::string text;
    int width;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"42", 5, "   42"},         {"00042", 5, "   42"},   {" 7 ", 5, "    7"},
      {"012345", 6, "012345"},    {" 012345 ", 8, " 012345 "},
      {"012345", 5, "01234"},     {"123456", 5, "123456"},  // a wider value keeps its digits
      {"AB1", 5, "AB1  "},        {"   ", 5, "     "},    {"", 5, "     "},
      {"ABCDEFG", 5, "ABCDE"},    {"42", 0, "   42"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(STRVAL(c.text, c.width), c.expected) << "STRVAL(\"" << c.text << "\", " << c.width << ")";
}

// The width comes from STKNO_LEN in the published settings, so 7 gives "     42", and fresh
// Settings without it give 5. The old settings are saved first; the checks use EXPECT, so
// publishing them back at the end always runs.
TEST(StrvalTest, TakesTheWidthFromTheLegacyVariables) {
  auto old = SETTINGS();
  auto s = std::make_shared<Settings>();
  s->vars.set("STKNO_LEN", Value::integer(7));
  publishSettings(s);
  EXPECT_EQ(STRVAL("42"), "     42");
  publishSettings(std::make_shared<Settings>());
  EXPECT_EQ(STRVAL("42"), "   42");
  publishSettings(old);
}

// The default length is 12 and 0 gives "". Only digits and capitals are drawn, never lowercase.
TEST(RandomBase36Test, DrawsTheAskedNumberOfCharactersFromTheAlphabet) {
  EXPECT_EQ(RANDOMBASE36STRING().size(), 12u);
  EXPECT_EQ(RANDOMBASE36STRING(0), "");
  std::set<char> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s = RANDOMBASE36STRING(40);
    ASSERT_EQ(s.size(), 40u);
    for (char c : s) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << s;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 36u);  // 2000 draws leave no letter out in practice
}

}  // namespace
}  // namespace process

namespace process {
namespace {

// A stand-in for txt2pdfw placed first in PATH: it records its arguments,
// one per line, and writes the output file it was asked for.
class Txt2PdfTest : public ::testing::Test {
 protected:
  // Writes an executable shell script named txt2pdfw that prints each argument on its own line
  // into the args file. It then walks to the last argument and writes "pdf" into that path, so a
  // test can check both the argument vector and the output file.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "txt2pdfw") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                   (dir_ / "args").string() +
                                                   "\"\nfor last; do :; done\necho pdf > \"$last\"\n";
    std::filesystem::permissions(dir_ / "bin" / "txt2pdfw", std::filesystem::perms::owner_all);
    // getenv returns null when PATH is unset, so the saved value falls back to "".
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  // Reads a whole file under the temporary directory, "" if it cannot be opened.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testsupport::TempDir tmp_{"txt2pdf"};
  // dir_ refers to tmp_'s path, so tmp_ must stay declared above dir_: members are initialised in
  // declaration order.
  const std::filesystem::path& dir_ = tmp_.path();
  std::string old_path_;
};

// The input name holds "; echo", and the args file shows it as one whole line, so the name reaches
// the converter as a single argument. The returned name is the input's file name with "pdf"
// appended, without its directory. With true the first argument is -utf8 and the input is deleted
// afterwards.
TEST_F(Txt2PdfTest, RunsTheConverterWithAnArgumentVectorAndDeletesTheInput) {
  const std::string input = (dir_ / "rep; echo x.txt").string();
  std::ofstream(input) << "report";
  EXPECT_EQ(TXT2PDF(input, true), "rep; echo x.txtpdf");
  EXPECT_EQ(read("args"), "-utf8\n" + input + "\n" + input + "pdf\n");
  EXPECT_FALSE(std::filesystem::exists(input));
  EXPECT_TRUE(std::filesystem::exists(input + "pdf"));

  // The input is written again because the first call deleted it; passing false leaves out -utf8.
  std::ofstream(input) << "report";
  TXT2PDF(input, false);
  EXPECT_EQ(read("args"), input + "\n" + input + "pdf\n");
}

// A PATH naming a directory that does not exist means no converter is found: TXT2PDF throws Error
// and leaves the input file in place.
TEST_F(Txt2PdfTest, AMissingConverterIsAnErrorAndKeepsTheInput) {
  ::setenv("PATH", (dir_ / "nothing").string().c_str(), 1);
  const std::string input = (dir_ / "r.txt").string();
  std::ofstream(input) << "report";
  EXPECT_THROW(TXT2PDF(input, true), Error);
  EXPECT_TRUE(std::filesystem::exists(input));
}

}  // namespace
}  // namespace process
