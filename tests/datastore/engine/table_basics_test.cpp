// Files, field values and navigation of single tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <iterator>

#include "datastore/engine/errors.h"
#include "datastore/engine/field_codec.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"
#include "process/error.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string hexBytes(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
    out += ' ';
  }
  return out;
}

// Runs fn and returns the sub-code of the process::Error it throws, after checking that the error
// belongs to the engine's subsystem. It returns 0 when nothing is thrown, so a call that should
// have been refused fails the caller's EXPECT_EQ. Any other exception type passes through
// uncaught.
int errorCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const process::Error& e) {
    EXPECT_EQ(e.subsystem(), "DBFNTX");
    return e.subCode();
  }
  return 0;
}

}  // namespace

TEST(DbfFile, TwoRecordTableHasTheExactDbaseThreeBytes) {
  TempDir dir;
  std::string path = dir.file("CUR.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}, {"AMOUNT", 'N', 8, 2}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    ASSERT_TRUE(t->append());
    t->putString("CODE", "EUR");
    t->putNumber("AMOUNT", 12.5);
    ASSERT_TRUE(t->append());
    // Field names are matched without regard to case, so "code" reaches the CODE field.
    t->putString("code", "CHF");
    t->putNumber("AMOUNT", -3);
    // Both appends run on one shared open: each append leaves its new record current, so the puts
    // that follow it fill that record.
    t->commit();
  }
  std::string bytes = slurp(path);
  // The size follows from the layout: a 32-byte header, one 32-byte descriptor per field at
  // offsets 32 and 64, and the 0x0d terminator make 97 bytes. Each record is one flag byte plus 3
  // + 8 field bytes, 12 in all, and the trailing 0x1a adds one: 97 + 2 × 12 + 1 = 122.
  ASSERT_EQ(bytes.size(), 122u);
  // Everything but the date stamp (bytes 1-3) is fixed.
  std::string expected_head = std::string("\x03", 1) + bytes.substr(1, 3) + std::string("\x02\x00\x00\x00\x61\x00\x0c\x00", 8);
  EXPECT_EQ(hexBytes(bytes.substr(0, 12)), hexBytes(expected_head));
  EXPECT_EQ(bytes.substr(12, 20), std::string(20, '\0'));
  EXPECT_EQ(bytes.substr(32, 11), std::string("CODE\0\0\0\0\0\0\0", 11));
  // Within a descriptor the type byte sits 11 bytes after the name's start (32 + 11) and the width
  // 16 bytes after it (32 + 16). The second field repeats this at 75 and 80, with its decimals one
  // byte later at 81.
  EXPECT_EQ(bytes[43], 'C');
  EXPECT_EQ(bytes[48], 3);
  EXPECT_EQ(bytes.substr(64, 11), std::string("AMOUNT\0\0\0\0\0", 11));
  EXPECT_EQ(bytes[75], 'N');
  EXPECT_EQ(bytes[80], 8);
  EXPECT_EQ(bytes[81], 2);
  EXPECT_EQ(bytes[96], '\x0d');
  // Each record opens with a space, its not-deleted flag. AMOUNT is right-aligned in eight
  // characters with two decimals, and a single 0x1a closes the data.
  EXPECT_EQ(bytes.substr(97), std::string(" EUR   12.50 CHF   -3.00\x1a"));
}

TEST(DbfFile, NumbersAreRoundedRightAlignedAndRefusedWhenTooWide) {
  struct Case {
    double value;
    int len, dec;
    // The cases show rounding is decimal and half away from zero. 2.675 gives 2.68 and -2.5 gives
    // -3. Both -0.001 and 0 give an unsigned 0.00.
    const char* expected;  // nullptr: does not fit
  } cases[] = {
      {12.5, 8, 2, "   12.50"}, {-3, 8, 2, "   -3.00"},    {0, 8, 2, "    0.00"},  {0.5, 8, 2, "    0.50"},
      {7, 10, 0, "         7"}, {2.675, 8, 2, "    2.68"}, {-2.675, 8, 2, "   -2.68"}, {1.005, 6, 2, "  1.01"},
      {2.5, 3, 0, "  3"},       {-2.5, 3, 0, " -3"},       {-0.001, 6, 2, "  0.00"},  {999, 3, 0, "999"},
      {1000, 3, 0, nullptr},    {-100, 3, 0, nullptr},     {1.0, 9, 6, " 1.000000"}, {123456789012.34, 16, 2, " 123456789012.34"},
  };
  for (const auto& c : cases) {
    auto got = engine::formatNumber(c.value, c.len, c.dec);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.value;
      EXPECT_EQ(*got, c.expected) << c.value << " N(" << c.len << "," << c.dec << ")";
    } else {
      // The value 1000 needs four characters in a width of 3, and so does -100 with its sign.
      // Neither is cut or turned into stars: no text is returned at all.
      EXPECT_FALSE(got.has_value()) << c.value;
    }
  }
}

TEST(DbfFile, StoredTextIsReadBackOrRefusedAsInvalid) {
  struct Case {
    const char* stored;
    bool ok;
    double value;
  } numbers[] = {{"   12.50", true, 12.5}, {"        ", true, 0}, {"  -3.00", true, -3}, {"***", false, 0},
                 {" 1 2", false, 0},       {"-", false, 0},       {"1.2.3", false, 0}};
  // An all-blank field reads as 0. Text with inner spaces, a lone sign, two points or non-digits
  // is refused rather than read as far as it goes.
  for (const auto& c : numbers) {
    auto v = engine::parseNumber(c.stored);
    EXPECT_EQ(v.has_value(), c.ok) << "'" << c.stored << "'";
    if (v && c.ok) {
      EXPECT_DOUBLE_EQ(*v, c.value) << c.stored;
    }
  }
  // Stored numbers are converted without strtod when they are short enough;
  // the result must be the very double strtod gives.
  for (const char* t : {"0.1", "0.3", "-0.07", "123456789012.34", "999999999999999", "9999999999999999",
                        "0.000001", "12345.678901", "1234567890123.456", "00000000000001.5", "+2.5", "-0",
                        ".5", "5."}) {
    // The list includes a value past 2^53 ("9999999999999999"), a leading plus, "-0" and bare
    // leading or trailing points. Each must yield exactly the bits strtod gives.
    auto v = engine::parseNumber(t);
    ASSERT_TRUE(v) << t;
    EXPECT_EQ(*v, std::strtod(t, nullptr)) << t;
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign is compared separately.
    EXPECT_EQ(std::signbit(*v), std::signbit(std::strtod(t, nullptr))) << t;
  }
  struct DateCase {
    const char* stored;
    const char* expected;  // nullptr: invalid
  } dates[] = {{"20240315", "20240315"}, {"        ", ""},  {"00000000", ""},      {"20240230", nullptr},
               {"20240229", "20240229"}, {"21000229", nullptr}, {"2024031 ", nullptr}, {"00990101", nullptr}};
  // Blank and all-zero dates read as an empty date. A day past the month's end is refused, and so
  // is the 29th of February 2100, since century years not divisible by 400 are not leap years. A
  // short, space-padded date is refused too, as is "00990101", although every character is a
  // digit.
  for (const auto& c : dates) {
    auto v = engine::readDate(c.stored);
    EXPECT_EQ(v.has_value(), c.expected != nullptr) << c.stored;
    if (v && c.expected) {
      EXPECT_EQ(*v, c.expected);
    }
  }
}

TEST(DbfFile, TextIsCutAtTheWidthWithoutSplittingACharacter) {
  // Short text is padded with spaces to the width, and long text is cut at it.
  EXPECT_EQ(engine::fitText("abc", 5), "abc  ");
  EXPECT_EQ(engine::fitText("abcdef", 4), "abcd");
  // "é" is two bytes: cutting after 'a' and half of it must drop the half.
  EXPECT_EQ(engine::fitText("a\xc3\xa9z", 2), "a ");
  // A 4-byte cut would end inside the second multibyte character, so only the first three bytes
  // are kept and one space pads the rest.
  EXPECT_EQ(engine::fitText("\xe4\xb8\xad\xe6\x96\x87", 4), "\xe4\xb8\xad ");
}

TEST(DbfFile, InvalidStructuresAreRefusedAndNoFileIsLeft) {
  TempDir dir;
  std::vector<engine::Structure> bad = {
      {},
      {{"lower", 'C', 5, 0}},
      {{"TOOLONGNAME", 'C', 5, 0}},
      {{"A", 'C', 0, 0}},
      {{"A", 'C', 255, 0}},
      {{"A", 'N', 20, 0}},
      {{"A", 'N', 5, 4}},
      {{"A", 'D', 10, 0}},
      {{"A", 'L', 2, 0}},
      {{"A", 'M', 10, 0}},
      {{"A", 'C', 5, 0}, {"A", 'N', 5, 0}},
      {{"1A", 'C', 5, 0}},
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string path = dir.file("BAD" + std::to_string(i) + ".dbf");
    // The cases in order: no fields; a lower-case name; an over-long name; width 0; text width
    // 255; numeric width 20; four decimals in a width of 5; a date not 8 wide; a logical not 1
    // wide; a type 'M' field; a repeated name; and a name starting with a digit.
    EXPECT_EQ(errorCode([&] { engine::createTable(path, bad[i]); }), engine::kErrStructure) << "case " << i;
    // A refused structure must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(path)) << "case " << i;
  }
  // After all cases the directory must hold nothing at all.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DbfFile, StructureReadsBackInFileOrder) {
  TempDir dir;
  auto s = enginetest::glcutrnStructure();
  engine::createTable(dir.file("GLCUTRN.dbf"), s);
  // The structure read back equals the one given, field for field and in file order.
  EXPECT_EQ(engine::readStructure(dir.file("GLCUTRN.dbf")), s);
  EXPECT_EQ(errorCode([&] { engine::readStructure(dir.file("MISSING.dbf")); }), engine::kErrOpen);
}

TEST(DbfFile, GarbageFilesAreRefusedWithAClearError) {
  TempDir dir;
  std::vector<std::string> contents = {"", "x", std::string(31, '\x03'), std::string("\x03\x7c\x03\x0f") + std::string(60, '\xff'),
                                       std::string(1000, '\0')};
  for (size_t i = 0; i < contents.size(); ++i) {
    std::string path = dir.file("G" + std::to_string(i) + ".dbf");
    std::ofstream(path, std::ios::binary) << contents[i];
    // The contents are: an empty file, one byte, 31 bytes (one short of a header), a short header
    // followed by 0xff filler, and 1000 zero bytes. Each must give kErrNotTable, not a crash or
    // some other error.
    EXPECT_EQ(errorCode([&] { engine::Table::open(path, engine::OpenMode::kShared); }), engine::kErrNotTable) << i;
  }
}

TEST(DbfFile, ACountLargerThanTheDataIsCutDownOnOpen) {
  TempDir dir;
  std::string path = dir.file("T.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
    for (const char* c : {"AAA", "BBB"}) {
      ASSERT_TRUE(t->append());
      t->putString("CODE", c);
    }
  }
  // Claim five records although only two are present.
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(4);
    // Offset 4 is the low byte of the record count, the same byte that holds 2 in the first test.
    f.put(5);
  }
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  // The open trims the count to the records that the file's length can hold, so navigation stops
  // after record 2.
  EXPECT_EQ(t->recCount(), 2u);
  t->goBottom();
  EXPECT_EQ(t->getString("CODE"), "BBB");
  t->skip();
  EXPECT_TRUE(t->eof());
}

TEST(DbfFile, AnAppendCutShortBeforeItsCountIsOverwrittenByTheNextAppend) {
  TempDir dir;
  std::string path = dir.file("T.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  // A record written past the count, as a crash between the two writes leaves it.
  std::string bytes = slurp(path);
  // The last byte, the end marker, becomes the flag byte of a record that the count does not
  // include.
  bytes.back() = ' ';
  bytes += "ZZZ\x1a";
  std::ofstream(path, std::ios::binary) << bytes;
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  // The open trusts the count in the header, so the orphan record stays hidden.
  EXPECT_EQ(t->recCount(), 0u);
  ASSERT_TRUE(t->append());
  t->putString("CODE", "AAA");
  // The append reuses the slot just past the count, so "ZZZ" is overwritten and the table ends up
  // with one record, not two.
  t->commit();
  EXPECT_EQ(t->recCount(), 1u);
  t->goTop();
  EXPECT_EQ(t->getString("CODE"), "AAA");
}

TEST(Fields, ValuesRoundTripAndWrongUseIsRefused) {
  TempDir dir;
  std::string path = dir.file("F.dbf");
  engine::createTable(path, {{"NAME", 'C', 10, 0}, {"AMT", 'N', 10, 2}, {"DAY", 'D', 8, 0}, {"FLAG", 'L', 1, 0}});
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  ASSERT_TRUE(t->append());
  t->putString("NAME", "Bank");
  t->putNumber("AMT", -1234.5);
  t->putDate("DAY", "20240315");
  t->putLogical("FLAG", true);
  t->commit();
  t->goTop();
  // Character fields come back padded to their width; getRaw gives the stored text as it is.
  EXPECT_EQ(t->getString("NAME"), "Bank      ");
  EXPECT_DOUBLE_EQ(t->getNumber("AMT"), -1234.5);
  EXPECT_EQ(t->getRaw("AMT"), "  -1234.50");
  EXPECT_EQ(t->getDate("DAY"), "20240315");
  EXPECT_TRUE(t->getLogical("FLAG"));
  // Field positions start at 1, and 0 means no such field; the name is matched in any case.
  EXPECT_EQ(t->fieldPos("amt"), 2);
  EXPECT_EQ(t->fieldPos("NOPE"), 0);
  EXPECT_EQ(t->field("DAY").type, 'D');

  // The record lock is taken first, so each case below is refused for its own reason and not for a
  // missing lock.
  ASSERT_TRUE(t->lockRecord());
  struct Bad {
    const char* what;
    std::function<void()> fn;
    int code;
  } bad[] = {
      {"unknown field", [&] { t->putString("NOPE", "x"); }, engine::kErrNoField},
      {"text into number", [&] { t->putString("AMT", "1"); }, engine::kErrFieldType},
      {"number too wide", [&] { t->putNumber("AMT", 1e9); }, engine::kErrDoesNotFit},
      {"not a date", [&] { t->putDate("DAY", "20241301"); }, engine::kErrDoesNotFit},
      {"date as iso text", [&] { t->putDate("DAY", "2024-03-15"); }, engine::kErrDoesNotFit},
      {"number from text", [&] { t->getNumber("NAME"); }, engine::kErrFieldType},
  };
  // 1e9 needs 13 characters at two decimals, which is more than AMT's width of 10. Dates must be
  // eight digits forming a real day.
  for (const auto& b : bad) EXPECT_EQ(errorCode(b.fn), b.code) << b.what;
  t->commit();
  t->goTop();
  EXPECT_EQ(t->getRaw("AMT"), "  -1234.50") << "refused writes changed nothing";
  // An empty string is accepted as a date and stores a blank date.
  t->putDate("DAY", "");
  t->commit();
  EXPECT_EQ(t->getDate("DAY"), "");
}

TEST(Fields, WritesWithoutTheRecordLockAreRefusedInSharedUse) {
  TempDir dir;
  std::string path = dir.file("F.dbf");
  engine::createTable(path, {{"NAME", 'C', 10, 0}});
  auto t = engine::Table::open(path, engine::OpenMode::kShared);
  ASSERT_TRUE(t->append());
  ASSERT_TRUE(t->append());
  t->putString("NAME", "two");
  t->goTo(1);  // record 1 was locked by its append, but the second append released it
  // In shared use both field writes and deleting need the lock on the current record.
  EXPECT_EQ(errorCode([&] { t->putString("NAME", "x"); }), engine::kErrNotLocked);
  EXPECT_EQ(errorCode([&] { t->deleteRecord(); }), engine::kErrNotLocked);
  ASSERT_TRUE(t->lockRecord());
  t->putString("NAME", "one");
  // unlock drops the record lock, so the next write is refused again.
  t->unlock();
  EXPECT_EQ(errorCode([&] { t->putString("NAME", "y"); }), engine::kErrNotLocked);
  ASSERT_TRUE(t->lockFile());
  // A file lock allows writes to any record without a record lock.
  t->putString("NAME", "uno");
  t->unlock();
  t->goTop();
  EXPECT_EQ(t->getString("NAME"), "uno       ");
  t->goBottom();
  EXPECT_EQ(t->getString("NAME"), "two       ");
}

TEST(Navigation, TopBottomSkipAndBoundariesFollowTheDeletedSwitch) {
  TempDir dir;
  std::string path = dir.file("N.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
  t->goTop();
  // On an empty table the top is at once the beginning and the end. The position is then one past
  // the record count.
  EXPECT_TRUE(t->eof());
  EXPECT_TRUE(t->bof());
  EXPECT_EQ(t->recNo(), 1u);
  for (const char* c : {"AAA", "BBB", "CCC", "DDD"}) {
    ASSERT_TRUE(t->append());
    t->putString("CODE", c);
  }
  t->goTo(1);
  t->deleteRecord();
  t->goTo(4);
  t->deleteRecord();
  t->goTop();
  // Records 1 and 4 are deleted and hidden, so the top is record 2 and the bottom is record 3.
  EXPECT_EQ(t->recNo(), 2u);
  t->skip(-1);
  EXPECT_TRUE(t->bof());
  // Skipping back from the first visible record sets bof and stays on that record.
  EXPECT_EQ(t->recNo(), 2u);
  t->goBottom();
  EXPECT_EQ(t->recNo(), 3u);
  t->skip();
  EXPECT_TRUE(t->eof());
  // Skipping past the last visible record moves to count + 1, where fields read as blanks.
  EXPECT_EQ(t->recNo(), 5u);
  EXPECT_EQ(t->getString("CODE"), "   ");
  t->skip(-1);
  // Stepping back from the end lands on the last visible record, skipping the deleted record 4.
  EXPECT_EQ(t->recNo(), 3u);
  t->goTo(4);
  EXPECT_TRUE(t->deleted()) << "goTo reaches deleted records";
  t->goTo(99);
  EXPECT_TRUE(t->eof());

  engine::setDeletedHidden(false);
  t->goTop();
  EXPECT_EQ(t->recNo(), 1u);
  t->goBottom();
  EXPECT_EQ(t->recNo(), 4u);
  // The switch is restored, since it lives on for the thread and would change later tests run on
  // it.
  engine::setDeletedHidden(true);
}

TEST(Navigation, DeletedSwitchBelongsToTheCallingThread) {
  engine::setDeletedHidden(true);
  bool other = true;
  std::thread([&] {
    engine::setDeletedHidden(false);
    other = engine::deletedHidden();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(engine::deletedHidden());
}

TEST(Tables, ExclusiveOpenFailsWhileAnyOtherOpenExists) {
  TempDir dir;
  std::string path = dir.file("X.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  auto shared1 = engine::Table::open(path, engine::OpenMode::kShared);
  auto shared2 = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_TRUE(shared2->isShared());
  // One shared open is enough to refuse an exclusive one.
  EXPECT_EQ(errorCode([&] { engine::Table::open(path, engine::OpenMode::kExclusive); }), engine::kErrInUse);
  shared1.reset();
  shared2.reset();
  auto excl = engine::Table::open(path, engine::OpenMode::kExclusive);
  EXPECT_FALSE(excl->isShared());
  EXPECT_EQ(errorCode([&] { engine::Table::open(path, engine::OpenMode::kShared); }), engine::kErrInUse);
  // Recreating a table that is open is refused in the same way.
  EXPECT_EQ(errorCode([&] { engine::createTable(path, {{"CODE", 'C', 3, 0}}); }), engine::kErrInUse);
}

TEST(Tables, PackAndZapNeedExclusiveUseAndKeepTheLiveRecords) {
  TempDir dir;
  std::string path = dir.file("P.dbf");
  engine::createTable(path, {{"CODE", 'C', 3, 0}});
  {
    auto t = engine::Table::open(path, engine::OpenMode::kShared);
    for (const char* c : {"AAA", "BBB", "CCC"}) {
      ASSERT_TRUE(t->append());
      t->putString("CODE", c);
    }
    // The current record is the last one appended, CCC, so it is the one deleted.
    t->deleteRecord();
    t->commit();
    EXPECT_EQ(errorCode([&] { t->pack(); }), engine::kErrNeedsExclusive);
    EXPECT_EQ(errorCode([&] { t->zap(); }), engine::kErrNeedsExclusive);
  }
  auto t = engine::Table::open(path, engine::OpenMode::kExclusive);
  t->pack();
  EXPECT_EQ(t->recCount(), 2u);
  // After pack: a 32-byte header, one 32-byte descriptor, the terminator, two records of 1 flag +
  // 3 bytes, and the end marker make 74 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 32u + 32 + 1 + 2 * 4 + 1);
  t->goBottom();
  EXPECT_EQ(t->getString("CODE"), "BBB");
  t->zap();
  EXPECT_EQ(t->recCount(), 0u);
  // Zap leaves the header, descriptor, terminator and end marker: 66 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 32u + 32 + 1 + 1);
  t->close();
  // Only P.dbf remains, so pack and zap rebuilt the file without leaving a work file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(Tables, AppendFromCopiesVisibleRecordsByFieldName) {
  TempDir dir;
  std::string from = dir.file("OLD.dbf"), to = dir.file("NEW.dbf");
  engine::createTable(from, {{"NAME", 'C', 4, 0}, {"AMT", 'N', 6, 1}, {"GONE", 'C', 2, 0}});
  engine::createTable(to, {{"AMT", 'N', 8, 2}, {"NAME", 'C', 6, 0}, {"NEWF", 'L', 1, 0}});
  {
    auto t = engine::Table::open(from, engine::OpenMode::kExclusive);
    const char* names[] = {"ab", "cd", "ef"};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(t->append());
      t->putString("NAME", names[i]);
      t->putNumber("AMT", i + 0.5);
    }
    t->goTo(2);
    t->deleteRecord();
  }
  auto t = engine::Table::open(to, engine::OpenMode::kShared);
  // Record 2 ("cd") is deleted and, with the switch at its default, skipped. The return value
  // counts the copied records.
  EXPECT_EQ(t->appendFrom(from), 2u);
  t->goTop();
  EXPECT_EQ(t->getRaw("NAME"), "ab    ");
  EXPECT_EQ(t->getRaw("AMT"), "    0.50");
  // NAME and AMT are paired by name despite their different order and widths. AMT's 0.5, stored as
  // N(6,1), is rewritten in N(8,2) form. GONE has no match and is dropped, while NEWF has no
  // source and stays blank.
  EXPECT_EQ(t->getRaw("NEWF"), " ");
  t->skip();
  EXPECT_EQ(t->getRaw("NAME"), "ef    ");
  EXPECT_DOUBLE_EQ(t->getNumber("AMT"), 2.5);
}

// Tables of a megabyte and more are read through a mapped window; what other
// opens write or append must show through it at once, and pack and zap must
// leave a reader that opens afterwards with the new file.
TEST(Tables, LargeTablesShowOtherOpensChangesAndSurvivePackAndZap) {
  TempDir dir;
  std::string path = dir.file("BIG.dbf");
  std::string text(200, 'x');
  engine::createTable(path, {{"CODE", 'C', 6, 0}, {"AMOUNT", 'N', 12, 2}, {"PAD", 'C', 200, 0}});
  auto writer = engine::Table::open(path, engine::OpenMode::kShared);
  auto add = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(writer->append());
      writer->putString("CODE", std::to_string(i));
      writer->putNumber("AMOUNT", i + 0.25);
      writer->putString("PAD", text);
    }
    writer->commit();
  };
  // Each record takes 1 + 6 + 12 + 200 = 219 bytes; 6000 of them make about 1.31 MB.
  add(0, 6000);  // about 1.3 MB
  auto reader = engine::Table::open(path, engine::OpenMode::kShared);
  auto sumAll = [&] {
    double sum = 0;
    int rows = 0;
    for (reader->goTop(); !reader->eof(); reader->skip(1), ++rows) sum += reader->getNumber("AMOUNT");
    return std::make_pair(rows, sum);
  };
  // Record n holds n − 1 + 0.25. The sum over 0..5999 is 5999 × 6000 / 2 plus 6000 × 0.25 = 1500.
  EXPECT_EQ(sumAll(), std::make_pair(6000, 5999.0 * 6000 / 2 + 1500));

  writer->goTo(10);
  ASSERT_TRUE(writer->lockRecord());
  writer->putNumber("AMOUNT", 1000.5);
  writer->commit();
  reader->goTo(10);
  EXPECT_DOUBLE_EQ(reader->getNumber("AMOUNT"), 1000.5) << "a change made after the mapping shows through";

  add(6000, 6010);  // past the window, read with positioned reads
  reader->goTo(6006);
  // Record 6006 holds i = 6005; CODE is padded to six characters.
  EXPECT_EQ(reader->getString("CODE"), "6005  ");
  add(6010, 12000);  // grown by more than a megabyte: the window is remapped
  reader->goTo(12000);
  EXPECT_EQ(reader->getString("CODE"), "11999 ");
  EXPECT_EQ(sumAll().first, 12000);

  // The reader is closed first because the exclusive open below would be refused while any other
  // open exists.
  reader.reset();
  writer->goTo(1);
  ASSERT_TRUE(writer->lockRecord());
  writer->deleteRecord();
  writer->commit();
  writer.reset();
  auto excl = engine::Table::open(path, engine::OpenMode::kExclusive);
  excl->goTo(11000);  // maps the window of the exclusive open
  excl->pack();
  excl->goTo(11000);
  // Deleting record 1 and packing shifts every record down by one, so record 11000 now holds i =
  // 11000.
  EXPECT_EQ(excl->getString("CODE"), "11000 ");
  excl->zap();
  EXPECT_EQ(excl->recCount(), 0u);
  excl->goTop();
  EXPECT_TRUE(excl->eof());
  excl.reset();
  reader = engine::Table::open(path, engine::OpenMode::kShared);
  EXPECT_EQ(sumAll().first, 0);
}
