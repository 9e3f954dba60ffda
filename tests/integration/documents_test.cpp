// Receivable and payable documents, cash receipts and payments, and the
// party activity reports over HTTP: small books worked out by hand, the
// errors of every endpoint, collisions between kinds of documents, access
// rights and concurrent writers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "integration/env_tables.h"
#include "integration/suites.h"
#include "process/json.h"
#include "process/utils.h"

using itest::J;
using itest::Response;
using process::Value;

namespace {

// Each of these error texts is compared with the whole response body, so a refused request must
// answer with exactly the shared text and nothing more.
const std::string& kInvalid = itest::errdoc::kInvalidRequest;
const std::string& kNotFound = itest::errdoc::kNotFound;
const std::string& kExists = itest::errdoc::kAlreadyExists;
const std::string& kDenied = itest::errdoc::kAccessDenied;
const std::string& kBadDate = itest::errdoc::kApiInvalidDate;
const std::string& kOutOfBalance = itest::errdoc::kOutOfBalance;
const std::string& kLocked = itest::errdoc::kLockDate;

// The items of a list value.
std::vector<Value> L(const Value& list) { return list.asList().items; }

// The tests count voucher numbers from 0000000001 and expect the ledger to sum from zero, so each
// test relies on starting from an empty book.
class Documents : public itest::EnvironmentPerTest {
 protected:
  // The base SetUp must run first, because call needs the test's environment. The five accounts
  // are the debtors, bank, creditors, sales and supplies accounts that every document below posts
  // to. A failed add stops the setup.
  void SetUp() override {
    EnvironmentPerTest::SetUp();
    for (const char* a : {R"({"acCode":"1100","acName1":"Debtors"})", R"({"acCode":"1200","acName1":"Bank"})",
                          R"({"acCode":"2100","acName1":"Creditors"})", R"({"acCode":"4000","acName1":"Sales"})",
                          R"({"acCode":"5000","acName1":"Supplies"})"})
      ASSERT_EQ(call("/accountadd", a).status, 200);
  }

  // The answer's "data" of a call that must succeed.
  Value ok(const std::string& path, const std::string& json) {
    // EXPECT rather than ASSERT lets the test go on after a failed call. The message carries the
    // path, the request and the body to show which step broke.
    Response r = call(path, json);
    EXPECT_EQ(r.status, 200) << path << " " << json << "\n" << r.body;
    return r.json().get("data");
  }

  // Every GL row's balance summed per account, and "*" for all of them.
  std::map<std::string, double> ledger() {
    // Sums are rounded to cents only after all rows are added, so float drift cannot break the
    // exact map comparison. For example, the rows 480 and -480 give 1200:480, 1100:-480 and "*":0.
    // A "*" of 0 means every posting was balanced.
    std::map<std::string, double> sums;
    for (const Value& row : L(ok("/txlist", "{}"))) {
      sums[row.get("acCode").asText()] += row.get("balance").asDouble();
      sums["*"] += row.get("balance").asDouble();
    }
    for (auto& [k, v] : sums) v = std::round(v * 100) / 100;
    return sums;
  }

  // voucher number -> outstanding, as the list shows them.
  std::map<std::string, double> outstanding(const std::string& path, const std::string& json = "{}") {
    // The map is keyed by voucher number alone. Two listed documents with the same number in
    // different journals would share one entry, so tests that use it keep their numbers distinct.
    std::map<std::string, double> out;
    for (const Value& d : L(ok(path, json)))
      out[d.get("voucherCode").asText()] = d.get("outstanding").asDouble();
    return out;
  }

  // invoice number -> outstanding of the party's entries in an activity report.
  std::map<std::string, double> activity(const std::string& path, const std::string& json = "{}") {
    // The report's "data" wraps a second "data" list of parties. Invoices are keyed by number
    // across all parties, and a later party's entry overwrites an earlier one. Money on account
    // shows up under the empty key "".
    std::map<std::string, double> out;
    for (const Value& party : L(ok(path, json).get("data")))
      for (const Value& inv : party.get("invoices").asList())
        out[inv.get("invNo").asText()] = inv.get("outstanding").asDouble();
    return out;
  }

  // The GL rows of one journal code and number: "account amount type description".
  std::vector<std::string> glRows(const std::string& journal, const std::string& number) {
    // Rows are kept in the order /txlist returns them. NTRIM prints the balance with two decimals,
    // for example "1000.00". A row with an empty account starts with a space, as in " 0.00 AP
    // 2024-05-02".
    std::vector<std::string> rows;
    for (const Value& row : L(ok("/txlist", "{}")))
      if (row.get("journalCode").asText() == journal && row.get("voucherCode").asText() == number)
        rows.push_back(row.get("acCode").asText() + " " + process::NTRIM(row.get("balance").asNumber()) + " " +
                       row.get("type").asText() + " " + row.get("description1").asText() + " " +
                       row.get("txDate").asText());
    return rows;
  }

  // A customer receipt in journal CR for party K1. The bank account 1200 is debited by the amount,
  // and one item credits debtors 1100 by the same amount against inv_no. The amount and discount
  // are spliced in raw, so they must be valid JSON numbers, such as "480" and "-20".
  static std::string receipt(const std::string& date, const std::string& amount, const std::string& inv_no,
                             const std::string& discount = "0") {
    return R"({"journalCode":"CR","voucherCode":"","txDate":")" + date +
           R"(","txType":"D","partyType":"C","partyCode":"K1","acCode":"1200","cheque":"Q7","dr":)" + amount +
           R"(,"items":[{"acCode":"1100","dr":0,"cr":)" + amount + R"(,"invNo":")" + inv_no +
           R"(","discounted":)" + discount + "}]}";
  }
  // A sales document for K1 on debtors 1100, with dr and cr swapped onto a single sales line so it
  // always balances. Passing "1000","0" gives an invoice and "0","200" a credit note. The journal
  // is sent as lower-case "sj".
  static std::string invoice(const std::string& date, const std::string& inv_no, const std::string& dr,
                             const std::string& cr) {
    return R"({"journalCode":"sj","voucherCode":"","txDate":")" + date + R"(","custCode":"K1","custName":"Kappa Ltd",
        "invNo":")" + inv_no + R"(","invDate":")" + date + R"(","dueDate":"2024-04-30","acCode":"1100",
        "description":"Goods","dr":)" + dr + R"(,"cr":)" + cr + R"(,"items":[{"acCode":"4000","dr":)" + cr +
           R"(,"cr":)" + dr + R"(,"description":"Sales"}]})";
  }
};

TEST_F(Documents, ReceivableBookWorkedOutByHand) {
  // An invoice of 1000, then a credit note of 200 under the same invoice number.
  Value inv = ok("/aradd", invoice("2024-03-01", "INV1", "1000", "0"));
  // The answer names the journal "SJ" although the request said "sj", and the first number is
  // padded to ten digits.
  EXPECT_EQ(inv.get("journalCode").asText(), "SJ");
  EXPECT_EQ(inv.get("voucherCode").asText(), "0000000001");
  EXPECT_EQ(inv.get("custName").asText(), "Kappa Ltd");
  // A named account's name comes back with a trailing space. Account 4999, added with no name,
  // shows just " ", and the text code C shows an empty name.
  EXPECT_EQ(inv.get("acName").asText(), "Debtors ");
  EXPECT_EQ(inv.get("items").asList()[0].get("cr").asDouble(), 1000);
  // Adding the invoice with custName is enough for the customer K1 to be found afterwards.
  EXPECT_EQ(ok("/customerget", R"({"custCode":"K1"})").get("custName").asText(), "Kappa Ltd");
  // Both rows carry type AR and the document date. The debtors row takes the header's description,
  // and the sales row takes its line's description.
  EXPECT_EQ(glRows("SJ", "0000000001"),
            (std::vector<std::string>{"1100 1000.00 AR Goods 2024-03-01", "4000 -1000.00 AR Sales 2024-03-01"}));
  ok("/aradd", invoice("2024-03-05", "INV1", "0", "200"));
  // The list keeps the invoice and the credit note as separate documents. The activity report
  // groups them by invoice number: 1000 - 200 = 800.
  EXPECT_EQ(outstanding("/arlist"), (std::map<std::string, double>{{"0000000001", 1000}, {"0000000002", -200}}));
  EXPECT_EQ(activity("/customeractivity"), (std::map<std::string, double>{{"INV1", 800}}));

  // A receipt of 480 with a discount of 20 takes 500 off the invoice; the
  // discount is not posted.
  Value r = ok("/chadd", receipt("2024-03-10", "480", "INV1", "-20"));
  EXPECT_EQ(r.get("partyName").asText(), "Kappa Ltd");
  // The bank row's description is the party name joined to the cheque, and the debtors row's is
  // the party name joined to the invoice number.
  EXPECT_EQ(glRows("CR", "0000000001"), (std::vector<std::string>{"1200 480.00 R Kappa Ltd-Q7 2024-03-10",
                                                                  "1100 -480.00 R Kappa Ltd-INV1 2024-03-10"}));
  EXPECT_EQ(outstanding("/arlist"), (std::map<std::string, double>{{"0000000001", 500}, {"0000000002", -700}}));
  Value k1 = L(ok("/customeractivity", "{}").get("data"))[0];
  // The invoice entry's amount is the sum of its documents (1000 - 200 = 800). Each line keeps its
  // own outstanding, and the receipt line shows the full 500 it applied. All numbers print with
  // two decimals.
  EXPECT_EQ(process::jsonEncode(k1.get("invoices")),
            R"([{"invNo":"INV1","invDate":"2024-03-01","dueDate":"2024-04-30","amount":800.00,"outstanding":300.00,)"
            R"("items":[{"invNo":"INV1","date":"2024-03-01","dueDate":"2024-04-30","txType":"","amount":1000.00,)"
            R"("outstanding":500.00},{"invNo":"INV1","date":"2024-03-05","dueDate":"2024-04-30","txType":"",)"
            R"("amount":-200.00,"outstanding":-200.00},{"date":"2024-03-10","invNo":"INV1","txType":"D",)"
            R"("amount":-500.00,"outstanding":0.00}]}])");

  // Money on account, an overpaid second invoice and a receipt for an
  // invoice number no document carries.
  ok("/chadd", receipt("2024-03-12", "100", ""));
  // With no invoice number, the debtors row's description is just the party name, with no "-"
  // suffix.
  EXPECT_EQ(glRows("CR", "0000000002")[1], "1100 -100.00 R Kappa Ltd 2024-03-12");
  ok("/aradd", invoice("2024-03-15", "INV2", "300", "0"));
  ok("/chadd", receipt("2024-03-16", "350", "INV2"));
  ok("/chadd", receipt("2024-03-20", "70", "X9"));
  // A receipt for X9, a number no document carries, adds nothing to the list of documents. INV2
  // (0000000003) shows 300 - 350 = -50.
  EXPECT_EQ(outstanding("/arlist"), (std::map<std::string, double>{
                                        {"0000000001", 500}, {"0000000002", -700}, {"0000000003", -50}}));
  // With paid documents left out, only the first invoice, still owed 500, remains.
  EXPECT_EQ(outstanding("/arlist", R"({"includesPaid":false})"),
            (std::map<std::string, double>{{"0000000001", 500}}));
  // The report lists every invoice number seen, documented or not. The on-account 100 and the X9
  // 70 both appear as negative entries.
  EXPECT_EQ(activity("/customeractivity"),
            (std::map<std::string, double>{{"INV1", 300}, {"INV2", -50}, {"", -100}, {"X9", -70}}));
  Value invoices = L(ok("/customeractivity", "{}").get("data"))[0].get("invoices");
  std::vector<std::string> order;
  for (const Value& e : invoices.asList()) order.push_back(e.get("invNo").asText() + "@" + e.get("invDate").asText());
  // Here, entries backed by a document come first in date order, then those made of receipts
  // alone. Each of the latter takes its receipt's date as invDate.
  EXPECT_EQ(order, (std::vector<std::string>{"INV1@2024-03-01", "INV2@2024-03-15", "@2024-03-12", "X9@2024-03-20"}));
  EXPECT_EQ(process::jsonEncode(invoices.asList()[1].get("items")),
            R"([{"invNo":"INV2","date":"2024-03-15","dueDate":"2024-04-30","txType":"","amount":300.00,)"
            R"("outstanding":0.00},{"date":"2024-03-16","invNo":"INV2","txType":"D","amount":-350.00,)"
            R"("outstanding":-50.00}])");
  // No payable document exists, so the vendor report has no parties.
  EXPECT_EQ(L(ok("/vendoractivity", "{}").get("data")).size(), 0u);
  // Debtors: 1000 - 200 - 480 - 100 + 300 - 350 - 70 = 100. Bank: 480 + 100 + 350 + 70 = 1000.
  // Sales: -1000 + 200 - 300 = -1100. Together these sum to 0.
  EXPECT_EQ(ledger(), (std::map<std::string, double>{{"*", 0}, {"1100", 100}, {"1200", 1000}, {"4000", -1100}}));

  // Deleting the first receipt gives the invoice its 500 back.
  ok("/chdelete", R"({"journalCode":"CR","voucherCode":"0000000001"})");
  // 300 + 500 = 800 once the receipt is gone. The range K to K still takes in the customer K1.
  EXPECT_EQ(activity("/customeractivity", R"({"fromCustCode":"K","toCustCode":"K"})").at("INV1"), 800);
  EXPECT_EQ(ledger()["*"], 0);
}

TEST_F(Documents, PayableBillPaidInTwoParts) {
  // A supplier bill: creditors 2100 credited 500 and supplies 5000 debited 500. Its number B1 is
  // what the payments apply to.
  Value bill = ok("/apadd", R"({"journalCode":"PJ","voucherCode":"","txDate":"2024-04-01","vendCode":"V1",
      "vendName":"Vega","invNo":"B1","invDate":"2024-04-01","acCode":"2100","description":"Bill","dr":0,"cr":500,
      "items":[{"acCode":"5000","dr":500,"cr":0,"description":"Supplies"}]})");
  EXPECT_EQ(bill.get("vendName").asText(), "Vega");
  EXPECT_EQ(bill.get("cr").asDouble(), 500);
  // DD and AMT are placeholders. AMT appears twice, as the bank credit and as the creditors debit,
  // so one amount keeps the payment balanced.
  std::string payment = R"({"journalCode":"CP","voucherCode":"","txDate":"2024-04-DD","txType":"W","partyType":"V",
      "partyCode":"V1","acCode":"1200","cr":AMT,"items":[{"acCode":"2100","dr":AMT,"cr":0,"invNo":"B1"}]})";
  // DD is replaced once. The loop searches again after each replacement, so every AMT is filled
  // in.
  auto pay = [&](const std::string& day, const std::string& amount) {
    std::string body = payment;
    body.replace(body.find("DD"), 2, day);
    for (size_t at; (at = body.find("AMT")) != std::string::npos;) body.replace(at, 3, amount);
    return ok("/chadd", body);
  };

  pay("10", "200");
  // A payment reverses the signs of a receipt: bank -200 and creditors +200, of type P. The
  // creditors row is described as vendor name plus "-B1".
  EXPECT_EQ(glRows("CP", "0000000001"),
            (std::vector<std::string>{"1200 -200.00 P Vega 2024-04-10", "2100 200.00 P Vega-B1 2024-04-10"}));
  // Payables carry negative outstanding amounts: -500 + 200 = -300.
  EXPECT_EQ(outstanding("/aplist", R"({"includesPaid":false})"),
            (std::map<std::string, double>{{"0000000001", -300}}));
  Value v1 = L(ok("/vendoractivity", "{}").get("data"))[0];
  // A document sent without a dueDate shows the blank date as "    -  -  ".
  EXPECT_EQ(process::jsonEncode(v1.get("invoices").asList()[0].get("items")),
            R"([{"invNo":"B1","date":"2024-04-01","dueDate":"    -  -  ","txType":"","amount":-500.00,)"
            R"("outstanding":-300.00},{"date":"2024-04-10","invNo":"B1","txType":"W","amount":200.00,)"
            R"("outstanding":0.00}])");
  // A vendor payment adds no customer to the customer report.
  EXPECT_EQ(L(ok("/customeractivity", "{}").get("data")).size(), 0u);

  pay("20", "300");
  // -300 + 300 = 0 leaves B1 fully paid, so it is listed only while paid documents are asked for.
  EXPECT_EQ(outstanding("/aplist"), (std::map<std::string, double>{{"0000000001", 0}}));
  EXPECT_EQ(outstanding("/aplist", R"({"includesPaid":false})").size(), 0u);
  // A paid invoice stays in the report from its own date on, and only while paid ones are asked for.
  EXPECT_EQ(activity("/vendoractivity", R"({"includesPaid":false})").size(), 0u);
  EXPECT_EQ(activity("/vendoractivity", R"({"fromDate":"2024-04-01"})"), (std::map<std::string, double>{{"B1", 0}}));
  EXPECT_EQ(activity("/vendoractivity", R"({"fromDate":"2024-04-02"})").size(), 0u);
  // Bank -200 - 300 = -500 against supplies 500. Creditors net to 0 once the bill is paid.
  EXPECT_EQ(ledger(), (std::map<std::string, double>{{"*", 0}, {"1200", -500}, {"2100", 0}, {"5000", 500}}));
}

TEST_F(Documents, TextOnlyDocumentsUpdateAndDelete) {
  // Amount 0 with a text line: the receivable side posts no row for the
  // document itself, the payable side one of 0.
  std::string note = R"({"journalCode":"N","voucherCode":"1","txDate":"2024-05-02","PARTY":"P1","invNo":"",
      "items":[{"acCode":"C","dr":0,"cr":0,"description":"A remark"},{"acCode":"4000","dr":0,"cr":0,"description":"dropped"}]})";
  std::string ar = note, ap = note;
  ar.replace(ar.find("PARTY"), 5, "custCode");
  ap.replace(ap.find("PARTY"), 5, "vendCode");
  // The first occurrence of "1" in quotes is the voucher number, so the payable copy becomes N 2
  // and does not clash with the receivable one.
  ap.replace(ap.find(R"("1")"), 3, R"("2")");
  // Only the text line survives; the zero-amount 4000 line is gone.
  EXPECT_EQ(L(ok("/aradd", ar).get("items")).size(), 1u);
  ok("/apadd", ap);
  // The receivable side posts the remark line alone. The payable side also posts a zero row with
  // an empty account and no description.
  EXPECT_EQ(glRows("N", "1"), (std::vector<std::string>{"C 0.00 AR A remark 2024-05-02"}));
  EXPECT_EQ(glRows("N", "2"),
            (std::vector<std::string>{" 0.00 AP  2024-05-02", "C 0.00 AP A remark 2024-05-02"}));

  // A row entered by hand under the document's codes goes with the document.
  ASSERT_EQ(call("/txadd", R"({"acCode":"5000","journalCode":"N","voucherCode":"1","txDate":"2024-05-02"})").status,
            200);
  // Update without a date moves the document and its GL rows to today.
  Response up = call("/arupdate", R"({"journalCode":"N","voucherCode":"1","custCode":"P1","invNo":"I",
      "acCode":"1100","dr":10,"items":[{"acCode":"4000","dr":0,"cr":10,"description":"Fee"}]})");
  ASSERT_EQ(up.status, 200) << up.body;
  // Today is read from the server's own "now", so the test does not depend on the test machine's
  // clock or time zone.
  std::string today = up.json().get("now").asText().substr(0, 10);
  EXPECT_EQ(up.json().get("data").get("txDate").asText(), today);
  // Only the two new rows remain. The hand-entered 5000 row and the old remark row are gone, and
  // both new rows carry today's date.
  EXPECT_EQ(glRows("N", "1"), (std::vector<std::string>{"1100 10.00 AR  " + today, "4000 -10.00 AR Fee " + today}));
  // Lower-case codes name no document; delete takes every row.
  EXPECT_EQ(call("/arget", R"({"journalCode":"n","voucherCode":"1"})").body, kNotFound);
  ok("/arget", R"({"journalCode":"N","voucherCode":"1"})");
  // Leading and trailing spaces around the codes are trimmed before the delete. The answer echoes
  // the trimmed codes.
  Response del = call("/ardelete", R"({"journalCode":" N","voucherCode":"1 "})");
  EXPECT_EQ(itest::withoutNow(del), R"({"ok":true,"journalCode":"N","voucherCode":"1"})");
  EXPECT_EQ(glRows("N", "1").size(), 0u);
  EXPECT_EQ(call("/arget", R"({"journalCode":"N","voucherCode":"1"})").body, kNotFound);
  // The cash endpoints do not see a receivable document's codes, even before it is deleted.
  EXPECT_EQ(call("/chupdate", R"({"journalCode":"N","voucherCode":"1"})").body, kNotFound);
}

TEST_F(Documents, RequestsThatAreRefusedChangeNothing) {
  // The January invoice lies on or before the lock date set next, which is what makes the update
  // and delete cases below refusable.
  ok("/aradd", invoice("2024-01-10", "L1", "10", "0"));
  ASSERT_EQ(call("/updatelockdate", R"({"lockDate":"2024-01-31"})").status, 200);
  // The shared start of a receivable request dated after the lock. Each case appends its own
  // amounts and lines.
  const std::string ar = R"({"journalCode":"SJ","voucherCode":"","txDate":"2024-02-01","custCode":"K1","invNo":"A",)";
  // A balancing credit of 10 with a description. Case bodies built from it differ from a valid
  // request only in the part under test.
  const std::string line = R"("items":[{"acCode":"4000","dr":0,"cr":10,"description":"x"}]})";
  // The cases cover missing fields, wrong JSON types, codes of 11 characters, an amount too large
  // to store, impossible and badly formed dates, unbalanced documents, the lock date itself,
  // locked updates and deletes, and documents looked up through the wrong endpoint. In the cash
  // case, 4 + a discount of 1 still fails against a debit of 5, because the discount does not
  // count toward the balance.
  struct Case {
    std::string path, body, expected;
  } cases[] = {
      {"/aradd", ar + R"("dr":10,"items":[{"acCode":"4000","dr":0,"cr":10}]})", kInvalid},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K1","dr":10,)" + line, kInvalid},
      {"/apadd", R"({"journalCode":"PJ","voucherCode":"","invNo":"B","dr":10,)" + line, kInvalid},
      {"/aradd", ar + R"("dr":10,"items":{"acCode":"4000"}})", kInvalid},
      {"/aradd", ar + R"("dr":10,"items":["x"]})", kInvalid},
      {"/aradd", ar + R"("dr":10,"acCode":"12345678901",)" + line, kInvalid},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"12345678901","custCode":"K1","invNo":"A","dr":10,)" + line,
       kInvalid},
      {"/aradd", ar + R"("dr":true,)" + line, kInvalid},
      // More than the amount field holds is refused, not cut.
      {"/aradd", ar + R"("dr":99999999999999,"items":[{"acCode":"4000","dr":0,"cr":99999999999999,"description":"x"}]})",
       kInvalid},
      {"/aradd", ar + R"("dr":10,"invDate":"2024-02-30",)" + line, kBadDate},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","txDate":"1.2.2024","custCode":"K1","invNo":"A","dr":10,)" +
                     line,
       kBadDate},
      {"/aradd", ar + R"("dr":11,)" + line, kOutOfBalance},
      // Balanced as sent, not as stored: 10.005 is kept as 10.00 (or 10.01), twice.
      {"/aradd", ar + R"("dr":20.01,"items":[{"acCode":"4000","dr":0,"cr":10.005,"description":"x"},
          {"acCode":"4000","dr":0,"cr":10.005,"description":"y"}]})", kOutOfBalance},
      {"/aradd", R"({"journalCode":"SJ","voucherCode":"","txDate":"2024-01-31","custCode":"K1","invNo":"A","dr":10,)" +
                     line,
       kLocked},
      {"/arupdate", R"({"journalCode":"SJ","voucherCode":"0000000001","txDate":"2024-03-01","custCode":"K1",
          "invNo":"A","dr":10,)" + line, kLocked},
      {"/ardelete", R"({"journalCode":"SJ","voucherCode":"0000000001"})", kLocked},
      {"/arupdate", R"({"journalCode":"SJ","voucherCode":"99","custCode":"K1","invNo":"A","dr":10,)" + line,
       kNotFound},
      {"/apdelete", R"({"journalCode":"SJ","voucherCode":"0000000001"})", kNotFound},
      {"/chget", R"({"journalCode":"SJ","voucherCode":"0000000001"})", kNotFound},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","txDate":"2024-02-01","dr":5,
          "items":[{"acCode":"1100","dr":0,"cr":5}]})", kInvalid},
      {"/chadd", R"({"journalCode":"CR","voucherCode":"","txDate":"2024-02-01","dr":5,
          "items":[{"acCode":"1100","dr":0,"cr":4,"invNo":"A","discounted":-1}]})", kOutOfBalance},
      {"/arlist", R"({"limit":"10"})", kInvalid},
      {"/aplist", R"({"includesPaid":"N"})", kInvalid},
      {"/chlist", R"({"backward":1})", kInvalid},
      {"/chlist", R"({"filters":[]})", kInvalid},
      {"/customeractivity", R"({"fromDate":"2024-13-01"})", kBadDate},
      {"/vendoractivity", R"({"includesPaid":"Y"})", kInvalid},
  };
  // The whole body must equal the expected error text, and the path and body are printed to name
  // the failing case.
  for (const Case& c : cases) EXPECT_EQ(call(c.path, c.body).body, c.expected) << c.path << " " << c.body;
  // Only the January invoice's two rows exist, so no refused request posted anything.
  EXPECT_EQ(ledger(), (std::map<std::string, double>{{"*", 0}, {"1100", 10}, {"4000", -10}}));
  EXPECT_EQ(L(ok("/arlist", "{}")).size(), 1u);
  EXPECT_EQ(L(ok("/chlist", "{}")).size(), 0u);
}

TEST_F(Documents, ListsPositionAndFilter) {
  ok("/aradd", invoice("2024-03-01", "A1", "10", "0"));
  ok("/aradd", invoice("2024-03-02", "A2", "20", "0"));
  ok("/aradd", invoice("2024-03-03", "A3", "30", "0"));
  ok("/chadd", receipt("2024-03-04", "30", "A3"));
  // substr(8) keeps the last two digits of each ten-digit number, such as "03" for 0000000003.
  auto numbers = [&](const std::string& path, const std::string& json) {
    std::string out;
    for (const Value& d : L(ok(path, json))) out += d.get("voucherCode").asText().substr(8) + ",";
    return out;
  };
  // A backward walk with a limit of 2 gives the two highest numbers.
  EXPECT_EQ(numbers("/arlist", R"({"backward":true,"limit":2})"), "03,02,");
  // The number positions the walk and filters it too.
  EXPECT_EQ(numbers("/arlist", R"({"start":"SJ","voucherCode":"2"})"), "02,");
  EXPECT_EQ(numbers("/arlist", R"({"start":"SJ","voucherCode":"2","backward":true})"), "02,");
  // Walking by record number from 2 skips the first document.
  EXPECT_EQ(numbers("/arlist", R"({"by":"_recordNo","start":2})"), "02,03,");
  EXPECT_EQ(numbers("/arlist", R"({"by":"custCode","start":"K"})"), "01,02,03,");
  EXPECT_EQ(numbers("/arlist", R"({"filters":{"from":"2024-03-02","to":"2024-03-02"}})"), "02,");
  // A3 was paid in full by the receipt, so only A1 and A2 are still owed.
  EXPECT_EQ(numbers("/arlist", R"({"includesPaid":false,"limit":5})"), "01,02,");
  EXPECT_EQ(numbers("/arlist", R"({"filters":{"customer":"x"}})"), "");
  // "good" matches the description "Goods", so the match ignores case and needs only part of the
  // text.
  EXPECT_EQ(numbers("/arlist", R"({"filters":{"desc":"good"}})"), "01,02,03,");
  // A receipt in CR for a vendor code that no party carries, with a lower-case type "d".
  ok("/chadd", R"({"journalCode":"CR","voucherCode":"","txDate":"2024-03-05","txType":"d","partyType":"V",
      "partyCode":"NOBODY","acCode":"1200","dr":1,"items":[{"acCode":"2100","dr":0,"cr":1,"invNo":""}]})");
  // Both cash documents count as receipts, including the one typed "d".
  EXPECT_EQ(numbers("/chlist", R"({"filters":{"type":"R"}})"), "01,02,");
  EXPECT_EQ(numbers("/chlist", R"({"filters":{"type":"P"}})"), "");
  // "kappa" finds the K1 receipt, whose party name is Kappa Ltd.
  EXPECT_EQ(numbers("/chlist", R"({"filters":{"desc":"kappa"}})"), "01,");
  // "nob" finds the party code NOBODY by a part of its text, ignoring case.
  EXPECT_EQ(numbers("/chlist", R"({"filters":{"party":"nob"}})"), "02,");
  // A lower-case d counts as a receipt in the list but posts as a payment.
  EXPECT_EQ(glRows("CR", "0000000002")[0], "1200 1.00 P  2024-03-05");
}

TEST_F(Documents, RightsAreEnforced) {
  // The clerk gets "N" for both tx and report access. Every path below needs one of these rights.
  ASSERT_EQ(server_->post("/useradd", J(R"({"userId":"clerk","password":"pw","userName":"C",
      "access":{"tx":"N","report":"N"}})"), admin_).status, 200);
  std::string clerk = server_->login("clerk", "pw");
  ASSERT_FALSE(clerk.empty());
  for (const char* path : {"/aradd", "/arupdate", "/ardelete", "/apadd", "/apupdate", "/apdelete", "/chadd",
                           "/chupdate", "/chdelete", "/arlist", "/customeractivity", "/vendoractivity"}) {
    // The same valid invoice goes to every path, with the test's environment set, so the refusal
    // can only come from the missing rights.
    Value body = J(invoice("2024-03-01", "R1", "5", "0"));
    body.set("env", Value(env_id_));
    EXPECT_EQ(server_->post(path, body, clerk).body, kDenied) << path;
  }
  // No denied request created a document.
  EXPECT_EQ(L(ok("/arlist", "{}")).size(), 0u);
}

TEST_F(Documents, ConcurrentWritersGetDistinctNumbersAndABalancedLedger) {
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Eight clients write for three seconds, alternating an invoice and a receipt for their own
  // invoice number.
  for (int c = 0; c < 8; ++c) {
    // c is captured by value because the loop variable changes while the threads run. The deadline
    // and counter are shared by reference.
    clients.emplace_back([&, c] {
      for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
        std::string body = i % 2 ? receipt("2024-03-10", "7", "C" + std::to_string(c))
                                 : invoice("2024-03-01", "C" + std::to_string(c), "7", "0");
        Value b = J(body);
        // The receipts are sent under journal SJ too, so invoices and receipts draw numbers in the
        // same journal.
        b.set("journalCode", Value("SJ"));
        b.set("env", Value(env_id_));
        // Failures are counted atomically, since all eight threads can increment the counter at
        // once.
        if (server_->post(i % 2 ? "/chadd" : "/aradd", b, admin_).status != 200) ++failures;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> numbers;
  size_t documents = 0;
  for (const char* path : {"/arlist", "/chlist"})
    for (const Value& d : L(ok(path, "{}"))) {
      numbers.insert(d.get("voucherCode").asText());
      ++documents;
    }
  // Every document in both lists must have a number of its own. A set smaller than the count would
  // mean two writers got the same number.
  EXPECT_EQ(numbers.size(), documents);
  EXPECT_GT(documents, 8u);
  EXPECT_EQ(ledger()["*"], 0);
  // Each invoice and each receipt has exactly one line, so every document posts two GL rows.
  EXPECT_EQ(L(ok("/txlist", "{}")).size(), 2 * documents);
}

}  // namespace

// The answers of the lists, the single documents and the activity reports,
// text for text (only "now" left out): texts with quotes, backslashes and
// letters beyond ASCII, a line on an account without a name, a document
// without dates, a text-only line, a deleted document listed on request, a
// discount and money on account.
TEST_F(Documents, AnswersKeepTheirExactText) {
  auto text = [&](const std::string& path, const std::string& json) {
    Response r = call(path, json);
    EXPECT_EQ(r.status, 200) << path << " " << json << "\n" << r.body;
    std::string body = r.body;
    // The marker is 8 characters long, so the search from now + 8 finds the closing quote of the
    // time. The erase removes the whole pair, comma included.
    size_t now = body.find(",\"now\":\"");
    if (now != std::string::npos) body.erase(now, body.find('"', now + 8) + 1 - now);
    return body;
  };
  // An account without a name, whose line shows acName as a lone space.
  ok("/accountadd", R"({"acCode":"4999"})");
  ok("/aradd", R"({"journalCode":"SJ","voucherCode":"","txDate":"2024-03-01","custCode":"K1","custName":"Kappa \"K\" Caf\u00e9",
      "invNo":"A1","invDate":"2024-03-01","dueDate":"2024-04-30","acCode":"1100","description":"Goods \\ \"best\"",
      "reference":"R1","txType":"I","dr":1234.5,"items":[{"acCode":"4000","dr":0,"cr":1000,"description":"Sales"},
      {"acCode":"4999","dr":0,"cr":"234.50","description":"Other\ttext"},{"acCode":"C","dr":0,"cr":0,"description":"Note"}]})");
  // Sent without a customer name, K2 is shown by its code. The credit of 0.1 makes an amount of
  // -0.10.
  ok("/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K2","invNo":"A2","acCode":"1100",
      "txDate":"2024-03-02","cr":0.1,"items":[{"acCode":"4000","dr":0.1,"cr":0,"description":""}]})");
  ok("/aradd", R"({"journalCode":"SJ","voucherCode":"","custCode":"K1","invNo":"A3","acCode":"1100",
      "txDate":"2024-03-03","dr":5,"items":[{"acCode":"4000","dr":0,"cr":5,"description":"Gone"}]})");
  // The third document is deleted but is still listed when includesDeleted is set.
  ok("/ardelete", R"({"journalCode":"SJ","voucherCode":"0000000003"})");
  ok("/apadd", R"({"journalCode":"PJ","voucherCode":"","txDate":"2024-04-01","vendCode":"V1","vendName":"Vee",
      "invNo":"B1","acCode":"2100","cr":99.99,"items":[{"acCode":"5000","dr":99.99,"cr":0,"description":"Ink"}]})");
  // 900 applied plus a discount of 34.50 takes A1 from 1234.50 to 300. The second item puts 100 on
  // account. Applied amounts on the customer side are negative.
  EXPECT_EQ(text("/chadd", R"({"journalCode":"CR","voucherCode":"","txDate":"2024-03-10","txType":"D","partyType":"C",
      "partyCode":"K1","acCode":"1200","cheque":"Q7","type":"T","reference":"Ref","dr":1000,
      "items":[{"acCode":"1100","dr":0,"cr":900,"invNo":"A1","discounted":-34.5,"reference":"L1"},
      {"acCode":"1100","dr":0,"cr":100,"invNo":""}]})"),
            R"~({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","txDate":"2024-03-10","txType":"D","partyType":"C","partyCode":"K1","acCode":"1200","type":"T","cheque":"Q7","amount":1000.00,"reference":"Ref","acName":"Bank ","partyName":"Kappa \"K\" Café","dr":1000.00,"cr":0.00,"items":[{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"A1","acCode":"1100","applied":-900.00,"discounted":-34.50,"reference":"L1","acName":"Debtors ","dr":0.00,"cr":900.00},{"_recordNo":2,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"","acCode":"1100","applied":-100.00,"discounted":0.00,"reference":"","acName":"Debtors ","dr":0.00,"cr":100.00}]}})~");
  // A payment of 50 leaves bill B1 at -99.99 + 50 = -49.99.
  ok("/chadd", R"({"journalCode":"CP","voucherCode":"","txDate":"2024-04-02","txType":"W","partyType":"V",
      "partyCode":"V1","acCode":"1200","cr":50,"items":[{"acCode":"2100","dr":50,"cr":0,"invNo":"B1"}]})");
  // A receipt of 7 for Z9, a number no document carries, so it appears only in the activity
  // report.
  ok("/chadd", R"({"journalCode":"CR","voucherCode":"","txDate":"2024-03-12","txType":"D","partyType":"C",
      "partyCode":"K2","acCode":"1200","dr":7,"items":[{"acCode":"1100","dr":0,"cr":7,"invNo":"Z9"}]})");

  // Each request with its answer.
  const char* answers[][3] = {
      {"/arlist", R"({"includesPaid":false})",
       R"~({"count":1,"data":[{"_recordNo":1,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000001","txDate":"2024-03-01","txType":"I","invNo":"A1","invDate":"2024-03-01","dueDate":"2024-04-30","custCode":"K1","acCode":"1100","description":"Goods \\ \"best\"","amount":1234.50,"reference":"R1","acName":"Debtors ","custName":"Kappa \"K\" Café","dr":1234.50,"cr":0.00,"outstanding":300.00,"items":[{"_recordNo":1,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000001","acCode":"4000","description":"Sales","amount":-1000.00,"acName":"Sales ","dr":0.00,"cr":1000.00},{"_recordNo":2,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000001","acCode":"4999","description":"Other\ttext","amount":-234.50,"acName":" ","dr":0.00,"cr":234.50},{"_recordNo":3,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000001","acCode":"C","description":"Note","amount":0.00,"acName":"","dr":0.00,"cr":0.00}]}]})~"},
      {"/arlist", R"({"backward":true,"includesDeleted":true,"limit":2})",
       R"~({"count":2,"data":[{"_recordNo":3,"_isDeleted":true,"journalCode":"SJ","voucherCode":"0000000003","txDate":"2024-03-03","txType":"","invNo":"A3","invDate":"    -  -  ","dueDate":"    -  -  ","custCode":"K1","acCode":"1100","description":"","amount":5.00,"reference":"","acName":"Debtors ","custName":"Kappa \"K\" Café","dr":5.00,"cr":0.00,"outstanding":5.00,"items":[{"_recordNo":5,"_isDeleted":true,"journalCode":"SJ","voucherCode":"0000000003","acCode":"4000","description":"Gone","amount":-5.00,"acName":"Sales ","dr":0.00,"cr":5.00}]},{"_recordNo":2,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000002","txDate":"2024-03-02","txType":"","invNo":"A2","invDate":"    -  -  ","dueDate":"    -  -  ","custCode":"K2","acCode":"1100","description":"","amount":-0.10,"reference":"","acName":"Debtors ","custName":"K2","dr":0.00,"cr":0.10,"outstanding":-0.10,"items":[{"_recordNo":4,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000002","acCode":"4000","description":"","amount":0.10,"acName":"Sales ","dr":0.10,"cr":0.00}]}]})~"},
      {"/arget", R"({"journalCode":"SJ","voucherCode":"0000000002"})",
       R"~({"ok":true,"data":{"_recordNo":2,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000002","txDate":"2024-03-02","txType":"","invNo":"A2","invDate":"    -  -  ","dueDate":"    -  -  ","custCode":"K2","acCode":"1100","description":"","amount":-0.10,"reference":"","acName":"Debtors ","custName":"K2","dr":0.00,"cr":0.10,"items":[{"_recordNo":4,"_isDeleted":false,"journalCode":"SJ","voucherCode":"0000000002","acCode":"4000","description":"","amount":0.10,"acName":"Sales ","dr":0.10,"cr":0.00}]}})~"},
      {"/aplist", R"({})",
       R"~({"count":1,"data":[{"_recordNo":1,"_isDeleted":false,"journalCode":"PJ","voucherCode":"0000000001","txDate":"2024-04-01","txType":"","invNo":"B1","invDate":"    -  -  ","dueDate":"    -  -  ","vendCode":"V1","acCode":"2100","description":"","amount":-99.99,"reference":"","acName":"Creditors ","vendName":"Vee","dr":0.00,"cr":99.99,"outstanding":-49.99,"items":[{"_recordNo":1,"_isDeleted":false,"journalCode":"PJ","voucherCode":"0000000001","acCode":"5000","description":"Ink","amount":99.99,"acName":"Supplies ","dr":99.99,"cr":0.00}]}]})~"},
      {"/chlist", R"({"backward":true})",
       R"~({"count":3,"data":[{"_recordNo":3,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000002","txDate":"2024-03-12","txType":"D","partyType":"C","partyCode":"K2","acCode":"1200","type":"","cheque":"","amount":7.00,"reference":"","acName":"Bank ","partyName":"K2","dr":7.00,"cr":0.00,"items":[{"_recordNo":4,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000002","partyType":"C","partyCode":"K2","invNo":"Z9","acCode":"1100","applied":-7.00,"discounted":0.00,"reference":"","acName":"Debtors ","dr":0.00,"cr":7.00}]},{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","txDate":"2024-03-10","txType":"D","partyType":"C","partyCode":"K1","acCode":"1200","type":"T","cheque":"Q7","amount":1000.00,"reference":"Ref","acName":"Bank ","partyName":"Kappa \"K\" Café","dr":1000.00,"cr":0.00,"items":[{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"A1","acCode":"1100","applied":-900.00,"discounted":-34.50,"reference":"L1","acName":"Debtors ","dr":0.00,"cr":900.00},{"_recordNo":2,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"","acCode":"1100","applied":-100.00,"discounted":0.00,"reference":"","acName":"Debtors ","dr":0.00,"cr":100.00}]},{"_recordNo":2,"_isDeleted":false,"journalCode":"CP","voucherCode":"0000000001","txDate":"2024-04-02","txType":"W","partyType":"V","partyCode":"V1","acCode":"1200","type":"","cheque":"","amount":-50.00,"reference":"","acName":"Bank ","partyName":"Vee","dr":0.00,"cr":50.00,"items":[{"_recordNo":3,"_isDeleted":false,"journalCode":"CP","voucherCode":"0000000001","partyType":"V","partyCode":"V1","invNo":"B1","acCode":"2100","applied":50.00,"discounted":0.00,"reference":"","acName":"Creditors ","dr":50.00,"cr":0.00}]}]})~"},
      {"/chget", R"({"journalCode":"CR","voucherCode":"0000000001"})",
       R"~({"ok":true,"data":{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","txDate":"2024-03-10","txType":"D","partyType":"C","partyCode":"K1","acCode":"1200","type":"T","cheque":"Q7","amount":1000.00,"reference":"Ref","acName":"Bank ","partyName":"Kappa \"K\" Café","dr":1000.00,"cr":0.00,"items":[{"_recordNo":1,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"A1","acCode":"1100","applied":-900.00,"discounted":-34.50,"reference":"L1","acName":"Debtors ","dr":0.00,"cr":900.00},{"_recordNo":2,"_isDeleted":false,"journalCode":"CR","voucherCode":"0000000001","partyType":"C","partyCode":"K1","invNo":"","acCode":"1100","applied":-100.00,"discounted":0.00,"reference":"","acName":"Debtors ","dr":0.00,"cr":100.00}]}})~"},
      {"/customeractivity", R"({})",
       R"~({"ok":true,"data":{"fromCustCode":"","toCustCode":"","fromDate":"","toDate":"","includesPaid":true,"data":[{"custCode":"K1","custName":"Kappa \"K\" Café","invoices":[{"invNo":"A1","invDate":"2024-03-01","dueDate":"2024-04-30","amount":1234.50,"outstanding":300.00,"items":[{"invNo":"A1","date":"2024-03-01","dueDate":"2024-04-30","txType":"I","amount":1234.50,"outstanding":300.00},{"date":"2024-03-10","invNo":"A1","txType":"D","amount":-934.50,"outstanding":0.00}]},{"invNo":"","invDate":"2024-03-10","dueDate":"2024-03-10","amount":-100.00,"outstanding":-100.00,"items":[{"date":"2024-03-10","invNo":"","txType":"D","amount":-100.00,"outstanding":-100.00}]}]},{"custCode":"K2","custName":"K2","invoices":[{"invNo":"A2","invDate":"    -  -  ","dueDate":"    -  -  ","amount":-0.10,"outstanding":-0.10,"items":[{"invNo":"A2","date":"    -  -  ","dueDate":"    -  -  ","txType":"","amount":-0.10,"outstanding":-0.10}]},{"invNo":"Z9","invDate":"2024-03-12","dueDate":"2024-03-12","amount":-7.00,"outstanding":-7.00,"items":[{"date":"2024-03-12","invNo":"Z9","txType":"D","amount":-7.00,"outstanding":-7.00}]}]}]}})~"},
      {"/vendoractivity", R"({"fromDate":"2024-01-01","toDate":"2024-12-31"})",
       R"~({"ok":true,"data":{"fromVendCode":"","toVendCode":"","fromDate":"2024-01-01","toDate":"2024-12-31","includesPaid":true,"data":[{"vendCode":"V1","vendName":"Vee","invoices":[{"invNo":"B1","invDate":"    -  -  ","dueDate":"    -  -  ","amount":-99.99,"outstanding":-49.99,"items":[{"invNo":"B1","date":"    -  -  ","dueDate":"    -  -  ","txType":"","amount":-99.99,"outstanding":-49.99},{"date":"2024-04-02","invNo":"B1","txType":"W","amount":50.00,"outstanding":0.00}]}]}]}})~"},
  };
  // Item record numbers run across all documents, so the deleted A3's single line is record 5
  // after A1's three and A2's one. The backward cash list orders CR 02, CR 01, then CP 01.
  for (const auto& [path, body, answer] : answers) EXPECT_EQ(text(path, body), answer) << path << " " << body;
}
