/*
 * Tests the import readers and cell-value helpers: CSV text and files, display-line counting,
 * numbers, amounts and dates, code page 950 conversion, and XLSX workbooks. rowsText turns Rows
 * into one string such as "[a|b][c]", so each case compares a single value. The XLSX fixtures are
 * zip packages that writeZip puts in a temporary directory, so each test controls exactly which
 * parts exist. Several tests feed the same text in pieces of different sizes and require the
 * result of reading it whole.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "import/cell_values.h"
#include "import/csv_reader.h"
#include "import/import_values.h"
#include "import/xlsx_reader.h"
#include "process/error.h"
#include "import/zip_fixture.h"
#include "platform/codepage.h"
#include "support/temp_dir.h"

namespace import {
namespace {

using testing::sharedStringsXml;
using testing::sheetXml;
using testing::writeZip;

// Cells are joined by '|' inside brackets, so an empty row prints as "[]" and an empty Rows prints
// as "".
std::string rowsText(const Rows& rows) {
  std::string out;
  for (const Row& r : rows) {
    out += "[";
    for (size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i];
    out += "]";
  }
  return out;
}

TEST(CsvReader, ParsesRecordsAsTheQuoteStateMachineDoes) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"a,\"b,c\",\"d\"\"e\"\r\n", "[a|b,c|d\"e]"},
      {"x\ny\nz", "[x\ny\nz]"},                       // LF only: one record, LFs kept
      {"1,2\r\n3,4", "[1|2][3|4]"},                  // last line without break kept
      {"1,2\r\n1,2,", "[1|2][1|2|]"},                // ... also when its last field is empty
      {"a,\"b\r\nc\",d\r\n", "[a|b][c|d]"},         // CR LF ends the record inside quotes
      {"ab\"cd\"ef,g\r\n", "[abcdef|g]"},            // quotes entered mid-field keep the text before
      {"\r\n\r\n", "[][]"},
      {"", ""},
  };
  // Only CR LF ends a record, even inside quotes. A lone LF stays in the field, and a last record
  // with no line break is still returned.
  for (const auto& c : cases) EXPECT_EQ(rowsText(PARSECSVASARRAY(c.text)), c.expected) << c.text;
  // The second argument sets the separator. With ';' the comma is ordinary text.
  EXPECT_EQ(rowsText(PARSECSVASARRAY("a;b,c", ';')), "[a|b,c]");
}

// A file is read in pieces: a CR LF, a doubled quote or a field split
// between two pieces must read as in one piece, on the first pass and after
// going back to the start.
TEST(CsvReader, AFileReadInPiecesGivesTheRecordsOfTheWholeText) {
  // The text holds a quoted comma, a doubled quote, lone LFs, an empty record, a CR LF inside
  // quotes, and a last record with no break that ends in an empty field.
  const std::string text = "a,\"b,c\",\"d\"\"e\"\r\nx\ny\r\n\r\n\"q\r\nr\",s\r\n1,2,";
  testsupport::TempDir dir("csv");
  std::string path = dir.file("pieces.csv");
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  const std::string whole = rowsText(PARSECSVASARRAY(text));
  // Chunk sizes run from 1 to one past the text length, so every boundary position falls between
  // pieces for some size, and the last size reads the file in one piece.
  for (size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
    CsvReader reader(path, ',', chunk);
    for (int pass = 0; pass < 2; ++pass) {
      Rows rows;
      for (Row row; reader.next(row);) rows.push_back(row);
      EXPECT_EQ(rowsText(rows), whole) << "chunk " << chunk << " pass " << pass;
      // After rewind the second pass must give the same rows, so nothing buffered from the first
      // pass may leak into it.
      reader.rewind();
    }
  }
  std::filesystem::remove(path);
  // Once the file is gone, READCSVASARRAY throws instead of returning no rows.
  EXPECT_THROW(READCSVASARRAY(path), process::Error);
}

TEST(CsvReader, KeepsOnlyTheColumnsAndBytesItIsAllowedAndCountsTheRest) {
  const std::string text = "a,b,c,d\r\n\"x,y\",zz,\r\n1,2,3,4,5,6\r\n";
  struct Case {
    size_t columns, bytes;
    std::string rows;
  } cases[] = {
      {100, 1000, "[a|b|c|d][x,y|zz|][1|2|3|4|5|6]"},
      {3, 1000, "[a|b|c][x,y|zz|][1|2|3]"},  // a wider record keeps three cells
      {100, 6, "[a|b|c|d][x,||][|||||]"},      // text stops at six bytes over all cells
      {0, 1000, "[][][]"},
  };
  // The column limit cuts wider records. The byte limit counts cell bytes across all rows. With 6
  // bytes, "a" to "d" use 4 bytes and "x,y" keeps "x,". Every later cell is empty, but each row
  // keeps its cell count. A limit of 0 columns still yields three empty rows.
  for (const Case& c : cases) {
    CsvReader reader{std::string_view(text)};
    reader.limit(c.columns, c.bytes);
    Rows rows;
    for (Row row; reader.next(row);) rows.push_back(row);
    EXPECT_EQ(rowsText(rows), c.rows) << c.columns << " columns, " << c.bytes << " bytes";
  }
  CsvReader reader{std::string_view(text)};
  Row row;
  ASSERT_TRUE(reader.next(row));
  // skip passes over one record without filling a row. It returns true while a record was there
  // and false once none is left.
  EXPECT_TRUE(reader.skip());
  ASSERT_TRUE(reader.next(row));
  EXPECT_EQ(rowsText({row}), "[1|2|3|4|5|6]");
  EXPECT_FALSE(reader.skip());
}

TEST(Inspection, DisplayLinesAreCountedFromPiecesAsTheyAreSplitFromTheWhole) {
  const std::string long_line(1100, 'x');
  for (const std::string& text : {std::string(""), std::string("a"), std::string("a\r\nb\r\n"), std::string("a\n\nb"),
                                  std::string("\r\n\r\n"), "a\r\n" + long_line + "\r\n" + long_line,
                                  std::string(512, 'y') + "\r\n", std::string("end\r")}) {
    for (size_t piece : {1, 2, 7, 4096}) {
      DisplayLineCounter counter;
      // substr clamps the last piece to what remains, so the text length need not be a multiple of
      // the piece size. Pieces can therefore split CR LF pairs and the 1100-byte lines.
      for (size_t at = 0; at < text.size(); at += piece) counter.add(std::string_view(text).substr(at, piece));
      EXPECT_EQ(counter.total(), displayLines(text).size()) << "pieces of " << piece << " of " << text.size() << " bytes";
    }
  }
}


TEST(CellValues, ReadExcelNumbersAndNumberLiterals) {
  // PARSEEXCELVAL reads a leading number, including any exponent, and ignores text after it. It
  // gives 0 when no number starts the text.
  EXPECT_DOUBLE_EQ(PARSEEXCELVAL("1.5E3"), 1500);
  EXPECT_DOUBLE_EQ(PARSEEXCELVAL("2E-2"), 0.02);
  EXPECT_DOUBLE_EQ(PARSEEXCELVAL("12.5abc"), 12.5);
  EXPECT_DOUBLE_EQ(PARSEEXCELVAL("x"), 0);
  // Blanks around the number, a sign, and a point at either end are accepted. Grouping commas, a
  // second point, inner blanks, a bare sign or point, and empty text are rejected.
  for (const char* yes : {"1", " -12.50 ", "+3.", ".5", "007"}) EXPECT_TRUE(ISTYPEN(yes)) << yes;
  for (const char* no : {"", " ", "-", "1,000", "1.2.3", "12a", "1 2", "."}) EXPECT_FALSE(ISTYPEN(no)) << no;
}

TEST(CellValues, AmountsReadWithGroupingAndLegacyNegatives) {
  struct Case {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"1,234.00", 1234.0},      {"  12,345,678.90 ", 12345678.9}, {"100.00", 100.0},
      {"-1,234.50", -1234.5},    {"1,234.50-", -1234.5},          {"(1,234.50)", -1234.5},
      {"", 0.0},                 {"   ", 0.0},                      {"0.00", 0.0},
      {"1,23.00", std::nullopt}, {"12,3456", std::nullopt},       {"abc", std::nullopt},
      {"1.2.3", std::nullopt},   {"-(5)", std::nullopt},          {"1234,567.00", std::nullopt},
  };
  // Grouping is accepted only in threes after a first group of one to three digits. A negative may
  // be written with a leading '-', a trailing '-' or parentheses, but not two of these together.
  // Blank text reads as 0, and anything else gives nullopt.
  for (const auto& c : cases) {
    std::optional<double> got = readAmount(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.value) << c.text;
    }
  }
}

// Whether a number fits a field is whether its printed text does: values at
// the edges, where rounding to the decimals adds a digit, and negative zero.
TEST(CellValues, ANumberFitsAFieldExactlyWhenItsPrintedTextDoes) {
  // This is the reference: the value printed with `dec` decimals fits when its length, counting
  // the sign and the point, is at most `width`. For example, -0.0 with 0 decimals prints "-0", so
  // it fits {2,0} but not {1,0}. And 9.5 prints "10", which fails {1,0}.
  auto printedFits = [](double v, int width, int dec) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.*f", dec, v);
    return n > 0 && n <= width;
  };
  const double values[] = {0, -0.0, -0.001, 0.004, 9.4, 9.5, 9.49999999, 99.995, 99.994999, -99.995, 999.995,
                           12345.678, 1e13 - 0.005, 1e13 - 0.006, 9999999999999.99, -999999999999.995, 1e15, 1e22,
                           123456789012345678.0, 0.5, 99999.5, 7.8, 1.000001, 999.9999995, -9.9999995};
  const std::pair<int, int> fields[] = {{16, 2}, {5, 0}, {9, 6}, {2, 0}, {1, 0}, {3, 2}, {4, 2}, {6, 2}};
  for (double v : values)
    for (auto [width, dec] : fields)
      EXPECT_EQ(fitsNumeric(v, width, dec), printedFits(v, width, dec)) << v << " in " << width << "," << dec;
  // NaN and infinity never fit.
  EXPECT_FALSE(fitsNumeric(std::nan(""), 16, 2));
  EXPECT_FALSE(fitsNumeric(HUGE_VAL, 16, 2));
}

TEST(CellValues, DayMonthYearDatesUseTheCenturyWindow) {
  // Two-digit years up to 69 go to 20xx and from 70 to 19xx. Four-digit years are kept, and both
  // '/' and '-' separate the parts. Blank text gives an empty date, while an impossible day or a
  // missing year gives nullopt.
  EXPECT_EQ(readDayMonthYear("31/12/69")->toDigits(), "20691231");
  EXPECT_EQ(readDayMonthYear("01/02/70")->toDigits(), "19700201");
  EXPECT_EQ(readDayMonthYear("5-3-2024")->toDigits(), "20240305");
  EXPECT_TRUE(readDayMonthYear("  ")->empty());
  EXPECT_FALSE(readDayMonthYear("31/02/24"));
  EXPECT_FALSE(readDayMonthYear("31/12"));
  // readYmdDigits takes exactly eight digits with no separators.
  EXPECT_EQ(readYmdDigits("20240229")->toDigits(), "20240229");
  EXPECT_FALSE(readYmdDigits("2024-02-29"));
}

TEST(CodePage, LegacyTextConvertsFromCodePage950AndDisplayTextIsAlwaysUtf8) {
  const std::string big5 = "\xC1\x60\xB1\x62 Listing";  // "總帳 Listing"
  EXPECT_EQ(platform::cp950ToUtf8(big5), "總帳 Listing");
  EXPECT_EQ(platform::utf8ToCodePage("總帳 Listing", "CP950"), big5);
  // An invalid byte and a lead byte cut off at the end each become '?'.
  EXPECT_EQ(platform::cp950ToUtf8("ok\xFF\xC1"), "ok??");  // invalid and cut sequences
  EXPECT_EQ(platform::displayUtf8("總帳"), "總帳");
  // displayUtf8 keeps valid UTF-8 as it is and converts any other text from code page 950.
  EXPECT_EQ(platform::displayUtf8(big5), "總帳 Listing");
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE4\xB8"})
    EXPECT_FALSE(platform::isValidUtf8(bad)) << bad;
}

class XlsxReader : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.file("book.xlsx"); }
  // Each call writes a fresh package with sheet1 and, only when `strings` is given, a
  // shared-strings part, then reads it back.
  Rows read(const std::string& sheet, const std::string& strings = "") {
    testing::Entries e;
    if (!strings.empty()) e.push_back({"xl/sharedStrings.xml", sharedStringsXml(strings)});
    e.push_back({"xl/worksheets/sheet1.xml", sheetXml(sheet)});
    writeZip(path_, e);
    return READXLSXASARRAY(path_);
  }
  testsupport::TempDir dir_{"xlsx"};
  std::string path_;
};

TEST_F(XlsxReader, PlacesCellsByReferenceAndResolvesSharedStrings) {
  Rows rows = read(
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c>\n  <c r=\"D3\"><v>42.5</v></c></row>\n"
      "<row r=\"7\"><c r=\"AB7\" t=\"str\"><f>1+1</f><v>2</v></c><c r=\"AC7\" t=\"b\"><v>1</v></c></row>",
      "<si><t>first</t></si>\n<si><r><t>rich </t></r><r><t>text</t></r><rPh><t>yomi</t></rPh></si>");
  // Rows are placed by their r attribute, so row 3 is index 2 and rows 1 and 2 are empty. AC is
  // column 29, so row 7 has 29 cells. Shared string 1 joins its runs and leaves out the rPh text.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_TRUE(rows[0].empty());
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rowsText({rows[2]}), "[rich text|||42.5]");
  ASSERT_EQ(rows[6].size(), 29u);
  EXPECT_EQ(rows[6][27], "2");
  // A formula cell of type str gives its cached value, 2. A boolean cell gives empty text.
  EXPECT_EQ(rows[6][28], "");  // booleans are not text
}

TEST_F(XlsxReader, ReadsInlineStringsAndCellsWithoutReferences) {
  Rows rows = read(
      "<row><c t=\"inlineStr\"><is><t>Account</t></is></c><c><v>7</v></c><c t=\"n\"><v>8</v></c></row>"
      "<row><c r=\"B2\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c><c><v>9</v></c></row>");
  // A cell without r follows the previous cell, and a row without r follows the previous row. So
  // after B2 the value 9 lands in column C. Inline strings join their runs.
  EXPECT_EQ(rowsText(rows), "[Account|7|8][|ab|9]");
}

TEST_F(XlsxReader, NonPackagesAndMissingPartsGiveNoRows) {
  {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fputs("not a zip", f);
    std::fclose(f);
  }
  // A file that is not a zip, or a package with no sheet1 part, gives no rows rather than an
  // error.
  EXPECT_TRUE(READXLSXASARRAY(path_).empty());
  writeZip(path_, {{"xl/workbook.xml", "<workbook/>"}});
  EXPECT_TRUE(READXLSXASARRAY(path_).empty());
}

TEST_F(XlsxReader, RefusesZipBombsAndBrokenXml) {
  // Nine mebibytes of one repeated row inflate from a few kilobytes.
  std::string rows;
  std::string row = "<row><c><v>0</v></c></row>";
  while (rows.size() < (9u << 20)) rows += row;
  try {
    read(rows);
    FAIL() << "a highly compressed part was read";
  } catch (const process::Error& e) {
    EXPECT_EQ(e.description(), "Workbook exceeds the read limits");
  }
  // A cell left without its closing tag and a row numbered two million must both throw.
  EXPECT_THROW(read("<row><c><v>1</v></row>"), process::Error);
  EXPECT_THROW(read("<row r=\"2000000\"/>"), process::Error);
}

TEST_F(XlsxReader, ExternalEntitiesAreNeverLoaded) {
  std::filesystem::path secret = dir_.path() / "secret.txt";
  {
    std::FILE* f = std::fopen(secret.c_str(), "wb");
    std::fputs("SECRET", f);
    std::fclose(f);
  }
  // The DOCTYPE declares an entity that refers to a file on disk. Whether the read throws or
  // returns rows, that file's text must not appear in the rows.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE worksheet [<!ENTITY x SYSTEM \"file://" + secret.string() +
                    "\">]>\n<worksheet><sheetData><row><c t=\"str\"><v>&x;</v></c></row></sheetData></worksheet>";
  writeZip(path_, {{"xl/worksheets/sheet1.xml", xml}});
  Rows rows;
  try {
    rows = READXLSXASARRAY(path_);
  } catch (const process::Error&) {
  }
  EXPECT_EQ(rowsText(rows).find("SECRET"), std::string::npos);
  std::filesystem::remove(secret);
}

TEST_F(XlsxReader, KeepsOnlyThePreviewItIsAllowedAndCountsTheRows) {
  // Shared string 1 is never used, and XFD1 lies far right of any column limit.
  writeZip(path_, {{"xl/sharedStrings.xml", sharedStringsXml("<si><t>first</t></si><si><t>unused</t></si>"
                                                                       "<si><t>second</t></si>")},
                            {"xl/worksheets/sheet1.xml",
                             sheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"XFD1\"><v>1</v></c></row>"
                                      "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
                                      "<row r=\"500\"><c r=\"A500\"><v>7</v></c></row>")}});
  ReadLimits limits;
  limits.rows = 2;
  limits.columns = 3;
  size_t count = 0;
  // Only rows 1 and 2 are kept, each cut to three columns. The count still reports 500, the last
  // row number in the sheet.
  EXPECT_EQ(rowsText(READXLSXASARRAY(path_, 1, limits, &count)), "[first||][|second]");
  EXPECT_EQ(count, 500u);
  // The byte limit spans all cells: "first" takes 5 of the 8 bytes, leaving "sec".
  limits.bytes = 8;  // "first" and three bytes of "second"
  EXPECT_EQ(rowsText(READXLSXASARRAY(path_, 1, limits)), "[first||][|sec]");
}

}  // namespace
}  // namespace import
