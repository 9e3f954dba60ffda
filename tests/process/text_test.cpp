// Byte-wise helpers for codes and stored fields.
#include <gtest/gtest.h>

#include "process/text.h"

TEST(Text, UpperCaseTrimAndFitWorkOnAsciiBytesOnly) {
  EXPECT_EQ(process::upperAscii("abc-\xC3\xA9z"), "ABC-\xC3\xA9Z");
  EXPECT_EQ(process::lowerAscii("ABC-\xC3\x89Z.XLSX"), "abc-\xC3\x89z.xlsx");
  EXPECT_EQ(process::trimBlanks("  a b  "), "a b");
  EXPECT_EQ(process::trimBlanks("   "), "");
  EXPECT_EQ(process::trimBlanks("\ta "), "\ta") << "blanks only";
  EXPECT_EQ(process::fitWidth("ABCDEF", 4), "ABCD");
  EXPECT_EQ(process::fitWidth("AB", 4), "AB  ");
}

TEST(Text, ControlCharactersAreFoundWhereverTheyStandInUtf8Text) {
  struct Case {
    std::string text;
    bool control;
  } cases[] = {
      {"Acme Ltd", false},
      {"\xE5\x8F\xB0\xE5\x8C\x97 caf\xC3\xA9", false},  // CJK and Latin letters
      {"\xC2\xA0nbsp", false},                            // U+00A0 is a printable blank
      {std::string("a\0b", 3), true},
      {"a\tb", true},
      {"a\r\nb", true},
      {"\x1B[31m", true},
      {"del\x7F", true},
      {"c1\xC2\x85", true},            // U+0085 next line
      {"\xE2\x80\xAEtxt.exe", true},   // U+202E right-to-left override
      {"\xE2\x81\xA6x", true},         // U+2066 left-to-right isolate
      {"\xE2\x80\x8F", true},          // U+200F right-to-left mark
      {"\xE2\x80\xA8", true},          // U+2028 line separator
      {"\xD8\x9C", true},              // U+061C Arabic letter mark
      {"\xE2\x80\x94 dash", false},    // U+2014 is a letter-like dash
      {"big5 \xA5\x78\xA5\x5F", false}, // bytes of another encoding stand for themselves
  };
  for (const Case& c : cases) EXPECT_EQ(process::hasControlCharacters(c.text), c.control) << c.text;
}
