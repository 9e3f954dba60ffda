// Request values checked before a write: codes that do not fit their field
// and date texts that are not dates are refused, never cut or emptied.
#include <gtest/gtest.h>

#include "process/error.h"
#include "process/input_checks.h"

namespace {

// The catalogue error a call raised, as "SUBSYSTEM/code", or "" when none.
template <typename F>
std::string raised(F&& call) {
  try {
    call();
  } catch (const process::Error& e) {
    return e.subsystem() + "/" + std::to_string(e.subCode());
  }
  return "";
}

}  // namespace

TEST(InputChecks, DateTextIsADateOrNoDateOrRefused) {
  struct Case {
    const char* text;
    const char* iso;  // nullptr: refused with ("API", 10002)
  } cases[] = {
      {"2024-02-29", "2024-02-29"}, {"", "    -  -  "},         {"    -  -  ", "    -  -  "},
      {"2023-02-29", nullptr},      {"2024-13-01", nullptr},    {"2024-3-5", nullptr},
      {"31/12/2024", nullptr},      {"20241231", nullptr},      {"0099-01-01", nullptr},
      {"2024-01-01x", nullptr},     {"tomorrow", nullptr},
  };
  for (const Case& c : cases) {
    if (c.iso) {
      EXPECT_EQ(process::requestDate(c.text).toIso(), c.iso) << c.text;
    } else {
      EXPECT_EQ(raised([&] { process::requestDate(c.text); }), "API/10002") << c.text;
    }
  }
}

TEST(InputChecks, CodeLongerThanItsFieldIsRefusedTrailingBlanksAside) {
  EXPECT_EQ(raised([] { process::requireCodeFits("1000000000", 10); }), "");
  EXPECT_EQ(raised([] { process::requireCodeFits("1000000000   ", 10); }), "");
  EXPECT_EQ(raised([] { process::requireCodeFits("100000000001", 10); }), "API/2");
  process::Value body = process::Value::map();
  body.set("acCode", "1000");
  body.set("ccyCode", "USDX");
  body.set("journalCode", process::Value::number(12, 0));  // not text: the caller's concern
  EXPECT_EQ(raised([&] { process::requireCodesFit(body, {{"acCode", 10}, {"journalCode", 1}}); }), "");
  EXPECT_EQ(raised([&] { process::requireCodesFit(body, {{"acCode", 10}, {"ccyCode", 3}}); }), "API/2");
  body.set("txDate", "2024-02-30");
  EXPECT_EQ(raised([&] { process::requireDateTexts(body, {"luDate"}); }), "");
  EXPECT_EQ(raised([&] { process::requireDateTexts(body, {"luDate", "txDate"}); }), "API/10002");
}
