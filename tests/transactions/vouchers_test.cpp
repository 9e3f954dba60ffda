// Journal vouchers in-process: balance as sent and as stored, codes and
// dates that do not fit, numbering, dropped and comment lines, the lock date,
// a missing rate and the line limit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "transactions/books_fixture.h"

namespace transactions {
namespace {

using process::Value;
using testing::J;

// Each expected error body is built once from its process code, so every refusal check below
// compares the whole response text rather than only a status.
const std::string kInvalidRequest = testing::errorDocument(process::kInvalidRequest);
const std::string kNotFound = testing::errorDocument(process::kNotFound);
const std::string kAlreadyExists = testing::errorDocument(process::kAlreadyExists);
const std::string kOutOfBalance = testing::errorDocument(process::kOutOfBalance);
const std::string kLockDate = testing::errorDocument(process::kLockDate);

// A balanced two-line voucher in journal "GL": `dr` debited, `cr` credited.
std::string twoLines(const std::string& date, const std::string& dr, const std::string& cr, const std::string& amount,
                     const std::string& number = "") {
  // The amount goes in unquoted, so it must be JSON number text, and an empty `number` sends
  // voucherCode "" so that the server picks the number itself; for example, amount "10" debits
  // `dr` by 10 and credits `cr` by 10.
  return R"({"journalCode":"GL","voucherCode":")" + number + R"(","txDate":")" + date +
         R"(","items":[{"acCode":")" + dr + R"(","dr":)" + amount + R"(,"cr":0,"description1":"line"},{"acCode":")" +
         cr + R"(","dr":0,"cr":)" + amount + R"(,"description1":"line"}]})";
}

// Every test here posts through `call` inherited from BooksTest; `post` only forwards to it.
class Vouchers : public testing::BooksTest {
 protected:
  testing::Answer post(const std::string& path, const std::string& body) { return call(path, body); }
};

// The cases keep balance as sent apart from balance at the two stored decimals: 0.1 + 0.2 against
// 0.3 must pass despite binary floating point, and quoted "12.50" against "12.5" must count as
// equal.
TEST_F(Vouchers, BalanceIsJudgedAtTheDecimalsTheAmountsCarry) {
  struct Case {
    const char* items;
    bool balances;
  } cases[] = {
      {R"([{"acCode":"1100","dr":0.1,"cr":0,"description1":"a"},{"acCode":"1200","dr":0.2,"cr":0,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":0.3,"description1":"c"}])", true},
      {R"([{"acCode":"1100","dr":0.001,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":0,"description1":"b"}])",
       false},
      {R"([{"acCode":"1100","dr":"12.50","cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":"12.5","description1":"b"}])",
       true},
      // Balanced as sent, but stored at two decimals 100.00 / -33.33 x 3.
      {R"([{"acCode":"1100","dr":100,"cr":0,"description1":"a"},{"acCode":"4000","dr":0,"cr":33.333,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":33.334,"description1":"c"},{"acCode":"4000","dr":0,"cr":33.333,"description1":"d"}])",
       false},
      // Stored 0.00, 0.00, -0.01.
      {R"([{"acCode":"1100","dr":0.004,"cr":0,"description1":"a"},{"acCode":"1200","dr":0.004,"cr":0,"description1":"b"},
           {"acCode":"4000","dr":0,"cr":0.008,"description1":"c"}])", false},
  };
  // Every case asks for an allocated number, so accepted cases never clash over a voucher code.
  for (const Case& c : cases) {
    auto r = post("/voucheradd", std::string(R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":)") +
                                     c.items + "}");
    // The failure message carries the items and the response body, so a failing case can be told
    // apart from the others.
    if (c.balances) EXPECT_EQ(r.status, 200) << c.items << r.body;
    else EXPECT_EQ(r.body, kOutOfBalance) << c.items;
  }
}

// Amounts of up to four decimals, each voucher balanced as sent: whatever
// the server accepts must balance as stored, and a refused voucher leaves
// nothing behind.
TEST_F(Vouchers, RandomVouchersOfUpToFourDecimalsAreRefusedOrStoredBalanced) {
  // A fixed seed makes the 60 vouchers identical on every run, so the closing checks that both
  // outcomes occurred give the same result each time.
  std::mt19937 rng(20241214);
  // Turns a count of ten-thousandths into decimal text; for example, 125000 gives "12.5", -34
  // gives "-0.0034" and 70000 gives "7".
  auto text = [](int64_t ten_thousandths) {  // "12.5", "-0.0034", "7"
    std::string sign = ten_thousandths < 0 ? "-" : "";
    int64_t a = std::llabs(ten_thousandths);
    // Adding 10000 pads the remainder to four digits, and substr(1) drops the leading 1: with a =
    // 34, 10034 becomes "0034".
    std::string frac = std::to_string(10000 + a % 10000).substr(1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return sign + std::to_string(a / 10000) + (frac.empty() ? "" : "." + frac);
  };
  int accepted = 0, refused = 0;
  for (int v = 0; v < 60; ++v) {
    // Each voucher has between two and six lines.
    int lines = 2 + static_cast<int>(rng() % 5);
    std::vector<int64_t> amounts;
    int64_t sum = 0;
    for (int i = 0; i + 1 < lines; ++i) {
      // The chosen unit sets how many decimals the line carries: 1 allows four decimals and 10000
      // allows none.
      int64_t unit = std::vector<int64_t>{1, 10, 100, 1000, 10000}[rng() % 5];  // four to no decimals
      // The raw value lies between -1000000 and 1000000 ten-thousandths, that is, up to 100 either
      // way, and is truncated toward zero to a multiple of the unit; for example, 123456 with unit
      // 100 becomes 123400, which is 12.34.
      int64_t a = (static_cast<int64_t>(rng() % 2000001) - 1000000) / unit * unit;
      amounts.push_back(a);
      sum += a;
    }
    // The last line takes the negated sum, so the amounts total exactly zero in ten-thousandths
    // and every voucher balances as sent.
    amounts.push_back(-sum);
    std::string items;
    for (int64_t a : amounts) {
      // A positive amount goes to dr and a negative one goes to cr as its absolute value, while a
      // zero amount is sent as dr 0 and cr 0.
      std::string dr = a >= 0 ? text(a) : "0", cr = a >= 0 ? "0" : text(-a);
      items += std::string(items.empty() ? "" : ",") + R"({"acCode":"1100","dr":)" + dr + R"(,"cr":)" + cr +
               R"(,"description1":"x"})";
    }
    // Each iteration uses its own code, so the get below finds only this voucher and no later
    // voucher collides with an earlier one.
    std::string number = "R" + std::to_string(v);
    auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":")" + number +
                                     R"(","txDate":"2024-02-01","items":[)" + items + "]}");
    // The voucher is fetched whatever the outcome, because a refused voucher must also be shown to
    // have left nothing behind.
    auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":")" + number + "\"}");
    if (r.status == 200) {
      ++accepted;
      int64_t cents = 0;
      for (const Value& line : got.json().get("data").get("items").asList())
        cents += std::llround(line.get("balance").asDouble() * 100);
      EXPECT_EQ(cents, 0) << items;
    } else {
      ++refused;
      EXPECT_EQ(r.body, kOutOfBalance) << items;
      EXPECT_EQ(got.body, kNotFound) << items;
    }
  }
  // Both counters must be non-zero, which shows that the random data reached the accept path and
  // the refuse path.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(Vouchers, CodesLongerThanTheirFieldsAreRefusedNotCutIntoAnotherCode) {
  // Voucher 1 supplies the only two rows that the final listing checks against.
  ASSERT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10", "1")).status, 200);
  // The builder oversizes a field on the second line only, with the first line valid; it also
  // serves the updates to voucher 1.
  auto lines = [](const std::string& extra) {
    return R"({"journalCode":"GL","voucherCode":"1","txDate":"2024-02-01","items":[{"acCode":"1100","dr":10,"cr":0,)"
           R"("description1":"a"},{"dr":0,"cr":10,"description1":"b",)" + extra + "}]}";
  };
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/voucheradd", twoLines("2024-02-01", "100000000001", "4000", "10")},
      {"/voucheradd", lines(R"("acCode":"4000","ccyCode":"USDX")")},
      {"/voucheradd", R"({"journalCode":"ABCDEFGHIJKLMNOP","voucherCode":"","items":[]})"},
      {"/voucherupdate", lines(R"("acCode":"40000000000")")},
      {"/voucherupdate", lines(R"("acCode":"4000","ccyCode":"HKDX")")},
      {"/txadd", R"({"acCode":"100000000001","txDate":"2024-02-01","balance":3})"},
      {"/txadd", R"({"acCode":"1100","ccyCode":"USDX","balance":3})"},
      {"/txadd", R"({"acCode":"1100","journalCode":"ABCDEFGHIJKLMNOP","balance":3})"},
      {"/txadd", R"({"acCode":"1100","voucherCode":"12345678901","balance":3})"},
      {"/txupdate", R"({"_recordNo":"1","acCode":"100000000001"})"},
  };
  // Every oversized code must be refused as an invalid request rather than cut to its field
  // length.
  for (const Case& c : cases) EXPECT_EQ(post(c.path, c.body).body, kInvalidRequest) << c.path << " " << c.body;
  // Exactly two rows, with the second still on 4000 and an empty currency, show that no refused
  // add or update changed or added any row.
  auto rows = post("/txlist", "{}").json().get("data");
  ASSERT_EQ(rows.asList().size(), 2u);
  EXPECT_EQ(rows.asList()[0].get("acCode").asText(), "1100");
  EXPECT_EQ(rows.asList()[1].get("acCode").asText(), "4000");
  EXPECT_EQ(rows.asList()[1].get("ccyCode").asText(), "");
}

TEST_F(Vouchers, DateTextsThatAreNoDatesAreRefusedAndStoreNothing) {
  const std::string kInvalidDate = R"({"subSystem":"API","subCode":10002,"description":"Invalid date"})";
  ASSERT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10", "1")).status, 200);
  // The cases are a leap day in a non-leap year, a thirteenth month, unpadded fields and day-first
  // order.
  for (const char* date : {"2023-02-29", "2024-13-01", "2024-3-5", "31/12/2024"}) {
    EXPECT_EQ(post("/voucheradd", twoLines(date, "1100", "4000", "10", "2")).body, kInvalidDate) << date;
    EXPECT_EQ(post("/voucherupdate", twoLines(date, "1100", "4000", "10", "1")).body, kInvalidDate) << date;
    EXPECT_EQ(post("/txadd", std::string(R"({"acCode":"1100","balance":3,"txDate":")") + date + "\"}").body,
              kInvalidDate) << date;
    EXPECT_EQ(post("/txupdate", std::string(R"({"_recordNo":"1","luDate":")") + date + "\"}").body, kInvalidDate)
        << date;
  }
  // A bad date in a single line's own date field refuses the whole voucher.
  EXPECT_EQ(post("/voucheradd", R"({"journalCode":"GL","voucherCode":"3","txDate":"2024-02-01","items":[
      {"acCode":"1100","dr":1,"cr":0,"description1":"a","postedDate":"2024-02-30"},
      {"acCode":"4000","dr":0,"cr":1,"description1":"b"}]})").body, kInvalidDate);
  auto rows = post("/txlist", "{}").json().get("data");
  ASSERT_EQ(rows.asList().size(), 2u);
  EXPECT_EQ(rows.asList()[0].get("txDate").asText(), "2024-02-01");
  // The refused txupdate did not touch luDate, so the row still shows the blank date pattern the
  // list returns.
  EXPECT_EQ(rows.asList()[0].get("luDate").asText(), "    -  -  ");
  // An empty text still means no date where a row may have none.
  EXPECT_EQ(post("/txupdate", R"({"_recordNo":"1","postedDate":""})").status, 200);
}

TEST_F(Vouchers, AllocatedNumbersSkipNumbersAlreadyTaken) {
  // Taking the second number by sending it padded to ten digits forces the allocator to step
  // around it.
  ASSERT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10", "0000000002")).status, 200);
  auto first = post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10"));
  auto second = post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10"));
  // Allocation gives 1, then skips the taken 2 and gives 3.
  EXPECT_EQ(first.json().get("data").get("voucherCode").asText(), "0000000001");
  EXPECT_EQ(second.json().get("data").get("voucherCode").asText(), "0000000003");
  // A sent one-digit number is stored as sent and twice is refused.
  EXPECT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10", "7")).json().get("data").get(
                "voucherCode").asText(),
            "7");
  EXPECT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10", "7")).body,
            kAlreadyExists);
}

// The journal counter is not flushed to the device on its own, so a power
// loss can leave it behind the vouchers that were: new numbers must still be
// free ones.
TEST_F(Vouchers, ACounterSetBackGivesNumbersPastTheVouchersThatHoldThem) {
  // Three vouchers take numbers 1 to 3 before the counter is moved back.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10")).status, 200);
  // This fixture helper sets the GL counter back to 1, as if the counter had not reached the
  // device.
  setCounter("GL", 1);
  auto next = post("/voucheradd", twoLines("2024-02-01", "1100", "4000", "10"));
  // The allocator must step past every number held by a stored voucher and not reuse 2 or 3.
  EXPECT_EQ(next.json().get("data").get("voucherCode").asText(), "0000000004");
}

TEST_F(Vouchers, ZeroLinesAreDroppedButCommentLinesStay) {
  // The 1200 line has zero on both sides and is dropped, while the "C" line with zeros is kept as
  // a comment line.
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[
      {"acCode":"1100","dr":5,"cr":0,"description1":"a"},{"acCode":"1200","dr":0,"cr":0,"description1":"zero"},
      {"acCode":"C","dr":0,"cr":0,"description1":"a note"},{"acCode":"4000","dr":0,"cr":5,"description1":"b"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  Value items = r.json().get("data").get("items");
  // Three kept lines remain of the four sent.
  ASSERT_EQ(items.asList().size(), 3u);
  Value note = items.asList()[1];
  EXPECT_EQ(note.get("acCode").asText(), "C");
  EXPECT_FALSE(note.has("dr"));
  // The note carries no dr field, and its seq is 2 because lines are numbered after the zero line
  // has been dropped.
  EXPECT_EQ(note.get("seq").asDouble(), 2);
}

TEST_F(Vouchers, TheLockDateRefusesAddUpdateAndDelete) {
  // One voucher is dated on the lock date and one after it, to test both sides of the lock.
  ASSERT_EQ(post("/voucheradd", twoLines("2024-01-31", "1100", "4000", "10", "1")).status, 200);
  ASSERT_EQ(post("/voucheradd", twoLines("2024-03-31", "1100", "4000", "10", "2")).status, 200);
  auto lock = post("/updatelockdate", R"({"lockDate":"2024-01-31"})");
  ASSERT_EQ(lock.status, 200) << lock.body;
  // A voucher dated on the lock date itself is refused, so the lock covers its own day.
  EXPECT_EQ(post("/voucheradd", twoLines("2024-01-31", "1100", "4000", "10", "3")).body, kLockDate);
  // Update refused when the new date is locked, and when only the stored one is.
  EXPECT_EQ(post("/voucherupdate", twoLines("2024-01-15", "1100", "4000", "20", "2")).body, kLockDate);
  // Voucher 1 is stored on the locked day, so moving it forward is refused too.
  EXPECT_EQ(post("/voucherupdate", twoLines("2024-02-15", "1100", "4000", "20", "1")).body, kLockDate);
  EXPECT_EQ(post("/voucherdelete", R"({"journalCode":"GL","voucherCode":"1"})").body, kLockDate);
  // Row writes honour it too.
  EXPECT_EQ(post("/txadd", R"({"acCode":"1100","txDate":"2024-01-02","balance":1})").body, kLockDate);
  // Nothing changed: voucher 1 still has its two lines of 10.
  auto got = post("/voucherget", R"({"journalCode":"GL","voucherCode":"1"})");
  // The stored dr is still 10, not the 20 the refused updates sent.
  EXPECT_EQ(got.json().get("data").get("dr").asDouble(), 10);
  // Lower-case codes do not find an upper-case voucher.
  EXPECT_EQ(post("/voucherupdate", R"({"journalCode":"gl","voucherCode":"2","txDate":"2024-05-01","items":[]})").body,
            kNotFound);
}

TEST_F(Vouchers, MissingRateLeavesNothingWritten) {
  // Multi-currency with system exchange rates is switched on, and no EUR rate is set in this test.
  Value env = J(R"({"startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000",
      "multiCurrency":true,"baseCurrency":"HKD","useSysExRate":true})");
  settings(env);
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"9","txDate":"2024-02-01","items":[
      {"acCode":"1100","ccyCode":"EUR","dr":10,"cr":0,"description1":"a"},
      {"acCode":"4000","ccyCode":"EUR","dr":0,"cr":10,"description1":"b"}]})");
  // The message names the currency and the journal and voucher code of the refused request.
  EXPECT_EQ(r.body, R"x({"subSystem":"ZEP","subCode":10000,"description":"Exchange rate for EUR not found. (GL 9)"})x");
  EXPECT_EQ(post("/voucherget", R"({"journalCode":"GL","voucherCode":"9"})").body, kNotFound);
  // A count of zero shows that no transaction row was written before the rate lookup failed.
  EXPECT_EQ(post("/txlist", "{}").json().get("count").asDouble(), 0);
}

TEST_F(Vouchers, MoreThan999LinesAreRefused) {
  std::string items;
  // 1000 debit lines of 1, plus the single credit of 1000 added below, make 1001 balanced lines,
  // so the refusal can come only from the line count.
  for (int i = 0; i < 1000; ++i) items += std::string(i ? "," : "") + R"({"acCode":"1100","dr":1,"cr":0,"description1":"x"})";
  items += R"(,{"acCode":"4000","dr":0,"cr":1000,"description1":"x"})";
  auto r = post("/voucheradd", R"({"journalCode":"GL","voucherCode":"","txDate":"2024-02-01","items":[)" + items + "]}");
  EXPECT_EQ(r.body, kInvalidRequest);
}

}  // namespace
}  // namespace transactions
