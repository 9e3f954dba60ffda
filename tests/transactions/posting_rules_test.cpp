// What every writer of the books refuses: a line on a general account, whose
// figures come from its children, and a line on an account the chart does
// not hold. Nothing of a refused voucher or document is written.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "datastore/catalogue.h"
#include "process/error.h"
#include "transactions/books_fixture.h"
#include "transactions/cash.h"
#include "transactions/documents.h"
#include "transactions/gl_rows.h"
#include "transactions/vouchers.h"

namespace transactions {
namespace {

using process::Value;
using testing::J;
namespace table = datastore::table;

// The helpers call the library functions directly rather than through call(), so a refusal
// surfaces as the thrown process::Error.
class PostingRules : public testing::BooksTest {
 protected:
  // The description of the error `write` raises ("" when it raises none).
  static std::string refusal(const std::function<void()>& write) {
    try {
      write();
    } catch (const process::Error& e) {
      // For example "ZEP 10005 Account 1000 is a general account", the form the cases below
      // expect.
      return e.subsystem() + " " + std::to_string(e.subCode()) + " " + e.description();
    }
    return "";
  }

  // A GL voucher with an allocated number that debits `debit` and credits `credit` 250 each.
  std::string voucher(const std::string& debit, const std::string& credit) {
    return refusal([&] {
      voucherAdd(env_, J(R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[
          {"acCode":")" + debit + R"(","dr":250,"cr":0,"description1":"a"},
          {"acCode":")" + credit + R"(","dr":0,"cr":250,"description1":"b"}]})"));
    });
  }
  // A receivable document of customer C1 debiting the control account 250, with one item crediting
  // `line`.
  std::string invoice(const std::string& control, const std::string& line) {
    return refusal([&] {
      documentAdd(Side::kReceivable, env_, J(R"({"journalCode":"AR","voucherCode":"","txDate":"2024-02-01",
          "custCode":"C1","invNo":"I1","acCode":")" + control + R"(","dr":250,"cr":0,"items":[
          {"acCode":")" + line + R"(","dr":0,"cr":250,"description":"x"}]})"));
    });
  }
  // A cash receipt (txType "D") from customer C1 into `bank`, with one item on `line` applied to
  // invoice I1.
  std::string receipt(const std::string& bank, const std::string& line) {
    return refusal([&] {
      cashAdd(env_, J(R"({"journalCode":"CH","voucherCode":"","txDate":"2024-02-01","txType":"D",
          "partyType":"C","partyCode":"C1","acCode":")" + bank + R"(","dr":250,"cr":0,"items":[
          {"acCode":")" + line + R"(","dr":0,"cr":250,"invNo":"I1"}]})"));
    });
  }
  // A single GL row written through txAdd on journal X.
  std::string row(const std::string& account) {
    return refusal([&] {
      txAdd(env_, J(R"({"acCode":")" + account + R"(","txDate":"2024-02-01","balance":250,"journalCode":"X"})"));
    });
  }
};

TEST_F(PostingRules, ALineOnAGeneralOrUnknownAccountIsRefusedAndNothingIsWritten) {
  const std::string general = "ZEP 10005 Account 1000 is a general account";
  const std::string unknown = "ZEP 10006 Account 9999 not found";
  const std::string deleted = "ZEP 10006 Account 4100 not found";
  struct Case {
    const char* what;
    std::function<std::string()> write;
    std::string expected;
  } cases[] = {
      {"voucher debit on a general account", [&] { return voucher("1000", "4000"); }, general},
      {"voucher credit on an unknown account", [&] { return voucher("1100", "9999"); }, unknown},
      {"voucher on a deleted account", [&] { return voucher("1100", "4100"); }, deleted},
      {"invoice on a general control account", [&] { return invoice("1000", "4000"); }, general},
      {"invoice line on an unknown account", [&] { return invoice("1100", "9999"); }, unknown},
      {"receipt into a general bank account", [&] { return receipt("1000", "1100"); }, general},
      {"receipt applied on an unknown account", [&] { return receipt("1200", "9999"); }, unknown},
      {"single row on a general account", [&] { return row("1000"); }, general},
      {"single row on an unknown account", [&] { return row("9999"); }, unknown},
  };
  // A deleted account is refused with the same code and wording as an unknown one.
  for (const Case& c : cases) EXPECT_EQ(c.write(), c.expected) << c.what;
  // No refused write leaves anything behind, neither GL rows nor rows of the document and cash
  // tables.
  for (const char* t : {table::GLCUTRN, table::AR, table::ARD, table::CH, table::CHD})
    EXPECT_EQ(rows(t), 0u) << t;
}

TEST_F(PostingRules, CommentLinesAndDetailAccountsPost) {
  EXPECT_EQ(voucher("1100", "4000"), "");
  EXPECT_EQ(refusal([&] {
              voucherAdd(env_, J(R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[
                  {"acCode":"1200","dr":5,"cr":0,"description1":"a"},
                  {"acCode":"C","dr":0,"cr":0,"description1":"a note"},
                  {"acCode":"4000","dr":0,"cr":5,"description1":"b"}]})"));
            }),
            "");
  EXPECT_EQ(invoice("1100", "4000"), "");
  EXPECT_EQ(receipt("1200", "1100"), "");
  // Two rows for the voucher, three for the one with a comment line (the "C" line with no amounts
  // still writes a row), two for the invoice and two for the receipt.
  EXPECT_EQ(rows(table::GLCUTRN), 2u + 3u + 2u + 2u);
}

TEST_F(PostingRules, AReplacementRefusedByTheRulesLeavesTheStoredOneAsItWas) {
  // GL, AR and CH keep separate counters, so each of these three writes gets "0000000001", the
  // code the replacements below name.
  ASSERT_EQ(voucher("1100", "4000"), "");
  ASSERT_EQ(invoice("1100", "4000"), "");
  ASSERT_EQ(receipt("1200", "1100"), "");
  size_t gl_rows = rows(table::GLCUTRN);
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/voucherupdate", R"({"journalCode":"GL","voucherCode":"0000000001","txDate":"2024-02-01","items":[
          {"acCode":"1000","dr":9,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":9,"description1":"b"}]})"},
      {"/arupdate", R"({"journalCode":"AR","voucherCode":"0000000001","txDate":"2024-02-01","custCode":"C1",
          "invNo":"I1","acCode":"1100","dr":9,"cr":0,"items":[{"acCode":"9999","dr":0,"cr":9,"description":"x"}]})"},
      {"/txupdate", R"({"_recordNo":"1","acCode":"9999"})"},
  };
  // Each replacement is refused: the voucher debits general account 1000, the invoice line and the
  // moved row use unknown account 9999.
  for (const Case& c : cases) EXPECT_EQ(call(c.path, c.body).status, 400) << c.path;
  EXPECT_EQ(rows(table::GLCUTRN), gl_rows);
  // No stored row was moved to 9999 or took the amount 9 from a refused replacement.
  Value stored = call("/txlist", "{}").json().get("data");
  for (const Value& row : stored.asList()) {
    EXPECT_NE(row.get("acCode").asText(), "9999");
    EXPECT_NE(std::abs(row.get("balance").asDouble()), 9);
  }
}

}  // namespace
}  // namespace transactions
