// "/downloadfrrsdt": the company's script fills the FRR data file from the GL
// figures of the reporting month and the month before; the other system's
// files for the date follow.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "integration/env_tables.h"
#include "integration/suites.h"

using itest::J;
using itest::Response;

namespace {

// Each test gets its own environment, and server_, env_id_, env_name_ and admin_ come from the
// base.
class FrrDownload : public itest::EnvironmentPerTest {
 protected:
  // The token is sent in the Authorization header and defaults to the administrator's.
  Response download(const std::string& query, const std::string& token = "") const {
    return server_->request("GET", "/api/downloadfrrsdt?env=" + env_id_ + query, "",
                            {"Authorization: Bearer " + (token.empty() ? admin_ : token)});
  }
  // The environment's folder under db, where the script file FRR.hb is written.
  std::string envDir() const { return server_->path("db/" + env_name_); }
  void writeScript(const std::string& source) const { std::ofstream(envDir() + "/FRR.hb") << source; }

  // Cash 1100, retained earnings 3000, sales 4000; sales of 500 in February
  // and 1234567.89 in March 2024, both for cash.
  void makeBooks() const {
    for (const char* a :
         {R"({"acCode":"1100","acName1":"Cash","acType":"A","isGeneral":" ","general":"","level":1})",
          R"({"acCode":"3000","acName1":"Retained","acType":"C","isGeneral":" ","general":"","level":1})",
          R"({"acCode":"4000","acName1":"Sales","acType":"I","isGeneral":" ","general":"","level":1})"})
      ASSERT_EQ(call("/accountadd", a).status, 200);
    // The year runs from January to December 2024, with 3000 as the earnings account.
    ASSERT_EQ(call("/environmentupdate", R"({"envId":")" + env_id_ +
                                             R"(","startOfYear":"2024-01-01","endOfYear":"2024-12-31","acEarning":"3000"})")
                  .status,
              200);
    // Each voucher debits cash and credits sales by the same amount, so sales carries a credit
    // (negative) balance.
    for (auto [date, amount] : {std::pair{"2024-02-10", "500"}, std::pair{"2024-03-05", "1234567.89"}}) {
      Response r = call("/voucheradd", std::string(R"({"journalCode":"GL","voucherCode":"","txDate":")") + date +
                                           R"(","items":[{"acCode":"1100","dr":)" + amount +
                                           R"(,"cr":0,"description1":"sale"},{"acCode":"4000","dr":0,"cr":)" + amount +
                                           R"(,"description1":"sale"}]})");
      ASSERT_EQ(r.status, 200) << r.body;
    }
  }
};

TEST_F(FrrDownload, WithoutScriptOrOtherSystemTheFileHoldsOnlyTheLineBreak) {
  Response r = download("&from=2024-01-01&to=2024-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // With no script and no other-system folder the body is just CRLF, sent as an attachment and
  // without a CORS header.
  EXPECT_EQ(r.body, "\r\n");
  EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"FRR.sdt\"");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
  // Adding "&inline" switches only the disposition type; the file name stays the same.
  EXPECT_EQ(download("&from=2024-01-01&to=2024-03-31&inline").header("Content-Disposition"),
            "inline; filename=\"FRR.sdt\"");
}

TEST_F(FrrDownload, TheScriptFillsValuesFromTheCurrentAndPreviousMonth) {
  makeBooks();
  writeScript(R"(
-- current: March up to the 31st; previous: the whole of February
function FRRFill(values, current, previous)
  values.CASH = current.data["1100"].cf
  values.SALESM = current.data["4000"].month
  values.SALESPM = previous.data["4000"].month
  values.RPTDATE = date(current.to)
  values.PREVEND = date(previous.thisTo)
  values.CO = "Acme"
end
)");
  Response r = download("&from=2024-01-01&to=2024-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // Each value becomes NAME=value|type followed by CRLF. Numbers are in thousands rounded to whole
  // numbers: cash is 500 + 1234567.89 = 1235067.89, which gives 1235, and February sales of -500
  // are -0.5, which gives -1. Dates are DDMMYYYY with D, text has T, and the output ends with
  // CRLF.
  EXPECT_EQ(r.body,
            "CASH=1235|N\r\nSALESM=-1235|N\r\nSALESPM=-1|N\r\nRPTDATE=31032024|D\r\nPREVEND=29022024|D\r\n"
            "CO=Acme|T\r\n\r\n");
}

TEST_F(FrrDownload, FailingScriptsAnswerTheErrorDocumentAndBrokenOnesContributeNothing) {
  // The io library is not available to scripts, so the call fails with a SCRIPT error whose
  // description names 'io'.
  writeScript("function FRRFill(v) io.open('/etc/passwd') end");
  Response r = download("&from=2024-01-01&to=2024-03-31");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json().get("subSystem").asText(), "SCRIPT");
  EXPECT_NE(r.json().get("description").asText().find("'io'"), std::string::npos) << r.body;

  // A syntax error, or a script without FRRFill, adds nothing, and the download still succeeds.
  for (const char* broken : {"function FRRFill(v", "function Other(v) end"}) {
    writeScript(broken);
    r = download("&from=2024-01-01&to=2024-03-31");
    EXPECT_EQ(r.status, 200) << broken;
    EXPECT_EQ(r.body, "\r\n") << broken;
  }
}

// Only the folder named after the "to" date as YYYYMMDD is read. File names must start with FRR
// and end in .sdt, in either case, so x_FRR.sdt, the .txt file and the February folder are left
// out.
TEST_F(FrrDownload, OnlyFrrSdtFilesOfTheReportingDateAreMerged) {
  std::string kq = server_->path("kq-" + env_name_);
  std::filesystem::create_directories(kq + "/20240331");
  std::filesystem::create_directories(kq + "/20240229");
  std::ofstream(kq + "/20240331/frr_a.SDT") << "A=1|N\r\n";
  std::ofstream(kq + "/20240331/FRR_B.sdt") << "B=2|N\r\n";
  std::ofstream(kq + "/20240331/x_FRR.sdt") << "X=3|N\r\n";
  std::ofstream(kq + "/20240331/FRR_c.txt") << "C=4|N\r\n";
  std::ofstream(kq + "/20240229/FRR_d.sdt") << "D=5|N\r\n";
  ASSERT_EQ(call("/environmentupdate", R"({"envId":")" + env_id_ + R"(","kqFRRPath":")" + kq + "\"}").status, 200);
  Response r = download("&from=2024-01-01&to=2024-03-31");
  ASSERT_EQ(r.status, 200) << r.body;
  // The script part's CRLF comes first, and FRR_B.sdt is placed before frr_a.SDT.
  EXPECT_EQ(r.body, "\r\nB=2|N\r\nA=1|N\r\n");
  // There is no folder for 2024-04-30, so nothing is merged.
  EXPECT_EQ(download("&from=2024-01-01&to=2024-04-30").body, "\r\n");
}

TEST_F(FrrDownload, DatesAndTheReportRightAreRequired) {
  // A missing date or an impossible one such as February 30 is an invalid request.
  for (const char* query : {"", "&from=2024-01-01", "&to=2024-03-31", "&from=2024-01-01&to=2024-02-30"}) {
    Response r = download(query);
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, itest::errdoc::kInvalidRequest) << query;
  }
  ASSERT_EQ(server_->post("/useradd", J(R"({"userId":"frrclerk","password":"pw","access":{"report":"N"}})"), admin_)
                .status,
            200);
  // A user whose report right is "N" gets the access-denied document.
  Response r = download("&from=2024-01-01&to=2024-03-31", server_->login("frrclerk", "pw"));
  EXPECT_EQ(r.body, itest::errdoc::kAccessDenied);
}

}  // namespace
