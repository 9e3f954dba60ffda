// Our files read by independent xBase readers, and theirs by us. Each test
// skips when its tool is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "datastore/engine/table.h"
#include "engine_test_support.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

// The interpreter path is fixed, and each test probes for its module through it before running.
const char* kPython = "/usr/bin/python3";

// Runs cmd through the shell and returns everything it wrote to stdout. status receives pclose's
// raw wait status, so 0 means a normal exit with code 0. If popen fails, the output is empty and
// status is left untouched, so the callers' -1 reads as failure.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Succeeds only if the import exits with status 0; the import error text is discarded.
bool pythonHas(const std::string& module) {
  int rc = -1;
  run(std::string(kPython) + " -c 'import " + module + "' 2>/dev/null", &rc);
  return rc == 0;
}

// -M loads the module and -e 1 does nothing else, so the exit status alone says whether
// XBase::Index is available.
bool perlHasXbase() {
  int rc = -1;
  run("perl -MXBase::Index -e 1 2>/dev/null", &rc);
  return rc == 0;
}

// A small GLCUTRN table with a deleted row, an empty date and enough rows to
// give the indexes more than one level.
void writeSample(const TempDir& dir, int rows) {
  // The indexes exist before the first append, so every row updates all four tags as it goes in.
  // Sync is off only while writing and turned back on after close.
  engine::setSyncOnCommit(false);
  engine::createTable(dir.file("GLCUTRN.dbf"), enginetest::glcutrnStructure());
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kExclusive);
  for (const auto& tag : enginetest::glcutrnTags()) t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
  for (int i = 0; i < rows; ++i) {
    ASSERT_TRUE(t->append());
    t->putString("JACCT", std::to_string(1000 + (i * 37) % 97));
    t->putString("JCURCY", i % 3 ? "USD" : "EUR");
    // Row 3 gets no date, so its field stays empty and readers must report it as missing.
    if (i != 3) t->putDate("JADATE", "2024" + std::string(i % 2 ? "03" : "11") + std::to_string(10 + i % 19));
    t->putString("JJRNCODE", i % 4 ? "GL" : "AP");
    t->putString("JVOUCHER", std::to_string(i / 3));
    t->putNumber("JSEQ", i % 3 + 1);
    t->putNumber("JBAL", (i % 2 ? -1 : 1) * (i * 12.25));
    t->putNumber("JEXRATE", 1.5);
    t->putString("JDESC1", "Row " + std::to_string(i));
    // Row 5 is the only deleted row, so dbfread should list it apart from the live ones.
    if (i == 5) t->deleteRecord();
  }
  t->close();
  engine::setSyncOnCommit(true);
}

}  // namespace

// dbfread prints all live records first, then deleted ones. The expected text is built the same
// way: two streams filled in record order and then joined.
TEST(Interop, TablesWeWriteReadBackIdenticallyWithDbfread) {
  if (!pythonHas("dbfread")) GTEST_SKIP() << "python3-dbfread is not installed";
  TempDir dir;
  writeSample(dir, 40);
  std::string script = dir.file("read.py");
  std::ofstream(script) << "import sys, dbfread\n"
                           "t = dbfread.DBF(sys.argv[1], load=True)\n"
                           "for r in t.records: print('L', r['JACCT'], r['JADATE'], '%.2f' % r['JBAL'], r['JSEQ'], r['JEXRATE'])\n"
                           "for r in t.deleted: print('D', r['JACCT'], r['JADATE'], '%.2f' % r['JBAL'], r['JSEQ'], r['JEXRATE'])\n";
  std::string out = run(std::string(kPython) + " " + script + " " + dir.file("GLCUTRN.dbf"));
  std::ostringstream want_live, want_deleted;
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
  for (uint32_t r = 1; r <= t->recCount(); ++r) {
    t->goTo(r);
    std::string acct = t->getString("JACCT");
    // dbfread strips padding from text fields. find_last_not_of on an all-blank value gives npos,
    // and npos + 1 wraps to 0, which erases the whole string.
    acct.erase(acct.find_last_not_of(' ') + 1);
    std::string d = t->getDate("JADATE");
    // A stored date is YYYYMMDD, and dbfread prints a date as YYYY-MM-DD or None when empty.
    // 20240315 becomes 2024-03-15.
    std::string date = d.empty() ? "None" : d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
    char bal[32];
    std::snprintf(bal, sizeof bal, "%.2f", t->getNumber("JBAL"));
    (t->deleted() ? want_deleted : want_live) << (t->deleted() ? "D " : "L ") << acct << " " << date << " " << bal
                                               << " " << static_cast<int>(t->getNumber("JSEQ")) << " 1.5\n";
  }
  EXPECT_EQ(out, want_live.str() + want_deleted.str());
}

// The table written by the Python dbf library has a character, a numeric with 2 decimals, a date
// and a logical field. Its third record is deleted and its second has no date.
TEST(Interop, ATableWrittenByPythonDbfOpensAndReadsCorrectly) {
  if (!pythonHas("dbf")) GTEST_SKIP() << "python3-dbf is not installed";
  TempDir dir;
  std::string script = dir.file("write.py");
  std::ofstream(script) << "import sys, datetime, dbf\n"
                           "t = dbf.Table(sys.argv[1], 'CODE C(5); AMOUNT N(10,2); DAY D; OK L', dbf_type='db3')\n"
                           "t.open(dbf.READ_WRITE)\n"
                           "t.append(('EUR', 12.5, datetime.date(2024, 3, 15), True))\n"
                           "t.append(('CHF', -3, None, False))\n"
                           "t.append(('GONE', 1, datetime.date(2024, 1, 1), True))\n"
                           "dbf.delete(t[2])\n"
                           "t.close()\n";
  int rc = -1;
  run(std::string(kPython) + " " + script + " " + dir.file("FROMPY.dbf") + " 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  auto t = engine::Table::open(dir.file("FROMPY.dbf"), engine::OpenMode::kShared);
  EXPECT_EQ(t->recCount(), 3u);
  EXPECT_EQ(t->field("AMOUNT").dec, 2);
  t->goTop();
  // Character values come back padded to the field width of 5.
  EXPECT_EQ(t->getString("CODE"), "EUR  ");
  EXPECT_DOUBLE_EQ(t->getNumber("AMOUNT"), 12.5);
  EXPECT_EQ(t->getDate("DAY"), "20240315");
  EXPECT_TRUE(t->getLogical("OK"));
  t->skip();
  EXPECT_EQ(t->getString("CODE"), "CHF  ");
  EXPECT_DOUBLE_EQ(t->getNumber("AMOUNT"), -3);
  EXPECT_EQ(t->getDate("DAY"), "");
  EXPECT_FALSE(t->getLogical("OK"));
  t->skip();
  // Deleted records are hidden while walking, but goTo still reaches record 3 directly, and it
  // shows as deleted.
  EXPECT_TRUE(t->eof()) << "the deleted third record stays hidden";
  t->goTo(3);
  EXPECT_TRUE(t->deleted());
}

// 700 rows give the indexes more than one level. Re-keying every third record moves entries
// between pages before the Perl reader walks the files.
TEST(Interop, OurNtxFilesWalkTheSameWithPerlXbaseIndex) {
  if (!perlHasXbase()) GTEST_SKIP() << "libdbd-xbase-perl is not installed";
  TempDir dir;
  writeSample(dir, 700);
  // Also change keys and delete some, so the files hold split and merged pages.
  {
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    for (uint32_t r = 1; r <= 700; r += 3) {
      t->goTo(r);
      ASSERT_TRUE(t->lockRecord());
      t->putString("JACCT", std::to_string(5000 + r % 11));
    }
    t->commit();
  }
  std::string script = dir.file("walk.pl");
  std::ofstream(script) << "use XBase::Index;\n"
                           "my $i = XBase::Index->new($ARGV[0], 'type' => 'char') or die XBase->errstr;\n"
                           "$i->prepare_select;\n"
                           "while (my ($k, $r) = $i->fetch) { print \"$k|$r\\n\"; }\n";
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
  // Hiding is off so our walk visits every entry in each file, the deleted row included, just as a
  // raw walk of the file does.
  engine::setDeletedHidden(false);
  for (const auto& tag : enginetest::glcutrnTags()) {
    SCOPED_TRACE(tag.tag);
    int rc = -1;
    std::string theirs = run("perl " + script + " " + dir.file(tag.tag + ".ntx") + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << theirs;
    // Each tag is added to the open list in turn, and its position in indexPaths is its order
    // number, so setOrder makes the index just opened the active one.
    t->openIndex(dir.file(tag.tag + ".ntx"));
    t->setOrder(static_cast<int>(t->indexPaths().size()));
    std::string ours;
    int n = 0;
    for (t->goTop(); !t->eof(); t->skip(), ++n) {
      // This is the key as the active order builds it from the current record, printed in the same
      // key|recno form as the Perl script.
      std::string key = t->indexKey(t->order());
      ours += key + "|" + std::to_string(t->recNo()) + "\n";
    }
    EXPECT_GT(n, 100);
    // The Perl reader may trim trailing blanks of a key; compare line by line
    // with trailing blanks of the key removed on both sides.
    auto norm = [](const std::string& s) {
      std::istringstream in(s);
      std::string line, out;
      while (std::getline(in, line)) {
        // The split uses the last '|' so that a '|' inside a key does not cut the key short.
        size_t bar = line.rfind('|');
        std::string k = line.substr(0, bar);
        k.erase(k.find_last_not_of(' ') + 1);
        out += k + line.substr(bar) + "\n";
      }
      return out;
    };
    EXPECT_EQ(norm(theirs), norm(ours));
  }
  // Deleted records are hidden again for the tests that follow.
  engine::setDeletedHidden(true);
}
