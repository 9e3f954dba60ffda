/*
 * Tests the saved-variable file reader. readXpfBytes parses bytes into an ordered map from names
 * to values, READXPF does the same from a path, and XPFGET looks a name up. Inputs are built with
 * XpfBuilder, either kept in memory or written by tempFile. The tests cover every value kind,
 * names compared without case, signature checks, cut-off files, damaged lengths and counts, and
 * Julian day numbers turned into dates.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/xpf.h"
#include "import/xpf_builder.h"
#include "process/error.h"

namespace {

using import::READXPF;
using import::XPFGET;
using import::testing::XpfBuilder;
using process::Date;
using process::Value;

std::string tempFile(const XpfBuilder& b) {
  // mkstemp fills in the XXXXXX and creates the file. The descriptor is closed at once, writeTo
  // rewrites the file, and each caller removes it.
  char tmpl[] = "/tmp/corvane-xpf-XXXXXX";
  int fd = ::mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  ::close(fd);
  b.writeTo(tmpl);
  return tmpl;
}

// One file with every kind of value, structured kinds in between scalars.
XpfBuilder everyKind() {
  XpfBuilder b;
  b.name("N_INT").integerValue(-42);
  b.name("N_DBL").doubleValue(12.5);
  b.name("D_2000").dateValue(2451545);
  b.name("D_1970").dateValue(2440588);
  b.name("D_EMPTY").dateValue(0);
  b.name("T_04").textValue("ab\xE9 ", 0x04);
  b.name("T_05").textValue("x", 0x05);
  b.name("T_13").textValue("", 0x13);
  b.name("L_0").logicalValue(0);
  b.name("L_1").logicalValue(1);
  b.name("L_2").logicalValue(2);
  b.name("NIL").noValue(0x00);
  b.name("NIL20").noValue(0x20);
  // An array holding a text, a nested array of two numbers, and an object.
  b.name("ARR").arrayOf(3).textValue("in").arrayOf(2).integerValue(1).doubleValue(2);
  b.objectOf("POINT", 2).memberName("X").integerValue(1).memberName("Y").arrayOf(1).logicalValue(1);
  b.name("AFTER_ARR").textValue("still in step");
  b.name("BLK0A").blockValue(0x0A, "code", 1);
  b.name("BLK09").blockValue(0x09, "", 0);
  b.name("OBJ").objectOf("CLS", 1).memberName("M").textValue("dropped");
  b.name("LAST").textValue("end");
  return b;
}

TEST(XpfReader, EveryTypeReadsAndStructuredKindsAreDropped) {
  Value vars = import::readXpfBytes(everyKind().bytes());
  ASSERT_TRUE(vars.isMap());
  // 19 names are written and each appears once, the dropped kinds included, as nulls.
  EXPECT_EQ(vars.asMap().size(), 19u);
  EXPECT_EQ(vars.get("N_INT").asInt(), -42);
  EXPECT_DOUBLE_EQ(vars.get("N_DBL").asDouble(), 12.5);
  // A double keeps its number of decimals: 12.5 has 1.
  EXPECT_EQ(vars.get("N_DBL").asNumber().decimals, 1);
  EXPECT_EQ(vars.get("D_2000").asDate(), (Date{2000, 1, 1}));
  EXPECT_EQ(vars.get("D_1970").asDate(), (Date{1970, 1, 1}));
  EXPECT_TRUE(vars.get("D_EMPTY").asDate().empty());
  EXPECT_EQ(vars.get("T_04").asText(), "ab\xE9 ");
  EXPECT_EQ(vars.get("T_05").asText(), "x");
  EXPECT_EQ(vars.get("T_13").asText(), "");
  EXPECT_FALSE(vars.get("L_0").asBool());
  EXPECT_TRUE(vars.get("L_1").asBool());
  // Only 1 reads as true; 0 and 2 both read as false.
  EXPECT_FALSE(vars.get("L_2").asBool());
  for (const char* dropped : {"NIL", "NIL20", "ARR", "BLK0A", "BLK09", "OBJ"}) {
    ASSERT_TRUE(vars.has(dropped)) << dropped;
    EXPECT_TRUE(vars.get(dropped).isNull()) << dropped;
  }
  EXPECT_EQ(vars.get("AFTER_ARR").asText(), "still in step");
  EXPECT_EQ(vars.get("LAST").asText(), "end");
  // The map keeps the order of the file.
  EXPECT_EQ(vars.asMap().entries().front().first, "N_INT");
}

TEST(XpfReader, NamesCompareIgnoringCaseAndLaterEntriesReplace) {
  XpfBuilder b;
  b.name("CO_NAME").textValue("first").name("OTHER").integerValue(1).name("co_Name").textValue("second");
  std::string path = tempFile(b);
  Value vars = READXPF(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(vars.isMap());
  // The later "co_Name" replaces the value in place: the size stays 2, the first key keeps its
  // first spelling, and the value is "second".
  EXPECT_EQ(vars.asMap().size(), 2u);
  EXPECT_EQ(vars.asMap().entries().front().first, "CO_NAME");
  EXPECT_EQ(XPFGET(vars, "co_name").asText(), "second");
  // Lookup ignores case only; a prefix of a name finds nothing.
  EXPECT_TRUE(XPFGET(vars, "co_nam").isNull());
}

TEST(XpfReader, MissingFileOrAnyChangedSignatureByteGivesNoResult) {
  // A missing file gives null, not an error.
  EXPECT_TRUE(READXPF("/nonexistent/AC.XBS").isNull());
  XpfBuilder b;
  b.name("A").integerValue(1);
  for (size_t i = 0; i < 12; ++i) {
    std::string bytes = b.bytes();
    // The low bit of each of the 12 signature bytes is flipped in turn, and every such change must
    // be refused. So must a file shorter than the signature.
    bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
    EXPECT_TRUE(import::readXpfBytes(bytes).isNull()) << "byte " << i;
  }
  EXPECT_TRUE(import::readXpfBytes(b.bytes().substr(0, 11)).isNull());
  EXPECT_TRUE(import::readXpfBytes(b.bytes()).isMap());
}

TEST(XpfReader, TruncatedFileKeepsTheCompleteEntriesBeforeTheCut) {
  XpfBuilder head;
  head.name("A").textValue("kept").name("B").integerValue(7);
  XpfBuilder whole = head;
  whole.name("C").doubleValue(1.25);
  // Every cut inside the last entry's fixed-size parts: its name length, the
  // reserved bytes, the type byte, the double and the bytes after it. (A cut
  // inside the one-byte name leaves a length the file cannot hold, which is
  // damage and tested below.)
  for (size_t cut = head.size(); cut < whole.size(); ++cut) {
    // At this cut the 4-byte name length is complete but the name byte is missing, which counts as
    // damage. Every other cut must keep A and B.
    if (cut == head.size() + 4) continue;
    Value vars = import::readXpfBytes(whole.bytes().substr(0, cut));
    ASSERT_TRUE(vars.isMap()) << cut;
    EXPECT_EQ(vars.asMap().size(), 2u) << cut;
    EXPECT_EQ(vars.get("B").asInt(), 7) << cut;
  }
}

// The stored bytes a case starts from are a complete entry "X" of the kind
// under test; each case damages it and names the error it must give.
TEST(XpfReader, DamagedValuesRaiseAnErrorNamingTheEntry) {
  struct Case {
    const char* what;
    XpfBuilder file;
    const char* message;
  };
  // Builder calls change the builder they are called on, so each case starts from a new one.
  auto file = [] { return XpfBuilder(); };
  std::vector<Case> cases;
  cases.push_back({"unknown type", file().name("GOOD").integerValue(1).name("X").type(0x1F).pad(20),
                   "X Unknown type: 0x1F"});
  cases.push_back({"unknown type inside an array",
                   file().name("ARR").arrayOf(3).integerValue(1).type(0x07).pad(20), "ARR[2/3] Unknown type: 0x07"});
  // 1 << 30 is 1073741824, far more than the bytes left.
  cases.push_back({"text longer than the file", file().name("X").type(0x04).integer(1 << 30).pad(3),
                   "X Invalid length: 1073741824"});
  cases.push_back({"negative text length", file().name("X").type(0x04).integer(-5).pad(3), "X Invalid length: -5"});
  cases.push_back({"array count larger than the file", file().name("X").arrayOf(2000000000).pad(3),
                   "X Invalid count: 2000000000"});
  XpfBuilder deep;
  deep.name("X");
  // 100 nested arrays must go past the reader's depth limit.
  for (int i = 0; i < 100; ++i) deep.arrayOf(1);
  deep.integerValue(1);
  cases.push_back({"nesting too deep", deep, "Nesting too deep"});
  for (const Case& c : cases) {
    try {
      import::readXpfBytes(c.file.bytes());
      ADD_FAILURE() << c.what << ": no error";
    } catch (const process::Error& e) {
      EXPECT_EQ(e.subsystem(), "XPF") << c.what;
      EXPECT_NE(e.description().find(c.message), std::string::npos) << c.what << ": " << e.description();
    }
  }
}

TEST(XpfReader, JulianDayNumbersFollowTheGregorianCalendar) {
  struct Case {
    int64_t jdn;
    Date date;
  };
  // Day 2451545 is 2000-01-01 and 2299161 is 1582-10-15. Day 0, a negative day and a day too large
  // all give an empty date.
  for (const Case& c : {Case{2451545, {2000, 1, 1}}, Case{2440588, {1970, 1, 1}}, Case{2451604, {2000, 2, 29}},
                        Case{2460676, {2024, 12, 31}}, Case{2299161, {1582, 10, 15}},
                        Case{1721426, {1, 1, 1}}, Case{0, {}}, Case{-5, {}}, Case{6000000, {}}})
    EXPECT_EQ(import::julianDayToDate(c.jdn), c.date) << c.jdn;
}

}  // namespace
