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
