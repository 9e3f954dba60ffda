// How one cash application spreads over the documents of an invoice number.
#include "transactions/party_activity.h"

#include <gtest/gtest.h>

namespace {

using transactions::Side;

// allocateApplication changes the open amounts in place and returns what it could not place; for a
// receipt of -50000 over invoices {30000, 30000}, the first drops to 0 and the second takes the
// remaining 20000, leaving 10000 and nothing over.
TEST(AllocateApplication, TakesFromTheDocumentsInOrderAndAnswersWhatIsLeft) {
  struct Case {
    const char* what;
    Side side;
    std::vector<int64_t> open;
    int64_t taken_off;  // applied + discounted
    std::vector<int64_t> open_after;
    int64_t left;
  } cases[] = {
      {"receipt within the invoice", Side::kReceivable, {100000, -20000}, -50000, {50000, -20000}, 0},
      {"receipt spread over two invoices", Side::kReceivable, {30000, 30000}, -50000, {0, 10000}, 0},
      {"overpayment", Side::kReceivable, {30000}, -35000, {0}, -5000},
      {"credit note first gives its amount to the receipt", Side::kReceivable, {-20000, 100000}, -50000,
       {0, 30000}, 0},
      {"refund raises the first document", Side::kReceivable, {10000}, 4000, {14000}, 0},
      {"nothing to take from", Side::kReceivable, {}, -100, {}, -100},
      {"vendor payment within the bill", Side::kPayable, {-50000}, 20000, {-30000}, 0},
      {"vendor overpayment", Side::kPayable, {-50000, -10000}, 70000, {0, 0}, 10000},
  };
  for (Case& c : cases) {
    // An overpayment of -35000 against 30000 clears the invoice and answers -5000.
    int64_t left = transactions::allocateApplication(c.open, c.taken_off, c.side);
    EXPECT_EQ(c.open, c.open_after) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
  }
}

}  // namespace
