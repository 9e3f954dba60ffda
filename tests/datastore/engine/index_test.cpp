// Key expressions, seeks and the start-up checks of index files.
#include <gtest/gtest.h>

#include <fstream>

#include "datastore/engine/errors.h"
#include "datastore/engine/index_check.h"
#include "datastore/engine/key_expr.h"
#include "datastore/engine/table.h"
#include "engine_test_support.h"
#include "process/error.h"

namespace engine = datastore::engine;
using testsupport::TempDir;

namespace {

// One fixture row; appended in array order, so the n-th entry becomes record n.
struct Row {
  const char* acct;
  const char* ccy;
  const char* date;
  const char* jrn;
  const char* voucher;
  int seq;
  double bal;
};

// Rows 1 and 2 share journal GL and voucher 0000000001, and rows 3 and 5 share GL and 0000000002,
// so the unique tag keeps four entries. Row 4 has an empty date. Row 6 differs from row 5 only in
// the lower-case currency, so byte ordering can be observed.
const Row kRows[] = {
    {"1000", "USD", "20240301", "GL", "0000000001", 1, 100},  {"2000", "USD", "20240301", "GL", "0000000001", 2, -100},
    {"1000", "EUR", "20240215", "GL", "0000000002", 1, 50},   {"3000", "USD", "", "AP", "0000000001", 1, 7.25},
    {"1000", "USD", "20240105", "GL", "0000000002", 2, -50},  {"1000", "usd", "20240105", "GL", "0000000003", 1, 1},
};

// The rows go in before any index exists, so each createIndex builds its tag from all six records.
void fillGlcutrn(const TempDir& dir) {
  engine::createTable(dir.file("GLCUTRN.dbf"), enginetest::glcutrnStructure());
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kExclusive);
  for (const auto& r : kRows) {
    ASSERT_TRUE(t->append());
    t->putString("JACCT", r.acct);
    t->putString("JCURCY", r.ccy);
    t->putDate("JADATE", r.date);
    t->putString("JJRNCODE", r.jrn);
    t->putString("JVOUCHER", r.voucher);
    t->putNumber("JSEQ", r.seq);
    t->putNumber("JBAL", r.bal);
  }
  for (const auto& tag : enginetest::glcutrnTags())
    t->createIndex(dir.file(tag.tag + ".ntx"), tag.expression, tag.unique);
}

// GLCUACC's key is 21 bytes: max_item 30.
constexpr size_t maxItemFor21() { return 30; }

// Returns the sub-code of a process::Error thrown by fn, or 0 when nothing is thrown; any other
// exception type passes straight through to the test.
int errorCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const process::Error& e) {
    return e.subCode();
  }
  return 0;
}

// Collects record numbers from the top of the active order to EOF, so the result shows both the
// order and which records are visible.
std::vector<uint32_t> walk(engine::Table& t) {
  std::vector<uint32_t> out;
  for (t.goTop(); !t.eof(); t.skip()) out.push_back(t.recNo());
  return out;
}

}  // namespace

// Each record string is a one-byte flag followed by the fields at their widths (6, 8, 5, 2). The
// cases show that: Upper changes only ASCII letters (the two é bytes stay); an empty or all-zero
// date yields 8 spaces; STR rounds 2.5 to "  3"; a blank number gives "  0"; 999.0 in width 2
// overflows to "**"; and spaces and case inside the expression do not matter.
TEST(KeyExpressions, TheFourFormsBuildFixedLengthKeys) {
  engine::Structure s = {{"NAME", 'C', 6, 0}, {"DAY", 'D', 8, 0}, {"SEQ", 'N', 5, 1}, {"CODE", 'C', 2, 0}};
  struct Case {
    const char* expr;
    std::string record;  // flag + NAME + DAY + SEQ + CODE
    std::string key;
  } cases[] = {
      {"NAME", " bank  20240301  2.0AB", "bank  "},
      {"Upper(NAME)", " bank\xc3\xa9 20240301  2.0AB", "BANK\xc3\xa9"},
      {"UPPER(NAME)+CODE", " Bank  20240301  2.0ab", "BANK  ab"},
      {"DTOS(DAY)+CODE", std::string(" x     ") + "        " + "  2.0AB", "        AB"},
      {"dtos(day)", " x     00000000  2.0AB", "        "},
      {"CODE+STR(SEQ,3)", " x     20240301  2.5AB", "AB  3"},
      {"STR(SEQ,3)", " x     20240301     AB", "  0"},
      {"STR(SEQ,2)", " x     20240301999.0AB", "**"},
      {"CODE + STR( SEQ , 4 )", " x     20240301 -2.0AB", "AB  -2"},
  };
  // The length check pins the key width to the expression alone: NAME gives 6, DTOS gives 8, and
  // STR(x,n) gives n, whatever the record holds.
  for (const auto& c : cases) {
    engine::KeyExpr e(c.expr, s);
    std::string key;
    e.build(c.record.data(), key);
    EXPECT_EQ(key, c.key) << c.expr;
    EXPECT_EQ(e.length(), c.key.size()) << c.expr;
  }
}

// The refused forms are: an empty or unknown name, unsupported functions, STR without a valid
// width, functions applied to the wrong field type, a dangling '+', '-', a logical field and an
// unclosed parenthesis.
TEST(KeyExpressions, OtherFormsAreRefusedClearly) {
  engine::Structure s = {{"NAME", 'C', 6, 0}, {"DAY", 'D', 8, 0}, {"SEQ", 'N', 5, 1}, {"FLAG", 'L', 1, 0}};
  for (const char* bad : {"", "NOPE", "LOWER(NAME)", "DTOC(DAY)", "STR(SEQ)", "STR(SEQ,x)", "UPPER(SEQ)",
                          "DTOS(NAME)", "STR(NAME,3)", "NAME+", "NAME-DAY", "FLAG", "SUBSTR(NAME,1,2)", "UPPER(NAME"}) {
    // The temporary KeyExpr exists only to throw. If it were accepted, errorCode would return 0
    // and the expectation would fail.
    EXPECT_EQ(errorCode([&] { engine::KeyExpr(bad, s); }), engine::kErrKeyExpression) << bad;
  }
}

// Index numbers follow the order of openIndex calls: 1 is GLCUSEQ, 3 is GLCUACC and 4 is GLCUDATE.
// Record 2's key is "GL" padded to 15, then the voucher, then STR(2,3) = "  2". Record 4's key is
// 10 + 3 + 8 = 21 bytes, with the blank date as the last 8.
TEST(Indexes, CatalogueKeysAreBuiltAsTheCatalogueDescribes) {
  TempDir dir;
  fillGlcutrn(dir);
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
  for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
  t->goTo(2);
  EXPECT_EQ(t->indexKey(1), "GL" + std::string(13, ' ') + "0000000001" + "  2");
  t->goTo(4);
  EXPECT_EQ(t->indexKey(3), "3000      USD        ") << "an empty date gives 8 spaces";
  EXPECT_EQ(t->indexExpression(1), "JJRNCODE+JVOUCHER+STR(JSEQ,3)");
  EXPECT_EQ(engine::readIndexExpression(dir.file("GLCUACC.ntx")), "JACCT+JCURCY+DTOS(JADATE)");
  EXPECT_EQ(t->indexTag(4), "GLCUDATE");
  EXPECT_EQ(t->order(), 1) << "the first index opened is the active order";
}

// setOrder matches tag names without regard to case and returns the order number. An unknown name
// returns 0 and keeps the previous order. Under GLCUDATE, records 5 and 6 have equal keys ("1000"
// + 20240105) and come in record order. Record 4's blank date still sorts last, because its
// account 3000 is the highest.
TEST(Indexes, OrdersSeeksAndShortKeysFollowTheKeyBytes) {
  TempDir dir;
  fillGlcutrn(dir);
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
  for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
  EXPECT_EQ(t->setOrder("glcudate"), 4);
  EXPECT_EQ(walk(*t), (std::vector<uint32_t>{5, 6, 3, 1, 2, 4}));
  EXPECT_EQ(t->setOrder("GLCUUNQ"), 2);
  // Of each duplicate journal-and-voucher pair, the first record stays (1 rather than 2, 3 rather
  // than 5), and AP sorts before GL.
  EXPECT_EQ(walk(*t), (std::vector<uint32_t>{4, 1, 3, 6})) << "one entry per journal and voucher";
  EXPECT_EQ(t->setOrder("NOSUCH"), 0);
  EXPECT_EQ(t->order(), 2);

  // GLCUACC key order over the fixture is 3 (EUR), 5 (USD 20240105), 1 (USD 20240301), 6 ("usd"),
  // 2 (account 2000) and 4 (account 3000).
  t->setOrder("GLCUACC");
  struct Case {
    std::string key;
    bool soft;
    bool found;
    uint32_t recno;  // 0: EOF
  } cases[] = {
      {"1000", false, true, 3},                 // shortest key: first of the run ("EUR" < "USD")
      {"1000      USD", false, true, 5},        // lower date first
      {"1000      USD20240301", false, true, 1},
      {"1000      USD20240302", false, false, 0},
      {"1000      USD20240302", true, false, 6},  // soft: the next key ("u" sorts after "U")
      {"1500", true, false, 2},
      {"9", false, false, 0},
      {"9", true, false, 0},
      {"1000      usd", false, true, 6},        // keys compare as bytes: lower case sorts after
      {"", false, true, 3},
  };
  // A seek matches the given bytes as a prefix of the key. A soft seek that misses stops on the
  // next higher key, or at EOF when there is none, and reports found false. The empty key matches
  // the first entry.
  for (const auto& c : cases) {
    bool found = t->seek(c.key, c.soft);
    EXPECT_EQ(found, c.found) << "'" << c.key << "' soft " << c.soft;
    EXPECT_EQ(t->found(), c.found) << c.key;
    if (c.recno == 0) {
      EXPECT_TRUE(t->eof()) << c.key;
    } else {
      EXPECT_EQ(t->recNo(), c.recno) << "'" << c.key << "' soft " << c.soft;
    }
  }
  // Walking on from a seek continues in key order.
  ASSERT_TRUE(t->seek("1000      USD"));
  // The seek of "1000      USD" lands on record 5. One step forward reaches record 1, and two
  // steps back pass record 5 to reach record 3.
  t->skip();
  EXPECT_EQ(t->recNo(), 1u);
  t->skip(-2);
  EXPECT_EQ(t->recNo(), 3u);
}

// Record 3 heads the "1000" run in GLCUACC. Once it is deleted, the seek falls through to record 5
// and the walk sees 5 of the 6 records.
TEST(Indexes, SeeksSkipDeletedRecordsWhileTheSwitchIsOn) {
  TempDir dir;
  fillGlcutrn(dir);
  auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
  t->openIndex(dir.file("GLCUACC.ntx"));
  t->goTo(3);
  ASSERT_TRUE(t->lockRecord());
  t->deleteRecord();
  t->unlock();
  ASSERT_TRUE(t->seek("1000"));
  EXPECT_EQ(t->recNo(), 5u);
  EXPECT_EQ(walk(*t).size(), 5u);
  engine::setDeletedHidden(false);
  ASSERT_TRUE(t->seek("1000"));
  EXPECT_EQ(t->recNo(), 3u);
  EXPECT_TRUE(t->deleted());
  engine::setDeletedHidden(true);
}

// Record 2 is re-keyed to account 0500 under a lock, and a new record 7 gets account 0400. Both
// now sort ahead of all the 1000 keys, so the top of GLCUACC is 7 and then 2.
TEST(Indexes, EveryOpenIndexFollowsKeyChangesAndAppends) {
  TempDir dir;
  fillGlcutrn(dir);
  {
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kShared);
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    t->setOrder("GLCUACC");
    ASSERT_TRUE(t->seek("2000"));
    ASSERT_TRUE(t->lockRecord());
    t->putString("JACCT", "0500");
    t->putDate("JADATE", "20231231");
    ASSERT_TRUE(t->append());
    t->putString("JACCT", "0400");
    t->putString("JJRNCODE", "CR");
    t->commit();
    t->goTop();
    EXPECT_EQ(t->recNo(), 7u);
    t->skip();
    EXPECT_EQ(t->recNo(), 2u);
  }
  // The table closes at the end of the block. After that, the full walk must agree with the
  // records, and the cheap start-up check must pass without walking.
  for (const auto& tag : enginetest::glcutrnTags()) {
    auto check = engine::verifyIndex(dir.file("GLCUTRN.dbf"), dir.file(tag.tag + ".ntx"));
    EXPECT_TRUE(check.current) << tag.tag << ": " << check.problem;
    auto cheap = engine::checkIndex(dir.file("GLCUTRN.dbf"), dir.file(tag.tag + ".ntx"), tag.expression);
    EXPECT_TRUE(cheap.current) << tag.tag;
    EXPECT_FALSE(cheap.walked) << tag.tag << ": a clean close needs no walk";
  }
}

// A missing file and a mismatched expression both fail the cheap check.
TEST(IndexChecks, DamageAndMismatchesAreDetected) {
  TempDir dir;
  fillGlcutrn(dir);
  std::string table = dir.file("GLCUTRN.dbf"), ntx = dir.file("GLCUACC.ntx");
  const std::string expr = "JACCT+JCURCY+DTOS(JADATE)";
  EXPECT_FALSE(engine::checkIndex(table, dir.file("NONE.ntx"), expr).current);
  EXPECT_FALSE(engine::checkIndex(table, ntx, "JACCT+DTOS(JADATE)").current) << "another expression";

  std::ifstream in(ntx, std::ios::binary);
  std::string good((std::istreambuf_iterator<char>(in)), {});
  in.close();
  // Each damaged copy starts again from the intact bytes, so one case's damage never carries into
  // the next.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  // The first page starts at 1024 and begins with a 2-byte count. With max_item 30, it holds 31
  // two-byte slots, so the first item starts at 1024 + 2 + 62 = 1088. The item's record number is
  // at +4 and its first key byte is at +8.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", good.substr(0, 1500)},
      {"bad signature", patched(0, std::string("\x09\x00", 2))},
      {"root outside the file", patched(4, std::string("\x00\x40\x00\x00", 4))},
      {"record number swapped", patched(1024 + 2 + 2 * (maxItemFor21() + 1) + 4, std::string("\x09\x00\x00\x00", 4))},
      {"key bytes changed", patched(1024 + 2 + 2 * (maxItemFor21() + 1) + 8, "9")},
      {"page count too large", patched(1024, std::string("\xff\x00", 2))},
  };
  for (const auto& c : cases) {
    std::ofstream(ntx, std::ios::binary | std::ios::trunc) << c.bytes;
    // A foreign or damaged file gets the full walk and fails it.
    auto check = engine::verifyIndex(table, ntx);
    EXPECT_FALSE(check.current) << c.what;
    EXPECT_FALSE(check.problem.empty()) << c.what;
    // Opening and walking the damaged file may throw. Any process::Error must come from the DBFNTX
    // subsystem, and any other exception type fails the test.
    auto t = engine::Table::open(table, engine::OpenMode::kShared);
    try {
      t->openIndex(ntx);
      t->goTop();
      while (!t->eof()) t->skip();  // must not crash; may raise the engine error
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), "DBFNTX") << c.what;
    }
  }
}

// No index is open while JACCT changes, so GLCUACC keeps record 1's old key. The full walk names
// that exact mismatch.
TEST(IndexChecks, AnIndexBuiltOverAnotherTableIsStale) {
  TempDir dir;
  fillGlcutrn(dir);
  std::string table = dir.file("GLCUTRN.dbf");
  {
    auto t = engine::Table::open(table, engine::OpenMode::kExclusive);
    t->goTo(1);
    t->putString("JACCT", "7777");  // no index open: the files fall behind
  }
  auto check = engine::verifyIndex(table, dir.file("GLCUACC.ntx"));
  EXPECT_FALSE(check.current);
  EXPECT_EQ(check.problem, "entry key differs from its record");
}

// 6000 uncommitted exclusive appends follow the six fixture rows, giving 6006 entries. Walking
// GLCUDATE before the table closes shows that the order sees pages not yet written out.
// (i*7919)%300 spreads the accounts across the tree.
TEST(Indexes, ExclusiveBulkAppendsWithoutCommitsKeepEveryIndexSound) {
  TempDir dir;
  engine::setSyncOnCommit(false);
  fillGlcutrn(dir);
  {
    auto t = engine::Table::open(dir.file("GLCUTRN.dbf"), engine::OpenMode::kExclusive);
    for (const auto& tag : enginetest::glcutrnTags()) t->openIndex(dir.file(tag.tag + ".ntx"));
    for (int i = 0; i < 6000; ++i) {
      ASSERT_TRUE(t->append());
      t->putString("JACCT", std::to_string(1000 + (i * 7919) % 300));
      t->putString("JJRNCODE", i % 2 ? "GL" : "AR");
      t->putString("JVOUCHER", std::to_string(i / 3));
      t->putNumber("JSEQ", i % 3);
      t->putDate("JADATE", "202403" + std::to_string(10 + i % 19));
    }
    // Reading back through the order before anything was flushed.
    t->setOrder("GLCUDATE");
    uint32_t n = 0;
    for (t->goTop(); !t->eof(); t->skip()) ++n;
    EXPECT_EQ(n, 6006u);
  }
  for (const auto& tag : enginetest::glcutrnTags()) {
    auto check = engine::verifyIndex(dir.file("GLCUTRN.dbf"), dir.file(tag.tag + ".ntx"));
    EXPECT_TRUE(check.current) << tag.tag << ": " << check.problem;
  }
  engine::setSyncOnCommit(true);
}
