// The Journal on its own: one number space per journal code across vouchers
// and every kind of document, the all-or-nothing write, and numbers taken
// side by side by several writers.
#include "transactions/journal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/tables.h"
#include "masterdata/numbering.h"
#include "transactions/books_fixture.h"

namespace transactions {
namespace {

using process::Value;
namespace table = datastore::table;

// The tests compare whole 400 bodies from call() with this string, so subsystem, code and
// description must all match at once.
const std::string kAlreadyExists = testing::errorDocument(process::kAlreadyExists);

class JournalTest : public testing::BooksTest {
 protected:
  // Builds one row of journal "GL" dated 2024-02-01, with balance and fbalance set alike, so a
  // pair posted at +5 and -5 balances in both.
  GlRow line(const std::string& account, double amount, const std::string& number) {
    GlRow r;
    r.account = account;
    r.journal = "GL";
    r.number = number;
    r.date = *process::Date::parse("2024-02-01");
    r.balance = r.fbalance = {amount, 2};
    return r;
  }
  // Collects the voucherCode of each entry in the "data" list of a list answer; the vector's size
  // is the number of documents listed.
  std::vector<std::string> data(const testing::Answer& a) {
    std::vector<std::string> out;
    Value list = a.json().get("data");
    for (const Value& v : list.asList()) out.push_back(v.get("voucherCode").asText());
    return out;
  }
};

// A posted line reaches GLCUTRN only through commit(); leaving the Journal's scope without it
// discards the lines but keeps the taken number used.
TEST_F(JournalTest, NothingShowsBeforeTheCommitAndAJournalLeftUncommittedWritesNothing) {
  {
    Journal j(env_, "GL");
    // An empty code asks the counter for a number: with the counter at 0 the first is ten digits,
    // zero-padded, "0000000001".
    std::string number = j.takeNumber("");
    EXPECT_EQ(number, "0000000001");
    j.post(line("1100", 5, number));
    j.post(line("4000", -5, number));
    // post() alone writes nothing that a reader of GLCUTRN can see.
    EXPECT_EQ(rows(table::GLCUTRN), 0u);
    // Leaves without a commit: an error on the way.
  }
  EXPECT_EQ(rows(table::GLCUTRN), 0u);
  {
    Journal j(env_, "GL");
    std::string number = j.takeNumber("");
    // The number of the dropped write is not given again.
    EXPECT_EQ(number, "0000000002");
    j.post(line("1100", 5, number));
    j.post(line("4000", -5, number));
    j.commit();
  }
  // The two committed lines become exactly two rows.
  EXPECT_EQ(rows(table::GLCUTRN), 2u);
}

TEST_F(JournalTest, ALineRefusedPartWayLeavesTheLinesBeforeItUnwritten) {
  {
    Journal j(env_, "GL");
    // A sent code is taken as given instead of drawing from the counter.
    std::string number = j.takeNumber("7");
    j.post(line("1100", 5, number));
    // 1000 is a general account, so this line is refused; the line on 1100 posted before it must
    // not be written either.
    EXPECT_THROW(j.post(line("1000", -5, number)), process::Error);
  }
  EXPECT_EQ(rows(table::GLCUTRN), 0u);
  Journal j(env_, "GL");
  // Unlike a counter number, a sent number left uncommitted counts as free again.
  EXPECT_FALSE(j.numberInUse("7"));
}

TEST_F(JournalTest, PostingRefusalsNameTheAccount) {
  Journal j(env_, "GL");
  struct Case {
    const char* account;
    const char* refusal;  // "" when the account takes postings
  } cases[] = {
      {"1100", ""},
      {"C", ""},
      {"1000", "Account 1000 is a general account"},
      {"9999", "Account 9999 not found"},
      {"4100", "Account 4100 not found"},
      {"", "Account  not found"},
      {"110", "Account 110 not found"},
      {"11000", "Account 11000 not found"},
      {"12345678901", "Account 12345678901 not found"},
  };
  // refusal() gives nothing for an account that takes postings, "C" included; codes are matched
  // exactly, so 110 (shorter than 1100), 11000 (longer) and the deleted 4100 all read as not
  // found, and an empty code leaves two spaces in the text.
  for (const Case& c : cases) {
    std::optional<process::Error> e = j.refusal(c.account);
    EXPECT_EQ(e ? e->description() : "", c.refusal) << c.account;
    if (e) {
      // Every refusal is reported under subsystem "ZEP".
      EXPECT_EQ(e->subsystem(), "ZEP") << c.account;
    }
  }
}

// Numbers 5, 7, 8 and 9 are each taken once, by a voucher, a receivable document, a cash document
// and a payable document, all in journal X; every kind must then refuse all four.
TEST_F(JournalTest, ASentNumberInUseByAnyKindOfDocumentIsRefused) {
  auto voucher = [](const std::string& n) {
    return R"({"journalCode":"X","voucherCode":")" + n + R"(","txDate":"2024-02-01","items":[
        {"acCode":"1200","dr":1,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":1,"description1":"b"}]})";
  };
  ASSERT_EQ(call("/voucheradd", voucher("5")).status, 200);
  // ar() sends journal "x" in lower case, yet its numbers clash with those of "X", so the test
  // expects both to be one journal.
  auto ar = [](const std::string& n) {
    return R"({"journalCode":"x","voucherCode":")" + n + R"(","txDate":"2024-02-01","custCode":"K","invNo":"I"})";
  };
  auto ap = [](const std::string& n) {
    return R"({"journalCode":"X","voucherCode":")" + n + R"(","txDate":"2024-02-01","vendCode":"V","acCode":"2000"})";
  };
  auto ch = [](const std::string& n) {
    return R"({"journalCode":"X","voucherCode":")" + n + R"(","txDate":"2024-02-01","txType":"D","partyType":"C",
        "partyCode":"K","acCode":"1200"})";
  };
  // A text-only receivable document posts no GL row, yet its number is taken.
  ASSERT_EQ(call("/aradd", ar("7")).status, 200);
  ASSERT_EQ(call("/chadd", ch("8")).status, 200);
  ASSERT_EQ(call("/apadd", ap("9")).status, 200);
  // The refused attempts below must not add a single GL row to this count.
  size_t gl_rows = rows(table::GLCUTRN);
  for (std::string n : {"5", "7", "8", "9"}) {
    EXPECT_EQ(call("/aradd", ar(n)).body, kAlreadyExists) << n;
    EXPECT_EQ(call("/apadd", ap(n)).body, kAlreadyExists) << n;
    EXPECT_EQ(call("/chadd", ch(n)).body, kAlreadyExists) << n;
    EXPECT_EQ(call("/voucheradd", voucher(n)).body, kAlreadyExists) << n;
  }
  EXPECT_EQ(rows(table::GLCUTRN), gl_rows);
  // Each list still holds only the one document added above.
  EXPECT_EQ(data(call("/arlist", "{}")).size(), 1u);
  EXPECT_EQ(data(call("/aplist", "{}")).size(), 1u);
  EXPECT_EQ(data(call("/chlist", "{}")).size(), 1u);
  // Allocation skips the taken numbers: the counter stood at 0.
  EXPECT_EQ(call("/chadd", ch("")).json().get("data").get("voucherCode").asText(), "0000000001");
  // The cash document took 1, so the voucher gets 2.
  EXPECT_EQ(call("/voucheradd", voucher("")).json().get("data").get("voucherCode").asText(), "0000000002");
}

// Four threads add 25 writes each; odd ones add vouchers, even ones receivable documents with a
// debit on 1100 and a credit item on 4000, so every write posts two GL rows from the one GL
// counter.
TEST_F(JournalTest, WritersSideBySideTakeEveryNumberOnce) {
  constexpr int kWriters = 4, kEach = 25;
  std::vector<std::vector<std::string>> taken(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Vouchers and documents draw on one counter.
        std::string body = w % 2 ? R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[
            {"acCode":"1100","dr":1,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":1,"description1":"b"}]})"
                                 : R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","custCode":"K",
            "invNo":"I","acCode":"1100","dr":1,"items":[{"acCode":"4000","dr":0,"cr":1,"description":"b"}]})";
        testing::Answer a = call(w % 2 ? "/voucheradd" : "/aradd", body);
        if (a.status == 200) taken[w].push_back(a.json().get("data").get("voucherCode").asText());
        else ADD_FAILURE() << a.body;
      }
      // Called on each writer thread before it ends.
      datastore::closeAllTables();
    });
  for (std::thread& t : writers) t.join();
  std::set<std::string> all;
  for (const auto& numbers : taken) all.insert(numbers.begin(), numbers.end());
  // 100 distinct numbers means no number was handed out twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kWriters * kEach));
  // The set orders the zero-padded strings numerically, and with 100 distinct numbers the highest
  // being the 100th means none was skipped.
  EXPECT_EQ(*all.rbegin(), masterdata::documentNumber(kWriters * kEach));
  // Two rows per write: 4 × 25 × 2 = 200.
  EXPECT_EQ(rows(table::GLCUTRN), static_cast<size_t>(kWriters * kEach * 2));
}

}  // namespace
}  // namespace transactions
